#pragma once
// Whole-file replacement that is safe in folders other users can write to:
// the new content goes to a file created exclusively under an unpredictable
// name (O_CREAT|O_EXCL|O_NOFOLLOW, so never through a planted link), takes
// the mode and owner of the file it replaces, and is renamed into place. A
// link standing at the target name is itself replaced, never followed.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace bv::files {

struct Owner {
  unsigned mode = 0;  // permission bits (07777)
  unsigned uid = 0, gid = 0;
};
// The permission bits and owner of path (through links); nullopt when it can't be examined.
std::optional<Owner> ownerOf(const std::string& path);

struct ReplaceOptions {
  unsigned mode = 0644;       // a new file's mode, before the umask, when there is no owner to copy
  std::optional<Owner> like;  // mode and owner to give the file; unset: those of the file being replaced
  bool sync = true;           // flush the file and then its folder
  // The temporary name is "<name><tag>.<random>".
  std::string tag = ".tmp";
  // Run on the finished temporary file (its path) before the rename; an error stops the replace.
  std::function<Status(const std::string& tmpPath)> check;
  // When set: the temporary file's path, and whether only the final rename failed.
  struct Report {
    std::string tmpPath;
    bool renameFailed = false;
  }* report = nullptr;
};

// Replaces path with bytes. Errors name the failing step and path like
// "open /x/a.ini.tmp.3f…: No such file or directory"; the temporary file is gone after a failure.
Status replaceFile(const std::string& path, std::string_view bytes, const ReplaceOptions& o = {});
// The same for name inside an open folder; dirPath only names it in messages.
Status replaceAt(int dirfd, const std::string& dirPath, const std::string& name, std::string_view bytes,
                 const ReplaceOptions& o = {});

// Opens (creating it when create and missing, with mode) the folder name
// inside parent, refusing a link or anything else that is not a folder.
// The caller closes the descriptor.
Result<int> openSubdir(const std::string& parent, const std::string& name, unsigned mode, bool create);

// Copies from's bytes over to with replaceFile; the copy takes from's mode and owner unless o.like says otherwise.
Status copyFile(const std::string& from, const std::string& to, ReplaceOptions o = {});

}  // namespace bv::files
