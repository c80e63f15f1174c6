#pragma once
// What route families share: settings, databases, file locations.
#include <memory>
#include <string>
#include <vector>

#include "core/settings.hpp"
#include "db/database.hpp"
#include "http/router.hpp"

namespace bv::realtime {
class Hub;
}

namespace bv::handlers {

struct App {
  std::shared_ptr<config::Settings> settings;
  db::DB mainDB;
  db::DB logDB;
  std::string baseDir;
  std::string configPath;  // config.json
  std::shared_ptr<realtime::Hub> realtime;  // Socket.IO channel; SendMessage goes through it
  // Route-family objects; their routes capture them, so they live as long as the App.
  std::vector<std::shared_ptr<void>> owned;
};

}  // namespace bv::handlers
