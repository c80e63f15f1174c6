#pragma once
// config.json on disk: decoding and the two ways of writing it. Readers and
// writers go through topology::ConfigStore (config_store.hpp).
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "core/result.hpp"

namespace bv::topology {

using nlohmann::json;

// Error::code of a document that is not a list of topology objects.
inline constexpr int kInvalidConfig = -1;

// A list of objects; `null` reads as an empty list.
Result<json> decodeConfigs(const std::string& text);

// Plain text of an id: strings unchanged, numbers in shortest decimal form.
std::string idText(const json& id);

// Sorted keys, escaped <>&, U+2028/9, no final newline.
std::string serialize(const json& list, int indent);

// Two-space file, one attempt.
Status saveConfigs(const std::string& path, const json& list);

struct WriteOptions {
  int attempts = 1000;
  std::chrono::milliseconds wait{1000};
};
// Four-space file, retried.
Status writeConfig(const std::string& path, const json& list, WriteOptions opts = {});

}  // namespace bv::topology
