#pragma once
// Replacing the installed files of a topology's services (application-server
// binaries, web application, printer, DbAccess, TSS) and an environment's RPO
// with the content of an uploaded package. Every file overwritten is copied
// first into a timestamped backup beside the topology's compiler. The work
// runs after the request was answered; what it needs from the host (service
// folders, stopping a service, progress) comes in through UpdateHooks.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "ini/file_locks.hpp"
#include "release/copy.hpp"
#include "release/job.hpp"
#include "release/ops.hpp"

namespace bv::release {

inline constexpr const char* kUpdateLockName = "brimvale_update.lck";
inline constexpr const char* kUpdateBackupFolder = "_update_backup";
inline constexpr const char* kUpdateTmpFolder = "_update_tmp";

struct UpdateHooks {
  std::function<void(const std::string&)> progress;  // log row, message, debug log
  std::function<void(const std::string&)> message;   // message only
  // The local folder of a service's executable, or the refusal text.
  std::function<Result<std::string>(const std::string& service)> resolveDir;
  // Stops the service when it runs; the refusal text when it stays up.
  std::function<Status(const std::string& service)> stopIfRunning;
  bool windows = false;
  WriteRetry write;                    // INI rewrites of the RPO update
  ini::FileLocks* iniLocks = nullptr;  // held around the RPO update's INI rewrites
};

// "@", "/", "\" and ":" become "_".
std::string sanitizeLabel(std::string name);
// base + separator + relative, the separator being "\" on Windows or when the base uses it.
std::string joinTargetPath(const std::string& base, const std::string& relative, bool windows);

// <compiler>/_update_backup/<YYYYMMDD_HHMMSS>/<label>, created.
Result<std::string> updBackupDir(const std::string& compilerDir, const std::string& label,
                                 std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
// <compiler>/_update_tmp/<unix nanoseconds>, created.
Result<std::string> updTmpDir(const std::string& compilerDir);

// Each relative file that exists in folder, copied beneath backupDir.
Status backupPhase(const std::string& folder, const std::string& backupDir, const std::vector<std::string>& files);
// Each relative file from root over the same path in folder.
Status replacePhase(const std::string& folder, const std::string& root, const std::vector<std::string>& files);

// Looks at a service folder and the package's relative files.
using Validator = std::function<Status(const std::string& folder, const std::vector<std::string>& files)>;
Status validateDbAccessDest(const std::string& folder, bool windows);
Status validateAppserverPackage(const std::vector<std::string>& files);
Status validateRpoPackage(const std::vector<std::string>& files);

// An upload saved in the update's temporary folder.
struct StagedUpload {
  std::string path;    // the saved file
  std::string name;    // its name as uploaded (last path element)
  std::string tmpDir;  // the update's temporary folder
};

struct MultiServiceJob {
  std::vector<std::string> services;
  bool stopFirst = false;
  Validator validator;  // may be empty
  std::string label;
};
// The result text, or the error text (without the "Erro: " the log adds).
Result<std::string> multiServiceWork(const UpdateHooks& h, const std::string& compilerDir, const StagedUpload& up,
                                     const MultiServiceJob& job);

// TSS repositorio, urls, schemas (tssAction lower case).
Result<std::string> tssFolderWork(const UpdateHooks& h, const std::string& compilerDir, const StagedUpload& up,
                                  const std::string& service, const std::string& action);

struct VersionedEnv {
  std::string newDir, oldDir;
  std::vector<std::string> warnings;
};
// Copies the environment's repository folder (its files) into the next
// numbered folder and points the INI files at it.
Result<VersionedEnv> versionateEnv(const std::vector<std::string>& inis, const std::string& environment,
                                   WriteRetry w = {});
Result<std::string> rpoWork(const UpdateHooks& h, const StagedUpload& up, const std::vector<std::string>& inis,
                            const std::string& environment);

struct BackupEntry {
  std::string name;
  std::string modified;  // local YYYY-MM-DD HH:MM:SS, empty when unknown
  std::uint64_t sizeBytes = 0;
};
// Newest first; empty when the backup folder cannot be listed.
std::vector<BackupEntry> listUpdateBackups(const std::string& compilerDir);
// One backup by name, or all of them when name is empty. 200 with
// body.message, or the refusal (400 bad name, 404 missing, 500 removal).
Outcome removeUpdateBackups(const std::string& compilerDir, const std::string& name);

}  // namespace bv::release
