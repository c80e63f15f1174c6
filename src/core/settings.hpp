#pragma once
// Application settings (brimvale.ini [setup]) and the shared cached file reader.
#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace bv::config {

struct AppConfig {
  std::string INIPath = "brimvale.ini";
  int AppPort = 5000;
  std::string TenantCode;
  std::string TenantName;
  std::string DBPath;
  std::string LogDBPath;
  int KillServiceTimeout = 60;
  int RestartManualServices = 1;
  int RespectServicesOrder = 0;
  int ApplyTimeout = 900;
  std::string Platform;
  bool IsWindows = false;
  std::string LogLevel = "INFO";
  std::string DBRemoteURL;
};

// Sections of a simple INI text: section -> key -> value. Fails on a line
// that is neither blank, comment, header nor key/value.
using IniSections = std::map<std::string, std::map<std::string, std::string>>;
Result<IniSections> parseSimpleIni(std::string_view text);

AppConfig LoadINI(const std::string& path);

// The line reader of [setup]: a line that is "[setup]" in any letter case
// starts the section, any other "[" line ends it; inside it every line not
// starting with ";" that holds "=" is a key (case kept) and its value, both
// trimmed, a later line replacing an earlier value. Open errors come back
// unchanged; no key at all is "[setup] section not found".
Result<std::map<std::string, std::string>> readINISetup(const std::string& iniPath);
// One key of readINISetup, compared exactly.
Result<std::string> readSetupKey(const std::string& iniPath, const std::string& key);
// Sets keys of [setup] and keeps every other line as it is: a key already
// there (compared ignoring case, every occurrence) gets the line
// "key = value" in the given spelling, the others are added at the end of
// the section. A file that cannot be read becomes a new one holding only
// [setup] and the keys. The file behind a link is the one replaced, keeping
// its mode and owner. Callers serialise through Settings::lockFile.
Status patchINISetup(const std::string& iniPath, const std::vector<std::pair<std::string, std::string>>& values);

// Whole-object replacement so concurrent readers see old or new, never a mix.
class Settings {
 public:
  explicit Settings(AppConfig c) : cur_(std::make_shared<const AppConfig>(std::move(c))) {}
  std::shared_ptr<const AppConfig> get() const { return std::atomic_load(&cur_); }
  void replace(AppConfig c) { std::atomic_store(&cur_, std::make_shared<const AppConfig>(std::move(c))); }
  // Held for each read-modify-write of the settings file.
  std::unique_lock<std::mutex> lockFile() const { return std::unique_lock<std::mutex>(fileMu_); }

 private:
  std::shared_ptr<const AppConfig> cur_;
  mutable std::mutex fileMu_;
};

using Bytes = std::shared_ptr<const std::string>;
Result<Bytes> ReadFileCached(const std::string& path);
void InvalidateConfigCache(const std::string& path);
// Number of real file reads made by the cache (for tests and profiling).
std::uint64_t cacheFileReads();

// "file does not exist" errors carry this code.
inline constexpr int kNotFound = 2;

// Reads a whole file; errors name the path like the OS layer does.
Result<std::string> readFile(const std::string& path);

}  // namespace bv::config
