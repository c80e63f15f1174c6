#pragma once
#include "handlers/app.hpp"

namespace bv::handlers {

// Forum history: GET /get-forum.
struct ForumHandler {
  db::DB DB;
  void Routes(http::Router::Group& g);
};

}  // namespace bv::handlers
