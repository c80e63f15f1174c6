/*
 * Keeps routes in a tree with one level per path segment and runs requests through it.
 * Registration adds nodes and stores a handler with a matching guard. A request can pass twice:
 * admit runs the routing and middleware on the headers alone and sets the body limit, and dispatch
 * then runs the handler. Both take the same path through dispatch, told apart by headersOnly.
 * Routes and global middleware must be set up before requests arrive, since lookups take no lock.
 */
#include "http/router.hpp"

#include <mutex>
#include <unordered_map>

#include "core/strings.hpp"

namespace bv::http {

namespace {
// Status 0: admitted, go on and read the body.
Response admitted() {
  Response r;
  r.status = 0;
  return r;
}

Response tooLarge() {
  return Response(413, "{\"error\":\"request body too large\"}\n", "application/json");
}

struct Route {
  Handler handler;
  Handler guard;  // the route's middleware ending before the handler
  std::uint64_t bodyLimit = 0;
  // Parameter names of this route's own pattern, in path order: routes that
  // share a node may name the same segment differently.
  std::vector<std::string> names;
};

// One position in the path. Handlers are keyed by method, and a node with none is only a step
// towards longer patterns.
struct Node {
  std::unordered_map<std::string, std::unique_ptr<Node>> literal;
  std::unique_ptr<Node> param;
  std::unique_ptr<Node> rest;  // "*"
  std::unordered_map<std::string, Route> handlers;
  std::string pattern;
};

// Splits at each slash after the leading one. /a/b/ gives a, b and an empty segment, so a trailing
// slash makes a different route; / gives one empty segment.
std::vector<std::string> segments(const std::string& path) {
  std::vector<std::string> out;
  size_t i = 0;
  if (!path.empty() && path[0] == '/') i = 1;
  if (i >= path.size()) return {""};
  for (;;) {
    auto j = path.find('/', i);
    if (j == std::string::npos) {
      out.push_back(path.substr(i));
      break;
    }
    out.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

Handler chain(const std::vector<Middleware>& mw, Handler h) {
  // Wraps from the last layer inwards to the first, so with layers A and B the call order is A, B,
  // handler.
  for (auto it = mw.rbegin(); it != mw.rend(); ++it) {
    h = [m = *it, next = std::move(h)](Request& r) { return m(r, next); };
  }
  return h;
}

// Depth-first, literal before parameter before rest.
const Node* match(const Node* n, const std::vector<std::string>& segs, size_t i,
                  std::vector<std::pair<std::string, std::string>>& params) {
  if (i == segs.size()) {
    if (!n->handlers.empty()) return n;
    if (n->rest && !n->rest->handlers.empty()) {
      params.emplace_back("*", "");
      return n->rest.get();
    }
    return nullptr;
  }
  const auto& seg = segs[i];
  // With routes /a/x and /{id}/y, the path /a/y first tries the literal a, fails below it, and
  // then matches with id = a.
  if (auto it = n->literal.find(seg); it != n->literal.end()) {
    if (auto r = match(it->second.get(), segs, i + 1, params)) return r;
  }
  if (n->param && !seg.empty()) {
    params.emplace_back("", seg);
    if (auto r = match(n->param.get(), segs, i + 1, params)) return r;
    // Undo the capture, so that a failed branch leaves params as it found them.
    params.pop_back();
  }
  if (n->rest && !n->rest->handlers.empty()) {
    std::string restv;
    for (size_t k = i; k < segs.size(); ++k) {
      if (k > i) restv += '/';
      restv += segs[k];
    }
    params.emplace_back("*", restv);
    return n->rest.get();
  }
  return nullptr;
}
}  // namespace

struct Router::Impl {
  Node root;
  std::vector<Middleware> global;
  Handler fallback;
  std::vector<AsyncMount> async;
  std::vector<RouteInfo> table;
  std::once_flag once;
  Handler composed;
};

Router::Router() : impl_(std::make_unique<Impl>()) {
  impl_->fallback = [](Request&) { return notFound(); };
}
Router::~Router() = default;

void Router::use(Middleware m) { impl_->global.push_back(std::move(m)); }
void Router::setFallback(Handler h) { impl_->fallback = std::move(h); }

void Router::mountAsync(const std::string& prefix, AsyncHandler h, WebSocketAcceptor ws) {
  impl_->async.push_back({prefix, std::move(h), std::move(ws)});
}

// The first mount that fits wins. A prefix /ws/ takes /ws as well as /ws/x. The pointer goes into
// a vector, so a later mountAsync can invalidate it.
const Router::AsyncMount* Router::findAsync(const std::string& path) const {
  for (const auto& m : impl_->async) {
    std::string bare = m.prefix;
    if (!bare.empty() && bare.back() == '/') bare.pop_back();
    if (path == bare || startsWith(path, m.prefix)) return &m;
  }
  return nullptr;
}

std::vector<Router::RouteInfo> Router::routes() const { return impl_->table; }

void Router::handle(const std::string& method, const std::string& pattern, Handler h, std::string policy,
                    std::uint64_t bodyLimit) {
  handleGuarded(method, pattern, std::move(h), nullptr, std::move(policy), bodyLimit);
}

void Router::handleGuarded(const std::string& method, const std::string& pattern, Handler h, Handler guard,
                           std::string policy, std::uint64_t bodyLimit) {
  // Registering the same method and pattern again replaces the handler, so its old table entry
  // must go too.
  std::erase_if(impl_->table, [&](const RouteInfo& i) { return i.method == method && i.pattern == pattern; });
  impl_->table.push_back({method, pattern, std::move(policy)});
  Node* n = &impl_->root;
  std::vector<std::string> names;
  for (const auto& seg : segments(pattern)) {
    if (seg == "*") {
      if (!n->rest) n->rest = std::make_unique<Node>();
      n = n->rest.get();
      break;
    }
    // The size test leaves {} as a literal, since it holds no name.
    if (seg.size() > 2 && seg.front() == '{' && seg.back() == '}') {
      if (!n->param) n->param = std::make_unique<Node>();
      names.push_back(seg.substr(1, seg.size() - 2));
      n = n->param.get();
    } else {
      auto& child = n->literal[seg];
      if (!child) child = std::make_unique<Node>();
      n = child.get();
    }
  }
  if (!guard) guard = [](Request&) { return admitted(); };
  n->handlers[method] = Route{std::move(h), std::move(guard), bodyLimit, std::move(names)};
  n->pattern = pattern;
}

void Router::Group::handle(const std::string& method, const std::string& pattern, Handler h, std::string policy) {
  // The same middleware is wrapped around the handler and around a stub that admits. Access checks
  // can thus refuse a request before its body is read, but a layer must tolerate running once in
  // admit and again in dispatch.
  r_->handleGuarded(method, pattern, chain(mw_, std::move(h)), chain(mw_, [](Request&) { return admitted(); }),
                    std::move(policy), bodyLimit_);
}

Response Router::dispatch(Request& req) const {
  Handler inner = [this](Request& r) -> Response {
    std::vector<std::pair<std::string, std::string>> params;
    // Split before decoding so an escaped "/" stays inside its segment.
    auto segs = segments(r.rawPath.empty() ? r.path : r.rawPath);
    // A segment that fails to decode is matched as it was sent. The path /files/a%2Fb has two
    // segments, files and a/b.
    for (auto& sg : segs)
      if (auto d = urlDecode(sg)) sg = *d;
    const Node* n = match(&impl_->root, segs, 0, params);
    if (n) {
      auto it = n->handlers.find(r.method);
      // HEAD uses the GET route when it has none of its own; the method * comes last, for any
      // method.
      if (it == n->handlers.end() && r.method == "HEAD") it = n->handlers.find("GET");
      if (it == n->handlers.end()) it = n->handlers.find("*");
      if (it != n->handlers.end()) {
        r.routePattern = n->pattern;
        size_t k = 0;
        for (auto& [name, v] : params) {
          if (name == "*") r.params[name] = v;
          else if (k < it->second.names.size()) r.params[it->second.names[k++]] = v;
        }
        if (!r.headersOnly) return it->second.handler(r);
        Response verdict = it->second.guard(r);
        // A non-zero status means that a middleware has already answered.
        if (verdict.status != 0) return verdict;
        // Without a declared size nothing can be compared yet, so the limit is left on the
        // request.
        if (r.declaredSize && *r.declaredSize > it->second.bodyLimit) return tooLarge();
        r.bodyLimit = it->second.bodyLimit;
        return verdict;
      }
      // A catch-all that lacks the method goes on to the fallback instead of answering 405.
      if (n->pattern != "/*") {
        Response res = textResponse(405, "Method Not Allowed\n");
        return res;
      }
    }
    // The fallback may need the body (remote-database mode forwards it):
    // admitted under the default limit.
    if (r.headersOnly) {
      if (r.declaredSize && *r.declaredSize > kDefaultBodyLimit) return tooLarge();
      r.bodyLimit = kDefaultBodyLimit;
      return admitted();
    }
    return impl_->fallback(r);
  };
  // Composed once, on the first request, so a later use() has no effect. The stored handler
  // captures this, so the router must stay at its address. The fallback is read on each call and
  // is not frozen here.
  std::call_once(impl_->once, [&] { impl_->composed = chain(impl_->global, inner); });
  return impl_->composed(req);
}

Response Router::admit(Request& req) const {
  req.headersOnly = true;
  Response r = dispatch(req);
  req.headersOnly = false;
  return r;
}

}  // namespace bv::http
