/*
 * Signs users in, renews their tokens and serves the logo for the sign-in page. Both token routes
 * follow one path: read the body, establish the user name, generate a token pair from Keys and
 * shape it with tokenAnswer. The routes in PublicRoutes are open, because their callers have no
 * valid access token yet; Routes holds the one that needs a signed-in user.
 */
#include "handlers/auth.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "auth/tokens.hpp"
#include "core/strings.hpp"
#include "files/sniff.hpp"
#include "handlers/response.hpp"
#include "http/static_files.hpp"

namespace bv::handlers {

namespace {
Response tokenAnswer(const auth::Tokens& t, const config::AppConfig& c) {
  ordered_json o;
  o["access_token"] = t.access;
  o["refresh_token"] = t.refresh;
  // An absolute time in whole seconds since the epoch, not a remaining lifetime.
  o["expires_on"] =
      std::chrono::duration_cast<std::chrono::seconds>(t.accessExpiry.time_since_epoch()).count();
  o["tenant_code"] = c.TenantCode;
  o["tenant_name"] = c.TenantName;
  return jsonOK(o);
}

// Missing, null and non-text fields all give "", which the routes treat as not supplied.
std::string stringField(const json& j, const char* k) {
  if (!j.is_object() || !j.contains(k) || !j[k].is_string()) return {};
  return j[k].get<std::string>();
}

}  // namespace

void AuthHandler::PublicRoutes(policy::RouteGroup& g) {
  g.post("/oauth", [this](Request& req) -> Response {
    auto body = decodeBody(req);
    // A field of the wrong type makes the whole body undecodable.
    bool typed = body && body->is_object() &&
                 (!body->contains("username") || (*body)["username"].is_string() || (*body)["username"].is_null()) &&
                 (!body->contains("password") || (*body)["password"].is_string() || (*body)["password"].is_null());
    std::string user = typed ? stringField(*body, "username") : "";
    std::string pass = typed ? stringField(*body, "password") : "";
    if (user.empty() || pass.empty()) return jsonError("Username and password are required", 400);
    // With Remote set, the local database is not consulted; otherwise DB must be set, as it is
    // dereferenced.
    bool valid = Remote ? Remote->verifyCredentialsRemote(user, pass) : auth::AuthenticateSQLite(*DB, user, pass);
    // One text for both causes, so the answer does not reveal whether the account exists.
    if (!valid) return jsonError("Invalid username or password", 401);
    auto t = auth::GenerateTokens(*Keys, user);
    if (!t) return jsonError("Token generation failed", 500);
    return tokenAnswer(*t, *Config->get());
  }, policy::open);

  g.post("/refresh-token", [this](Request& req) -> Response {
    auto body = decodeBody(req);
    bool typed = body && body->is_object() &&
                 (!body->contains("refresh_token") || (*body)["refresh_token"].is_string() ||
                  (*body)["refresh_token"].is_null());
    std::string rt = typed ? stringField(*body, "refresh_token") : "";
    if (rt.empty()) return jsonError("Refresh token is missing!", 400);
    auto user = Keys->verifyRefresh(rt);
    // A valid signature is not enough in local mode: the account must still exist, so removing it
    // ends renewal. A null Users skips that test.
    if (!user || (Users && !Users->contains(*user))) return jsonError("Invalid refresh token!", 401);
    // Renewal issues a whole new pair, not just an access token.
    auto t = auth::GenerateTokens(*Keys, *user);
    if (!t) return jsonError("Token generation failed", 500);
    return tokenAnswer(*t, *Config->get());
  }, policy::open);

  g.get("/tenant-logo", [this](Request&) -> Response {
    auto logo = config::readSetupKey(Config->get()->INIPath, "tenant_logo");
    if (!logo) return http::notFound();
    std::string path = trim(*logo);
    if (path.empty()) return http::notFound();
    auto slash = path.rfind('/');
    auto dot = path.rfind('.');
    // The dot must belong to the file name: in "/srv/logo.d/image" it comes before the last slash,
    // so there is no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return http::notFound();
    std::string ext = toLowerAscii(path.substr(dot));
    if (!files::isLogoExtension(ext)) return http::notFound();
    struct stat st{};
    // lstat does not follow a link, so a symbolic link is refused. Testing the type before open
    // also avoids waiting on a FIFO that has no writer.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return http::notFound();
    // Opening proves that the process can read the file; otherwise the client gets a plain 404.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return http::notFound();
    struct stat st2{};
    bool regular = fstat(fd, &st2) == 0 && S_ISREG(st2.st_mode);
    ::close(fd);
    if (!regular) return http::notFound();
    Response r;
    r.filePath = path;
    r.set("Content-Type", http::contentTypeFor(path));
    // A logo opened directly is a document to the browser: this policy lets it use inline styles
    // but load nothing and run no script.
    r.set("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; sandbox");
    r.set("X-Content-Type-Options", "nosniff");
    // The browser may keep a copy but must ask again before using it, so a replaced logo shows up.
    r.set("Cache-Control", "no-cache");
    return r;
  }, policy::open);
}

void AuthHandler::Routes(policy::RouteGroup& g) {
  g.get("/validate", [](Request& req) -> Response {
    ordered_json o;
    o["status"] = "valid";
    o["user"] = auth::CurrentUser(req);
    return jsonOK(o);
  }, policy::signedIn);
}

}  // namespace bv::handlers
