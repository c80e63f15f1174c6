#pragma once
// A small Protheus installation on disk for the release tests: INI files,
// numbered repository folders in the stand-in's format and a compiler folder
// holding the stand-in application server.
#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>
#include <string>
#include <vector>

#include "db/actionlog.hpp"
#include "db/database.hpp"
#include "release/job.hpp"
#include "test_support.hpp"
#include "topology/config_store.hpp"

namespace bvtest {

namespace fs = std::filesystem;
using nlohmann::json;

// One repository object line: name|date-time|status|type|hash.
inline std::string rpoText(const std::vector<std::string>& objects) {
  std::string s = "#BVRPO 1\n";
  for (const auto& o : objects) s += o + "\n";
  return s;
}
// One patch object line: name|date-time|type|hash.
inline std::string patchText(const std::vector<std::string>& objects, const std::string& extra = "") {
  std::string s = "#BVPTM 1\n";
  for (const auto& o : objects) s += o + "\n";
  return s + extra;
}

inline void setMtime(const std::string& path, std::time_t t) {
  struct timeval tv[2] = {{t, 0}, {t, 0}};
  ::utimes(path.c_str(), tv);
}

inline std::time_t mtimeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

// Section lines of an environment in an application-server INI.
inline std::string envSection(const std::string& env, const std::string& source, const std::string& custom) {
  return "[" + env + "]\nSourcePath=" + source + "\nRootPath=/totvs/data\nRPOCustom=" + custom + "\n\n";
}

struct Install {
  TempDir dir;
  std::string compilerDir() const { return dir.file("bin/compiler"); }
  std::string compilerIni() const { return dir.file("bin/compiler/appserver.ini"); }
  std::string configPath() const { return dir.file("config.json"); }

  // A repository folder with its standard and custom repositories.
  std::string repo(const std::string& rel, const std::vector<std::string>& objects = {},
                   const std::string& custom = "custom-bytes") const {
    dir.write(rel + "/tttm120.rpo", rpoText(objects));
    dir.write(rel + "/custom.rpo", custom);
    return dir.file(rel);
  }

  // The stand-in copied into the compiler folder with an INI for environment COMP.
  void compiler(const std::string& sourceRel) const {
    fs::create_directories(compilerDir());
    fs::copy_file(BV_STANDIN, compilerDir() + "/appsrvlinux", fs::copy_options::overwrite_existing);
    fs::create_directories(dir.file(sourceRel));
    dir.write(
        "bin/compiler/appserver.ini",
        "[General]\nConsoleLog=1\n\n" + envSection("COMP", dir.file(sourceRel), dir.file(sourceRel) + "/custom.rpo"));
  }

  void config(const json& list) const { dir.write("config.json", list.dump()); }
};

// An action-log store on a fresh database in dir.
struct LogDB {
  bv::actionlog::Store store;
  explicit LogDB(const TempDir& d) {
    auto db = bv::db::Open(d.file("data/brimvale.db"), [] { return std::string("pw"); });
    EXPECT_TRUE(db.ok());
    auto lg = bv::db::OpenLogDB(d.file("data/brimvale_log.db"));
    EXPECT_TRUE(lg.ok());
    store = {*db, *lg};
  }
  json rows() const {
    auto r = store.log->query(
        "SELECT user, tenant, service, action, origin, destination, result, log_result, "
        "origin_tenant, destination_tenant FROM log ORDER BY id");
    json out = json::array();
    if (!r) return out;
    for (const auto& row : r->rows) {
      json o = json::array();
      for (size_t i = 0; i < row.cols.size(); ++i) o.push_back(row.isNull(i) ? json() : json(row.text(i)));
      out.push_back(o);
    }
    return out;
  }
};

inline bv::release::JobContext jobContext(const Install& in, const LogDB& log, std::vector<json>* sent = nullptr) {
  bv::release::JobContext c;
  c.topologies = std::make_shared<bv::topology::ConfigStore>(in.configPath());
  c.lockDir = in.dir.path();
  c.log = log.store;
  c.user = "tester";
  if (sent) c.send = [sent](json m) { sent->push_back(std::move(m)); };
  c.write = {2, std::chrono::milliseconds(1)};
  c.lockTimeout = std::chrono::milliseconds(300);
  return c;
}

}  // namespace bvtest
