#pragma once
// One lock per INI file for the whole process: every route that reads an
// INI file in order to change it holds the file's lock from the read to the
// write, so concurrent edits of one file all land.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace bv::ini {

class FileLocks {
 public:
  // Holds the locks of a set of files until it is destroyed.
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&&) = default;
    Guard& operator=(Guard&&) = default;

   private:
    friend class FileLocks;
    std::vector<std::unique_lock<std::mutex>> held_;
  };

  // Blocks until every file's lock is held. Files are named by their real
  // path (so two spellings or a link share one lock) and taken in one order,
  // so callers locking overlapping sets never wait on each other in a circle.
  Guard lock(const std::vector<std::string>& paths);
  Guard lock(const std::string& path) { return lock(std::vector<std::string>{path}); }

 private:
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<std::mutex>> locks_;  // one per file seen; a few hundred at most
};

}  // namespace bv::ini
