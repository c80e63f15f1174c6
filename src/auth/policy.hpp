#pragma once
// Who may call what, declared where a route is registered:
//
//   g.post("/users", h, policy::admin);
//   g.post("/set-environment-type/{topology}/{environment}", h,
//          policy::env(Right::Promote, policy::inHandler));
//
// The route table (http::Router::routes) lists each route's policy, so a
// route without one stands out; Rights is the one implementation of every
// check, local or against the main instance in remote-database mode.
#include <functional>
#include <optional>
#include <string>

#include "auth/permissions.hpp"
#include "http/http.hpp"
#include "http/router.hpp"

namespace bv::policy {

// environment_access allow01..allow05, by what each gates.
enum class Right {
  Promote,            // promote an RPO into it, update its RPO, set its status and type
  Compile,            // compile sources, generate a compiler, list patch objects, generate and apply patches
  RemoveEnvironment,  // remove it
  EditKeys,           // change its INI keys
  Reserved,           // gates nothing on the server
};

// topology_access allow01..allow05.
enum class TopologyRight {
  View,             // see the topology and its services
  OperateServices,  // start, stop and restart its services; whole-topology actions; exclusive mode
  EditIni,          // write its INI files
  Releases,         // promotion and patches (the environment rights decide on the server)
  Administer,       // kept for the browser application
};

// service_access allow01..allow05, per topology and service.
enum class ServiceRight { View, Start, Stop, Restart, EditIni };

const char* column(Right r);
const char* column(TopologyRight r);
const char* column(ServiceRight r);
auth::EnvPermission permission(Right r);

// Where a rule finds its target.
struct Target {
  enum class From { Nowhere, Path, Handler };
  From from = From::Nowhere;
  std::string topology;     // path parameter names when From::Path
  std::string environment;
};
// The topology (and environment) are path parameters: checked before the handler runs.
Target path(std::string topologyParam, std::string environmentParam = {});
// The target comes from the body or needs the handler's own checks first:
// the handler calls Rights for it, and an answer of success without that
// call is turned into a 500.
inline const Target inHandler{Target::From::Handler, {}, {}};

struct Policy {
  enum class Kind { Open, SignedIn, Admin, SelfOrAdmin, Environment, Topology, Service, IniFiles, VisibleTopologies,
                    ScheduledAction };
  Kind kind = Kind::SignedIn;
  int column = 0;  // 0..4: allow01..allow05 of the table the kind names
  Target target;
  std::string selfParam;  // SelfOrAdmin: path parameter holding the user name
  std::string refusal;    // SelfOrAdmin: the 403 text

  std::string label() const;
  bool checkedInHandler() const { return target.from == Target::From::Handler; }
};

// Public routes (no token).
inline const Policy open{Policy::Kind::Open, 0, {}, {}, {}};
// Any caller with a valid token.
inline const Policy signedIn{Policy::Kind::SignedIn, 0, {}, {}, {}};
inline const Policy admin{Policy::Kind::Admin, 0, {}, {}, {}};
// An administrator, or the user the path parameter names.
Policy selfOrAdmin(std::string userParam, std::string refusal);
// An environment right (administrators always pass).
Policy env(Right r, Target where);
// A topology right (administrators always pass).
Policy topology(TopologyRight r, Target where);
// A service right or the topology's "operate services" (or "edit INI" for the
// service's own INI); the handler names the service.
Policy service(ServiceRight r);
// The INI files the request names (any .ini for administrators): for others,
// regular files some topology lists on which the caller may see them
// (iniFiles) or edit them (iniFilesEdit). The handler names them.
inline const Policy iniFiles{Policy::Kind::IniFiles, int(TopologyRight::View), inHandler, {}, {}};
inline const Policy iniFilesEdit{Policy::Kind::IniFiles, int(TopologyRight::EditIni), inHandler, {}, {}};
// The right the route of a scheduled task's action demands (administrators
// for scripts and dictionary updates); the handler reads the task.
inline const Policy scheduledAction{Policy::Kind::ScheduledAction, 0, inHandler, {}, {}};
// Any signed-in caller; the handler answers only the topologies the caller may see.
inline const Policy visibleTopologies{Policy::Kind::VisibleTopologies, 0, inHandler, {}, {}};

// The one implementation of the checks. In remote-database mode the main
// instance decides (its tables, its roles); otherwise the local tables.
// Every check marks the request as checked (see inHandler).
class Rights {
 public:
  // Writes a refused request to the action log (what was refused, and why).
  using RefusalLog = std::function<void(http::Request&, const std::string& what)>;

  Rights() = default;
  explicit Rights(auth::Access access, RefusalLog log = nullptr) : access_(std::move(access)), log_(std::move(log)) {}

  const auth::Access& access() const { return access_; }

  // Asked once per request; later calls reuse the answer.
  bool isAdmin(http::Request& req) const;
  std::optional<http::Response> requireAdmin(http::Request& req) const;

  bool has(http::Request& req, Right r, const std::string& topologyId, const std::string& environment) const;
  // 403 "Access denied. Insufficient permissions for this operation" when not granted.
  std::optional<http::Response> require(http::Request& req, Right r, const std::string& topologyId,
                                        const std::string& environment) const;

  bool has(http::Request& req, TopologyRight r, const std::string& topologyId) const;
  std::optional<http::Response> require(http::Request& req, TopologyRight r, const std::string& topologyId) const;

  // The service's own flag, or the topology's fallback right.
  bool has(http::Request& req, ServiceRight r, const std::string& topologyId, const std::string& service) const;
  std::optional<http::Response> require(http::Request& req, ServiceRight r, const std::string& topologyId,
                                        const std::string& service) const;

  // Marks the request as checked without asking (e.g. the handler found
  // nothing to act on, or ran a rule of its own such as the INI file rule).
  static void markChecked(http::Request& req);
  static bool wasChecked(const http::Request& req);

  // Answers 403 with the text, writing the refusal to the action log.
  http::Response refuse(http::Request& req, const std::string& text, const std::string& what) const;

  // The request of a user outside any HTTP exchange (a real-time viewer):
  // authorization is the bearer header the main instance accepts in
  // remote-database mode.
  static http::Request requestFor(const std::string& user, const std::string& authorization = "");

 private:
  std::optional<std::string> callerRole(http::Request& req) const;
  bool tableGrants(http::Request& req, const char* table, const char* column, const std::string& topologyId,
                   const std::string* service) const;

  auth::Access access_;
  RefusalLog log_;
};

// Registration with a declared policy. Wraps an http::Router::Group: the
// group's layers (token check, forwarding) run first, then the policy's
// check, then the handler.
class RouteGroup {
 public:
  RouteGroup(http::Router::Group g, Rights rights) : g_(std::move(g)), rights_(std::move(rights)) {}

  void handle(const std::string& method, const std::string& pattern, http::Handler h, const Policy& p);
  void get(const std::string& path, http::Handler h, const Policy& p) { handle("GET", path, std::move(h), p); }
  void post(const std::string& path, http::Handler h, const Policy& p) { handle("POST", path, std::move(h), p); }
  void put(const std::string& path, http::Handler h, const Policy& p) { handle("PUT", path, std::move(h), p); }
  void del(const std::string& path, http::Handler h, const Policy& p) { handle("DELETE", path, std::move(h), p); }
  void patch(const std::string& path, http::Handler h, const Policy& p) { handle("PATCH", path, std::move(h), p); }

  // The same group with one more layer in front of the policies.
  RouteGroup with(http::Middleware m) const;
  const Rights& rights() const { return rights_; }

 private:
  http::Router::Group g_;
  Rights rights_;
};

}  // namespace bv::policy
