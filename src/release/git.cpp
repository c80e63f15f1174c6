/*
 * Runs git for a working copy and keeps the token out of both the command line and the returned
 * text. buildGitAuthURL separates a configured URL into a bare address and a credential; runGitCmd
 * passes that credential through environment variables which the inline helper reads, then sends
 * output and errors alike through scrubSecret.
 */
#include "release/git.hpp"

#include <cctype>

#include "core/strings.hpp"

namespace bv::release {

namespace {

// Host part of scheme://[userinfo@]host[:port]/...; empty when it does not parse so.
struct UrlParts {
  std::string scheme, rest;  // rest: what follows the user information
  bool ok = false;
};

UrlParts splitUrl(const std::string& url) {
  UrlParts p;
  size_t colon = url.find("://");
  if (colon == std::string::npos || colon == 0) return p;
  p.scheme = url.substr(0, colon);
  if (!std::isalpha((unsigned char)p.scheme[0])) return p;
  for (char c : p.scheme)
    if (!std::isalnum((unsigned char)c) && c != '+' && c != '-' && c != '.') return p;
  std::string after = url.substr(colon + 3);
  // The authority ends here, so an "@" later in the path or query is not taken for user
  // information.
  size_t end = after.find_first_of("/?#");
  std::string authority = after.substr(0, end);
  // The last "@" is the divider, since a password written in the URL may itself contain one.
  size_t at = authority.rfind('@');
  std::string host = at == std::string::npos ? authority : authority.substr(at + 1);
  if (host.empty()) return p;
  p.rest = host + (end == std::string::npos ? "" : after.substr(end));
  p.ok = true;
  return p;
}

// Works byte by byte with upper-case digits: "a/b+" becomes "a%2Fb%2B". The unsigned type keeps
// both table indexes within 0 to 15 for bytes above 127.
std::string percentEncoded(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(char(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

// Answers only "get", from the variables set beside it; "store" and "erase" are ignored,
// and the empty helper before it drops any helper the machine's configuration names.
constexpr const char* kCredentialHelper =
    "!f() { test \"$1\" = get || exit 0; printf 'username=%s\\npassword=%s\\n' \"$BV_GIT_USER\" \"$BV_GIT_TOKEN\"; }; "
    "f";

}  // namespace

GitRemote buildGitAuthURL(const std::string& url, const std::string& token) {
  GitRemote r;
  r.url = url.empty() ? "origin" : url;
  if (url.empty() || token.empty() || startsWith(url, "git@") || startsWith(url, "ssh://")) return r;
  UrlParts p = splitUrl(url);
  // An unparsed URL is returned without a credential, so authenticated() is false and runGitCmd
  // offers no token.
  if (!p.ok) return r;
  r.url = p.scheme + "://" + p.rest;
  r.user = "x-access-token";
  r.password = token;
  return r;
}

std::string urlWithoutUserInfo(const std::string& url) {
  UrlParts p = splitUrl(url);
  return p.ok ? p.scheme + "://" + p.rest : url;
}

std::string scrubSecret(std::string text, const std::string& secret) {
  // An empty secret has nothing to hide, and there is no text to search for.
  if (secret.empty()) return text;
  text = replaceAll(std::move(text), secret, "***");
  std::string enc = percentEncoded(secret);
  if (enc != secret) {
    text = replaceAll(std::move(text), enc, "***");
    text = replaceAll(std::move(text), toLowerAscii(enc), "***");
  }
  return text;
}

Result<std::string> runGitCmd(const GitRun& g, const std::vector<std::string>& args) {
  std::vector<std::string> argv{g.git, "-C", g.folder};
  argv.insert(argv.end(), args.begin(), args.end());
  auto cmd = process::Command::of(argv);
  cmd.timeout = g.timeout;
  // Never wait for someone to type a password.
  cmd.env = {"GIT_TERMINAL_PROMPT=0", "GCM_INTERACTIVE=never", "GIT_ASKPASS=", "SSH_ASKPASS="};
  std::string secret;
  // A copy, as g is const. The credential entries are appended after the caller's, so the empty
  // helper also clears any helper the caller configured.
  auto config = g.config;
  if (g.remote && g.remote->authenticated()) {
    secret = g.remote->password;
    cmd.env.push_back("BV_GIT_USER=" + g.remote->user);
    cmd.env.push_back("BV_GIT_TOKEN=" + secret);
    config.push_back({"credential.helper", ""});
    config.push_back({"credential.helper", kCredentialHelper});
  }
  if (!config.empty()) {
    // Git reads exactly this many pairs, numbered from 0: one caller entry plus the two helper
    // entries gives a count of 3 and indexes 0 to 2.
    cmd.env.push_back("GIT_CONFIG_COUNT=" + std::to_string(config.size()));
    for (size_t i = 0; i < config.size(); ++i) {
      cmd.env.push_back("GIT_CONFIG_KEY_" + std::to_string(i) + "=" + config[i].first);
      cmd.env.push_back("GIT_CONFIG_VALUE_" + std::to_string(i) + "=" + config[i].second);
    }
  }
  auto r = (g.runner ? *g.runner : process::systemRunner()).run(cmd);
  if (!r.ok()) return err(scrubSecret(r.errorText() + "\n" + trim(r.err), secret));
  return scrubSecret(trim(r.out), secret);
}

}  // namespace bv::release
