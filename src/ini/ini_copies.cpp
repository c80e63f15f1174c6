/*
 * Makes a sibling copy of INI files before a change, then either puts the copies back or deletes
 * them. The list from the backup step names the copies that were made, so that same list goes to
 * rollback or deletion.
 */
#include "ini/ini_copies.hpp"

#include <filesystem>

#include "core/files.hpp"
#include "core/logger.hpp"

namespace bv::ini {

namespace fs = std::filesystem;

std::vector<IniCopy> backupIniFiles(const std::vector<std::string>& files) {
  std::vector<IniCopy> out;
  for (const auto& f : files) {
    std::string dst = f + ".bkp_brimvale";
    if (auto s = files::copyFile(f, dst); !s) {
      logger::error("backup ini", {{"src", f}, {"err", s.message()}});
      continue;
    }
    logger::warn("backup ini: created backup", {{"src", f}, {"dst", dst}});
    out.push_back({f, dst});
  }
  return out;
}

void rollbackIniFiles(const std::vector<IniCopy>& copies) {
  for (const auto& c : copies) {
    if (auto s = files::copyFile(c.copy, c.original); !s) {
      logger::error("rollback ini", {{"bkp", c.copy}, {"orig", c.original}, {"err", s.message()}});
      continue;
    }
    logger::warn("rollback ini: restored file", {{"orig", c.original}, {"bkp", c.copy}});
    std::error_code ec;
    // Reached after a successful restore; when the restore fails the copy stays on disk.
    fs::remove(c.copy, ec);
  }
}

void deleteBackupFiles(const std::vector<IniCopy>& copies) {
  for (const auto& c : copies) {
    std::error_code ec;
    // remove returns false with no error when the copy is already gone, so that case is not
    // logged.
    if (!fs::remove(c.copy, ec) && ec)
      logger::warn("[compare-section] failed to delete backup file", {{"path", c.copy}, {"err", ec.message()}});
  }
}

}  // namespace bv::ini
