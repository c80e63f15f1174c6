#pragma once
// Whole-text edits of an INI file (the service INI editor): line-end
// clean-up, the edit text kept in the action log, write with read-back
// and the timestamped backup copies.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace bv::ini {

// CR LF and lone CR become LF.
std::string uniformLineEnds(std::string_view text);

// The changed block between the first and last differing lines, for the
// action log; each side is cut at 4000 bytes.
std::string iniEditDiff(std::string_view before, std::string_view after);

// Writes text to path through "<path>.tmp" and a rename (a direct write when
// the rename fails), then reads it back and compares. mismatchNote follows
// "possible OS-level redirection" in the mismatch message. The error text is
// the whole answer for the caller.
Status writeAndVerify(const std::string& path, std::string_view text, std::string_view mismatchNote);

// The last element of a slash-separated path.
std::string lastElement(const std::string& path);

struct IniBackup {
  std::string file;
  std::string dateTime;  // YYYY-MM-DD HH:MM:SS, local
  std::uint64_t size = 0;
  bool operator==(const IniBackup&) const = default;
};

// Copies of iniPath in its backup_ini folder, newest name first; empty when
// the folder cannot be read.
std::vector<IniBackup> listIniBackups(const std::string& iniPath);

// A bare file name that starts with "<INI file name>_".
bool validBackupName(const std::string& iniPath, const std::string& name);
Result<std::string> readIniBackup(const std::string& iniPath, const std::string& name);

// Every copy a write keeps of iniPath: the backup_ini ones and the ".bkp"
// beside the file (the content before the last multi-file write), newest
// first by date.
std::vector<IniBackup> listIniCopies(const std::string& iniPath);
// validBackupName, or the name of the ".bkp" copy beside the file.
bool validCopyName(const std::string& iniPath, const std::string& name);
Result<std::string> readIniCopy(const std::string& iniPath, const std::string& name);

}  // namespace bv::ini
