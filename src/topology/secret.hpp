#pragma once
// git_access_token at rest: AES-256-GCM under a key the installation keeps
// in data/ (mode 0600), stored as "enc:v1:" + base64(nonce | ciphertext | tag).
#include <string>

#include "core/result.hpp"

namespace bv::topology {

inline constexpr const char* kSecretPrefix = "enc:v1:";

class SecretBox {
 public:
  // Loads dataDir/config_secret.key, creating it on first use.
  static Result<SecretBox> open(const std::string& dataDir);
  explicit SecretBox(std::string key) : key_(std::move(key)) {}
  Result<std::string> seal(const std::string& plain) const;
  // Values without the prefix are clear text written by hand: returned as is.
  Result<std::string> openValue(const std::string& stored) const;
  static bool isSealed(const std::string& v);

 private:
  std::string key_;
};

}  // namespace bv::topology
