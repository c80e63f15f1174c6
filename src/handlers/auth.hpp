#pragma once
#include "auth/tokens.hpp"
#include "handlers/app.hpp"

namespace bv::handlers {

// Sign-in, refresh, validation and the sign-in page's logo.
struct AuthHandler {
  db::DB DB;
  std::shared_ptr<config::Settings> Config;
  std::shared_ptr<const db::Remote> Remote;  // remote-database mode: sign-in asks the main instance
  // Local mode: the accounts that exist; a refresh token of any other name is refused.
  std::shared_ptr<const db::UserDirectory> Users;
  std::shared_ptr<const auth::Keys> Keys;
  void PublicRoutes(policy::RouteGroup& g);
  void Routes(policy::RouteGroup& g);
};

}  // namespace bv::handlers
