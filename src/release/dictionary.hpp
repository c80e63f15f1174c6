#pragma once
// Data dictionary update: UPDDISTR, run by the topology's compiler against a
// fresh copy of an environment's repository, reads the uploaded dictionary
// files and a parameter file from the data root's `systemload` and writes
// Result.json there. `systemload` is backed up before and restored after, so
// neither the uploads nor the parameter file stay in it.
//
// The parameter file carries the UPDDISTR user's password in clear text: it
// is created exclusively with mode 0600, never logged or sent anywhere, and
// removed in every outcome once written.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "release/job.hpp"
#include "service/lock.hpp"

namespace bv::release {

// The form fields as sent; empty values take their defaults.
struct DictParams {
  std::string user, password;
  std::string simulacao, localizacao, sixexclusive, empresas, logprocess, logatualizacao, logwarning, loginclusao,
      logcritical, oktoall, deletebkp, keeplog, typeenviroment;
};

inline constexpr const char* kParamFileName = "upddistr_param.json";

// The parameter file's object.
nlohmann::json udParamObject(const DictParams& p);
// Writes the parameter file into systemload; answers its path. A file left
// by an earlier run is removed first; the new one is created exclusively
// (never through a link) with mode 0600.
Result<std::string> udCreateParamJSON(const std::string& systemload, const DictParams& p);

// The compiler environment's data root ("rootpath" in the compiler INI).
Result<std::string> udGetProtheusDataPath(const topology::ConfigStore& topologies, const std::string& tenant);

// Copies the top-level files of systemload into systemload_backup/<YYYYMMDD_HHMMSS>
// beside it; answers that folder, or "" when it could not be made.
std::string udBackupSystemload(const std::string& systemload);
// Puts systemload's top-level files back as they were in the backup (names,
// bytes, modes and times); sub-folders are left alone.
void udRestoreSystemload(const std::string& systemload, const std::string& backup,
                         const std::function<void(const std::string&)>& progress = {});
// Removes every file under path whose name does not end in ".log"; folders stay.
void udCleanupRPO(const std::string& path);

// Points the compiler environment at a fresh numbered source folder holding a
// copy of the environment's repository; answers the new folder.
Result<std::string> udPrepareRPO(const JobContext& c, const std::string& tenant, const std::string& environment,
                                 const std::function<void(const std::string&)>& progress);

// The "dict-update" messages.
nlohmann::json dictionaryMessage(const std::string& text);
nlohmann::json dictionaryDone(const std::string& text, std::int64_t logId, bool success);

struct DictUpload {
  std::string uploadPath;  // where the upload was spilled
  std::string safeName;
};

struct DictRequest {
  std::string tenant, environment;
  DictParams params;
  std::vector<DictUpload> files;
};

struct DictSettings {
  bool windows = false;
  std::chrono::milliseconds timeout = std::chrono::hours(3);
  std::chrono::milliseconds hardExtra{30000};  // past the deadline, how long a killed run is waited for
};

// A prepared update, holding the dictionary lock until it is dropped.
struct DictRun {
  service::Lock lock;
  std::string tenant, environment;
  std::string systemload, backup, paramFile, newSource;
  std::size_t fileCount = 0;
  std::int64_t logId = 0;
  bool cleaned = false;
};

struct DictPrepared {
  int status = 202;  // 202, or the refusal's HTTP status
  std::string error;
  std::shared_ptr<DictRun> run;  // set with 202
};

// The preparation inside the request, after the row was started: lock, data
// root, backup, uploads and parameter file into systemload, compiler folder.
// A refusal has undone what it did and finished the row.
DictPrepared udPrepare(const JobContext& c, const DictRequest& r, std::int64_t logId);

// The background part: UPDDISTR, clean-up, end message and row. Releases the
// lock (by dropping the run) when done; a fault inside still cleans up.
void udRunBackground(const JobContext& c, const DictSettings& s, std::shared_ptr<DictRun> run);

// Undoes a prepared run that will not run (clean-up, row finished, lock released).
void udAbandon(const JobContext& c, DictRun& run, const std::string& text);

// What the run of UPDDISTR gave: the decoded Result.json, or the error.
Result<nlohmann::json> udRunUpddistr(const JobContext& c, const DictSettings& s, const DictRun& run,
                                     std::string* out = nullptr);

// The row's end ("Processo de preparação finalizado." first).
void dictFinish(const JobContext& c, std::int64_t logId, const std::string& text, bool success);

}  // namespace bv::release
