#pragma once
// config.json: a JSON array of topology records, held as generic maps.
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "core/result.hpp"

namespace bv::topology {

using nlohmann::json;

// Reads and decodes the whole file on every call; every element must be an object.
Result<json> loadConfigs(const std::string& path);
// Same, through the shared file cache.
Result<json> readConfigCached(const std::string& path);
Result<json> decodeConfigs(const std::string& text);

// Plain text of an id: strings unchanged, numbers in shortest decimal form.
std::string idText(const json& id);
// Index of the first record whose id's text form equals id, or -1.
int findByText(const json& list, const std::string& id);
// Index of the first record whose id is a string equal to id, or -1.
int findTyped(const json& list, const std::string& id);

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

enum class Writer { Save, Write };
// Read-modify-write under one lock per path, so concurrent changes don't
// overwrite each other. The change sees the current list; when it fails,
// nothing is written and its error is returned.
Status updateConfigs(const std::string& path, const std::function<Status(json& list)>& change,
                     Writer writer = Writer::Save);

}  // namespace bv::topology
