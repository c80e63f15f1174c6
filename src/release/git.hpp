#pragma once
// The real git program on a working copy of this server. An access token
// never travels in an argument list (any local user can read those in /proc):
// git gets it from its environment through a credential helper, and every
// error text that comes back has it removed.
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "core/process.hpp"
#include "core/result.hpp"

namespace bv::release {

// How a remote is reached: the URL given to git (never with a password in it)
// and the credential git is handed through its environment.
struct GitRemote {
  std::string url;       // "origin" when no URL is configured
  std::string user;      // empty: no credential
  std::string password;  // the token
  bool authenticated() const { return !password.empty(); }
};

// The remote for a configured URL and token: "origin" for an empty URL; with
// a token, an http(s)-like URL (scheme and host, not the SSH forms) gets the
// user "x-access-token" and the token as its credential, and loses any user
// information it had written in it. Otherwise the URL as it is.
GitRemote buildGitAuthURL(const std::string& url, const std::string& token);

// The URL without any user information (for logs and action-log rows); other forms as they are.
std::string urlWithoutUserInfo(const std::string& url);

// The text with every occurrence of the secret (as written and percent-encoded) replaced by "***".
std::string scrubSecret(std::string text, const std::string& secret);

struct GitRun {
  std::string git;  // the program's path
  std::string folder;
  const GitRemote* remote = nullptr;  // its credential is offered to git; may be null
  std::chrono::milliseconds timeout{300000};
  process::CommandRunner* runner = nullptr;  // null: the system runner
  // Configuration for this run only (name, value), handed over through the environment as the credential is.
  std::vector<std::pair<std::string, std::string>> config;
};

// git -C folder args...: the trimmed standard output, or the process error, a
// line feed and the trimmed standard error, with the token scrubbed.
Result<std::string> runGitCmd(const GitRun& g, const std::vector<std::string>& args);

}  // namespace bv::release
