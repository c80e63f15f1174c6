#pragma once
// Temporary copies around a multi-file INI change: "<file>.bkp_brimvale".
#include <string>
#include <vector>

namespace bv::ini {

struct IniCopy {
  std::string original;
  std::string copy;
};

// A failed copy is logged and that file then has no copy.
std::vector<IniCopy> backupIniFiles(const std::vector<std::string>& files);
// Puts every made copy back over its file and deletes the copy.
void rollbackIniFiles(const std::vector<IniCopy>& copies);
void deleteBackupFiles(const std::vector<IniCopy>& copies);

}  // namespace bv::ini
