/*
 * Turns the policy declared for a route into a guard around its handler, and answers the rights
 * questions those guards and the handlers ask. RouteGroup::handle picks the guard by kind: path
 * targets are checked before the handler runs, while for other targets the guard looks afterwards
 * for the mark that a Rights call leaves on the request. Rights finds the caller's role, lets
 * administrators through and otherwise looks for a grant, either in the local database or at the
 * main instance. The mark, the role and the admin answer live in the request's ctx, so they last
 * as long as that request.
 */
#include "auth/policy.hpp"

#include "auth/tokens.hpp"
#include "core/json.hpp"
#include "core/logger.hpp"
#include "core/strings.hpp"
#include "db/access_tables.hpp"
#include "db/identity.hpp"

namespace bv::policy {

namespace {

// Indexed by the position of a value in Right, TopologyRight or ServiceRight, so reordering any of
// these enums would silently change which column grants what.
const char* const kColumns[] = {"allow01", "allow02", "allow03", "allow04", "allow05"};

// Keys into the request's ctx, which holds strings: the admin answer is stored as "1" or "0".
constexpr const char* kChecked = "rights_checked";
constexpr const char* kCallerAdmin = "caller_admin";
constexpr const char* kCallerRole = "caller_role";

// These names appear in policy labels and follow the enum order, as Policy::column indexes them
// directly.
const char* const kRightNames[] = {"Promote", "Compile", "RemoveEnvironment", "EditKeys", "Reserved"};
const char* const kTopologyRightNames[] = {"View", "OperateServices", "EditIni", "Releases", "Administer"};
const char* const kServiceRightNames[] = {"View", "Start", "Stop", "Restart", "EditIni"};
// The labels the browser application shows for the same flags (action log texts).
const char* const kTopologyLabels[] = {"Ver a topologia", "Operar serviços", "Editar INI", "Liberações",
                                       "Administrar"};
const char* const kServiceLabels[] = {"Ver o serviço", "Iniciar", "Parar", "Reiniciar", "Editar o INI"};

http::Response forbidden(const std::string& text) {
  return http::Response(403, jsonio::marshal(nlohmann::ordered_json{{"error", text}}) + "\n", "application/json");
}

http::Response internalError() {
  return http::Response(500, jsonio::marshal(nlohmann::ordered_json{{"error", "internal server error"}}) + "\n",
                        "application/json");
}

// Suffix for Policy::label. A path target with parameters "topology" and "environment" gives ";
// topology={topology}, environment={environment}"; the braces hold parameter names, not values
// from a request.
std::string where(const Target& t) {
  switch (t.from) {
    case Target::From::Nowhere:
      return "";
    case Target::From::Handler:
      return "; checked in handler";
    case Target::From::Path: {
      std::string s = "; topology={" + t.topology + "}";
      if (!t.environment.empty()) s += ", environment={" + t.environment + "}";
      return s;
    }
  }
  return "";
}

// Accepts one optional sign followed by digits: "+7" and "007" pass, while "", "-" and "7a" don't.
// Length isn't limited, so a number that passes can still be too large for std::stoll.
bool isNumber(const std::string& s) {
  if (s.empty()) return false;
  size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
  if (i == s.size()) return false;
  for (; i < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// A stored topology id against the one asked for: numerically when both are
// numbers, else as text.
bool sameTopologyId(const nlohmann::json& stored, const std::string& id) {
  if (stored.is_number_integer() || stored.is_number_unsigned()) {
    if (!isNumber(id)) return false;
    // std::stoll throws when the digits don't fit a long long; that counts as a mismatch. Leading
    // zeros don't matter: a stored 7 matches "007".
    try {
      return stored.get<std::int64_t>() == std::stoll(id);
    } catch (...) {
      return false;
    }
  }
  if (stored.is_number_float()) {
    if (!isNumber(id)) return false;
    try {
      return stored.get<double>() == double(std::stoll(id));
    } catch (...) {
      return false;
    }
  }
  if (!stored.is_string()) return false;
  const auto& s = stored.get_ref<const std::string&>();
  // Text ids that both look like numbers compare by value, so "07" equals "7"; if either has
  // another character, the comparison is exact and case-sensitive.
  if (isNumber(s) && isNumber(id)) {
    try {
      return std::stoll(s) == std::stoll(id);
    } catch (...) {
      return false;
    }
  }
  return s == id;
}

// Accepts 1, 1.0 and true as a grant. The text "1", null and other numbers such as 2 don't count.
bool grantedValue(const nlohmann::json& v) {
  return (v.is_number() && v.get<double>() == 1) || (v.is_boolean() && v.get<bool>());
}

}  // namespace

const char* column(Right r) { return kColumns[int(r)]; }
const char* column(TopologyRight r) { return kColumns[int(r)]; }
const char* column(ServiceRight r) { return kColumns[int(r)]; }

// Converts by position, so Right::EditKeys (3) becomes Allow04; the two enums have to stay in
// step.
auth::EnvPermission permission(Right r) { return auth::EnvPermission(int(r)); }

Target path(std::string topologyParam, std::string environmentParam) {
  return Target{Target::From::Path, std::move(topologyParam), std::move(environmentParam)};
}

Policy selfOrAdmin(std::string userParam, std::string refusal) {
  return Policy{Policy::Kind::SelfOrAdmin, 0, {}, std::move(userParam), std::move(refusal)};
}
Policy env(Right r, Target w) { return Policy{Policy::Kind::Environment, int(r), std::move(w), {}, {}}; }
Policy topology(TopologyRight r, Target w) { return Policy{Policy::Kind::Topology, int(r), std::move(w), {}, {}}; }
// The target is fixed to inHandler because the service name isn't known before the handler runs.
Policy service(ServiceRight r) { return Policy{Policy::Kind::Service, int(r), inHandler, {}, {}}; }

std::string Policy::label() const {
  switch (kind) {
    case Kind::Open:
      return "open";
    case Kind::SignedIn:
      return "signed-in";
    case Kind::Admin:
      return "admin";
    case Kind::SelfOrAdmin:
      return "self-or-admin; user={" + selfParam + "}";
    case Kind::Environment:
      // For example, env(Right::Promote, inHandler) reads "env(allow01 Promote); checked in
      // handler".
      return std::string("env(") + kColumns[column] + " " + kRightNames[column] + ")" + where(target);
    case Kind::Topology:
      return std::string("topology(") + kColumns[column] + " " + kTopologyRightNames[column] + ")" + where(target);
    case Kind::Service:
      return std::string("service(") + kColumns[column] + " " + kServiceRightNames[column] + ")" + where(target);
    case Kind::IniFiles:
      // The column of an INI file policy is a TopologyRight position, hence the topology names
      // here.
      return std::string("ini-files(") + kTopologyRightNames[column] + ")" + where(target);
    case Kind::VisibleTopologies:
      return "visible-topologies" + where(target);
    case Kind::ScheduledAction:
      return "scheduled-action" + where(target);
  }
  return "";
}

// ---------------------------------------------------------------------------

void Rights::markChecked(http::Request& req) { req.ctx[kChecked] = "1"; }
bool Rights::wasChecked(const http::Request& req) { return req.ctx.count(kChecked) > 0; }

bool Rights::isAdmin(http::Request& req) const {
  // Marked before the answer is known: the mark says that a check was made, not that it passed.
  markChecked(req);
  if (auto it = req.ctx.find(kCallerAdmin); it != req.ctx.end()) return it->second == "1";
  bool admin = false;
  if (auto role = callerRole(req)) admin = iequalsAscii(*role, "admin");
  // A negative answer is stored too, including when no role could be found, so the caller counts
  // as a non-administrator for the rest of this request.
  req.ctx[kCallerAdmin] = admin ? "1" : "0";
  return admin;
}

std::optional<http::Response> Rights::requireAdmin(http::Request& req) const {
  if (isAdmin(req)) return std::nullopt;
  return forbidden(auth::kAdminRequired);
}

// The caller's role: the local users table, or the main instance's user.
std::optional<std::string> Rights::callerRole(http::Request& req) const {
  if (auto it = req.ctx.find(kCallerRole); it != req.ctx.end()) return it->second;
  std::string user = auth::CurrentUser(req);
  if (user.empty()) return std::nullopt;
  std::optional<std::string> role;
  if (access_.Remote) {
    auto u = access_.Remote->remoteGetUser(req.header("Authorization"), user);
    if (!u) return std::nullopt;
    auto it = u->find("role");
    // A main instance user without a text role gets an empty role, which is never "admin". A
    // failed lookup returned earlier and leaves kCallerRole unset, so a later call asks again.
    role = (it != u->end() && it->is_string()) ? it->get<std::string>() : std::string();
  } else {
    if (!access_.DB) return std::nullopt;
    auto r = db::userRole(*access_.DB, user);
    if (!r || !*r) return std::nullopt;
    role = **r;
  }
  req.ctx[kCallerRole] = *role;
  return role;
}

// There is no isAdmin call here: locally auth::CheckEnvPermission lets administrators pass, and in
// remote mode the whole decision is left to the main instance.
bool Rights::has(http::Request& req, Right r, const std::string& topologyId, const std::string& environment) const {
  markChecked(req);
  std::string user = auth::CurrentUser(req);
  if (user.empty()) return false;
  if (access_.Remote)
    return access_.Remote->checkEnvPermissionRemote(req.header("Authorization"), user, column(r), topologyId,
                                                    environment);
  if (!access_.DB) return false;
  return auth::CheckEnvPermission(*access_.DB, user, permission(r), topologyId, environment);
}

std::optional<http::Response> Rights::require(http::Request& req, Right r, const std::string& topologyId,
                                              const std::string& environment) const {
  if (has(req, r, topologyId, environment)) return std::nullopt;
  return forbidden(auth::kInsufficientPermissions);
}

// One grant row of topology_access (service == nullptr) or service_access.
bool Rights::tableGrants(http::Request& req, const char* table, const char* col, const std::string& topologyId,
                         const std::string* service) const {
  auto role = callerRole(req);
  if (!role) return false;
  if (access_.Remote) {
    // The main instance's own routes: they match the group without regard to case.
    std::string path = service ? std::string("/service_access")
                               : "/topology_access/" + db::pathEscape(topologyId) + "/" + db::pathEscape(*role);
    // The request carries the caller's own Authorization header. A failed exchange, any status but
    // 200 or a body that isn't an array means no grant.
    auto reply = access_.Remote->exchange("GET", path, {"Authorization: " + req.header("Authorization")}, "");
    if (!reply || reply->status != 200) return false;
    auto rows = jsonio::parse(reply->body);
    if (!rows.is_array()) return false;
    // The service listing is requested without any filter, so group, topology and service are all
    // matched here. A row with a missing or unsuitable field is skipped and doesn't end the
    // search.
    for (const auto& row : rows) {
      if (!row.is_object()) continue;
      auto g = row.find("group_id");
      if (g == row.end() || !g->is_string() || !iequalsAscii(g->get<std::string>(), *role)) continue;
      auto t = row.find("topology_id");
      if (t == row.end() || !sameTopologyId(*t, topologyId)) continue;
      if (service) {
        auto s = row.find("service");
        if (s == row.end() || !s->is_string() || s->get<std::string>() != *service) continue;
      }
      // A matching row without the flag doesn't settle the matter; the loop goes on, and one
      // matching row that grants is enough.
      if (auto c = row.find(col); c != row.end() && grantedValue(*c)) return true;
    }
    return false;
  }
  if (!access_.DB) return false;
  auto r = db::groupHasGrant(*access_.DB, *role, col, topologyId, service);
  return r && *r;
}

bool Rights::has(http::Request& req, TopologyRight r, const std::string& topologyId) const {
  markChecked(req);
  // Administrators need no grant rows, so they are let through before any table is read.
  if (isAdmin(req)) return true;
  return tableGrants(req, "topology_access", column(r), topologyId, nullptr);
}

std::optional<http::Response> Rights::require(http::Request& req, TopologyRight r,
                                              const std::string& topologyId) const {
  if (has(req, r, topologyId)) return std::nullopt;
  // The caller gets the general English text, while the label and topology id go only to the
  // refusal log.
  return refuse(req, auth::kInsufficientPermissions,
                std::string("Acesso negado: ") + kTopologyLabels[int(r)] + " (topologia " + topologyId + ")");
}

namespace {
// Start, Stop and Restart have no separate topology rights, so they share OperateServices.
TopologyRight fallbackOf(ServiceRight r) {
  switch (r) {
    case ServiceRight::View:
      return TopologyRight::View;
    case ServiceRight::EditIni:
      return TopologyRight::EditIni;
    default:
      return TopologyRight::OperateServices;
  }
}
}  // namespace

bool Rights::has(http::Request& req, ServiceRight r, const std::string& topologyId, const std::string& service) const {
  markChecked(req);
  if (isAdmin(req)) return true;
  // Either table may grant. For Restart, allow04 in service_access is enough; failing that,
  // allow02 in topology_access is. A service row without the flag therefore can't take away what
  // the topology grants.
  if (tableGrants(req, "service_access", column(r), topologyId, &service)) return true;
  return tableGrants(req, "topology_access", column(fallbackOf(r)), topologyId, nullptr);
}

std::optional<http::Response> Rights::require(http::Request& req, ServiceRight r, const std::string& topologyId,
                                              const std::string& service) const {
  if (has(req, r, topologyId, service)) return std::nullopt;
  return refuse(req, auth::kInsufficientPermissions,
                std::string("Acesso negado: ") + kServiceLabels[int(r)] + " (serviço " + service + ", topologia " +
                    topologyId + ")");
}

// The role and admin answers are cached in the returned request as in any other, so code that
// keeps it for long won't notice a changed role; a fresh request asks again.
http::Request Rights::requestFor(const std::string& user, const std::string& authorization) {
  http::Request r;
  r.method = "GET";
  r.ctx[auth::kCurrentUser] = user;
  if (!authorization.empty()) r.headers.emplace("Authorization", authorization);
  return r;
}

http::Response Rights::refuse(http::Request& req, const std::string& text, const std::string& what) const {
  markChecked(req);
  // The log is optional, and calling an empty std::function would throw.
  if (log_) log_(req, what);
  return forbidden(text);
}

// ---------------------------------------------------------------------------

void RouteGroup::handle(const std::string& method, const std::string& pattern, http::Handler h, const Policy& p) {
  http::Handler guarded;
  // The guards capture this copy by value, so they don't depend on the RouteGroup that registered
  // them still existing.
  const Rights rights = rights_;
  switch (p.kind) {
    // Neither kind adds a guard of its own; what separates them is the label and the layers of the
    // group they are registered in.
    case Policy::Kind::Open:
    case Policy::Kind::SignedIn:
      guarded = std::move(h);
      break;
    case Policy::Kind::Admin:
      guarded = [rights, h = std::move(h)](http::Request& req) -> http::Response {
        if (auto refused = rights.requireAdmin(req)) return std::move(*refused);
        return h(req);
      };
      break;
    case Policy::Kind::SelfOrAdmin:
      guarded = [rights, p, h = std::move(h)](http::Request& req) -> http::Response {
        // An empty parameter is refused for non-administrators, since it could otherwise equal the
        // empty name of a caller without a user.
        std::string self = req.param(p.selfParam);
        // The admin answer is asked first: the handler may need it (cached).
        if (!rights.isAdmin(req) && (self.empty() || auth::CurrentUser(req) != self)) return forbidden(p.refusal);
        return h(req);
      };
      break;
    case Policy::Kind::Environment:
    case Policy::Kind::Topology:
    case Policy::Kind::Service:
    case Policy::Kind::IniFiles:
    case Policy::Kind::VisibleTopologies:
    case Policy::Kind::ScheduledAction:
      if (p.target.from == Target::From::Path) {
        guarded = [rights, p, h = std::move(h)](http::Request& req) -> http::Response {
          std::string topo = req.param(p.target.topology);
          std::optional<http::Response> refused;
          // The column number means a different right per kind. Anything but Environment is read
          // as a TopologyRight here; the service, INI file, scheduled action and visible
          // topologies policies declared in the header use inHandler and take the other branch.
          if (p.kind == Policy::Kind::Environment)
            refused = rights.require(req, Right(p.column), topo, req.param(p.target.environment));
          else
            refused = rights.require(req, TopologyRight(p.column), topo);
          if (refused) return std::move(*refused);
          return h(req);
        };
      } else {
        guarded = [label = p.label(), pattern, h = std::move(h)](http::Request& req) -> http::Response {
          http::Response res = h(req);
          // Only success answers are held to the rule: an unmarked 400 or 404 passes unchanged,
          // while an unmarked 200 becomes a 500. The handler has already run by then, so this
          // replaces its answer but undoes none of its work.
          if (res.status >= 200 && res.status < 300 && !Rights::wasChecked(req)) {
            logger::error("[policy] route answered without its declared check",
                          {{"route", pattern}, {"policy", label}});
            return internalError();
          }
          return res;
        };
      }
      break;
  }
  // The label goes along with the guarded handler, so the router can list the policy beside the
  // route.
  g_.handle(method, pattern, std::move(guarded), p.label());
}

// Calls can be chained, and the result carries the same Rights, so its routes are checked in the
// same way.
RouteGroup RouteGroup::with(http::Middleware m) const {
  RouteGroup copy = *this;
  copy.g_.use(std::move(m));
  return copy;
}

}  // namespace bv::policy
