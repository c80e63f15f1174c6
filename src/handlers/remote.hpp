#pragma once
#include "db/remote.hpp"
#include "http/http.hpp"

namespace bv::handlers {

// Forwards the request to the main instance and relays its answer: same
// method, path, query, headers and body; hop-by-hop headers dropped; no time
// limit. Small answers come back whole, others are streamed through.
// Unreachable main instance: 502 "remote DB instance unreachable: <err>".
http::Response proxyToRemote(const db::Remote& remote, const http::Request& req);

}  // namespace bv::handlers
