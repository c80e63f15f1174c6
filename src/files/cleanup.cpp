/*
 * Deletes files by base name: a mode selects a fixed list of shell patterns, and a walk over the
 * tree tests regular files against it, counting successes and failures.
 */
#include "files/cleanup.hpp"

#include <fnmatch.h>

#include <filesystem>

#include "core/logger.hpp"

namespace bv::files {

namespace fs = std::filesystem;

const std::vector<std::string>& cleanupPatterns(const std::string& mode) {
  static const std::vector<std::string> all{"*.cdx",      "*.idx",          "*.ind",      "*.tmp",
                                            "sc*.log",    "console*.log",   "dbconsole*.log",
                                            "mpupd.tsk",  "mpupddistri.tsk", "totvsp*.*"};
  static const std::vector<std::string> tsk{"*.tsk"};
  static const std::vector<std::string> none;
  return mode == "all" ? all : mode == "tsk" ? tsk : none;
}

CleanupCount cleanupTree(const std::string& root, const std::vector<std::string>& patterns) {
  CleanupCount c;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
  // An error while advancing ends the walk; the counts so far are still returned.
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    // The status is that of the entry itself, so a symbolic link is not a regular file and is left
    // alone.
    auto st = it->symlink_status(sec);
    if (sec || !fs::is_regular_file(st)) continue;
    std::string name = it->path().filename().string();
    bool match = false;
    // Matching respects case: "console*.log" takes "console_1.log" but not "Console_1.log".
    for (const auto& p : patterns)
      if (::fnmatch(p.c_str(), name.c_str(), 0) == 0) {
        match = true;
        break;
      }
    if (!match) continue;
    std::error_code rec;
    // A false result without an error code means the file was already gone; that counts as failed
    // too.
    if (fs::remove(it->path(), rec) && !rec) {
      ++c.deleted;
    } else {
      ++c.failed;
      logger::warn("[cleanup-files] failed to delete",
                   {{"file", it->path().string()}, {"err", rec ? rec.message() : "not removed"}});
    }
  }
  return c;
}

}  // namespace bv::files
