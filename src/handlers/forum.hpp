#pragma once
#include "handlers/app.hpp"

namespace bv::handlers {

// Forum history: GET /get-forum.
struct ForumHandler {
  db::DB DB;
  void Routes(policy::RouteGroup& g);
};

}  // namespace bv::handlers
