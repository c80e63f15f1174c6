#pragma once
// Remote-database mode: users, groups and permissions live on a main
// instance; this one asks it over HTTP. Every question gives up after the
// limit (10 s), and nothing is cached: every check asks again.
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace bv::db {

// Trailing "/" dropped; "http://" put in front of a value without a scheme.
std::string normalizeRemoteURL(std::string url);

// Escapes a text for one URL path segment (as Go's url.PathEscape does).
std::string pathEscape(std::string_view s);

class Remote {
 public:
  explicit Remote(std::string baseURL, std::chrono::milliseconds limit = std::chrono::seconds(10));
  ~Remote();
  Remote(const Remote&) = delete;

  // Null when the setting is empty (local mode).
  static std::shared_ptr<const Remote> fromSetting(const std::string& dbRemoteURL);

  const std::string& baseURL() const { return base_; }

  bool verifyCredentialsRemote(const std::string& user, const std::string& password) const;
  std::optional<nlohmann::json> remoteGetUser(const std::string& authorization, const std::string& user) const;
  bool isAdminRemote(const std::string& authorization, const std::string& user) const;
  bool checkEnvPermissionRemote(const std::string& authorization, const std::string& user, const std::string& column,
                                const std::string& topologyId, const std::string& environment) const;

  struct Reply {
    long status = 0;
    std::string body;
  };
  // One bounded exchange with the main instance; errors are transport failures.
  Result<Reply> exchange(const std::string& method, const std::string& path, const std::vector<std::string>& headers,
                         const std::string& body) const;

 private:
  struct Share;
  std::string base_;
  std::chrono::milliseconds limit_;
  std::unique_ptr<Share> share_;
};

}  // namespace bv::db
