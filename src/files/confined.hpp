#pragma once
// A folder that every path a user gives stays beneath. Paths are first
// resolved by their text ("a/../b" is "b", "../x" is refused), then opened
// with the kernel's own beneath-the-folder resolution, so a symbolic link
// inside the folder cannot lead out of it either.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace bv::files {

// rel resolved by its text against a folder: its elements, empty for the
// folder itself; nullopt when it climbs above the folder.
std::optional<std::vector<std::string>> confine(std::string_view rel);
// "/a/./b//c/" -> "/a/b/c"; ".." elements resolved; empty stays empty.
std::string cleanPath(std::string_view path);

struct Entry {
  std::string name;
  std::int64_t size = 0;
  std::int64_t modTime = 0;  // seconds since the epoch
  bool isDir = false;
};

// An open descriptor, closed with its owner.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  ~Fd();
  int get() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_ = -1;
};

// A new file being written beside its final name: commit() renames it over
// that name (a replaced file keeps its mode and owner), otherwise it is removed.
// commit flushes the file first unless told not to: a caller writing many
// files (an archive's) flushes them all at once afterwards instead.
class PendingFile {
 public:
  PendingFile(Fd dir, std::string tmp, std::string name, std::string full, Fd file)
      : dir_(std::move(dir)),
        tmp_(std::move(tmp)),
        name_(std::move(name)),
        full_(std::move(full)),
        file_(std::move(file)) {}
  PendingFile(PendingFile&&) = default;
  ~PendingFile();
  int fd() const { return file_.get(); }
  const std::string& path() const { return full_; }
  enum class Flush { Now, Later };
  Status commit(Flush flush = Flush::Now);

 private:
  Fd dir_;
  std::string tmp_, name_, full_;
  Fd file_;
  bool done_ = false;
};

// Errors carry errno as their code; EXDEV means the path left the folder
// through a link.
class ConfinedDir {
 public:
  explicit ConfinedDir(std::string root) : root_(std::move(root)) {}
  const std::string& root() const { return root_; }
  // The full path of confined elements, for messages.
  std::string full(const std::vector<std::string>& elems) const;

  // Opens elems beneath the root (links followed only while they stay beneath).
  Result<Fd> open(const std::vector<std::string>& elems, int flags, mode_t mode = 0) const;
  // Entries of a folder, by name; entries that cannot be examined are left out.
  Result<std::vector<Entry>> list(const std::vector<std::string>& elems) const;
  // Writes the file at srcPath as elems (a new file of its own, renamed over
  // whatever had the name; a replaced file's mode and owner are kept).
  Status store(const std::vector<std::string>& elems, const std::string& srcPath) const;
  // A file or an empty folder.
  Status remove(const std::vector<std::string>& elems) const;
  // Within one folder; code EEXIST when the new name is taken.
  Status rename(const std::vector<std::string>& from, const std::string& newName) const;
  // One folder, its parent existing; code EEXIST when the name is taken.
  Status makeDir(const std::vector<std::string>& elems) const;
  // Every missing folder down to elems (mode 0755 less the umask); existing ones are fine.
  Status makeDirs(const std::vector<std::string>& elems) const;
  // Starts the file elems: a new file (mode less the umask) in its folder,
  // which must exist. Nothing changes at elems until commit().
  Result<PendingFile> begin(const std::vector<std::string>& elems, mode_t mode) const;

 private:
  Result<Fd> parentOf(const std::vector<std::string>& elems) const;
  std::string root_;
};

}  // namespace bv::files
