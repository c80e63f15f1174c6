#pragma once
// Copies of repository files and folders. Repository folders run to gigabytes,
// so one file is copied inside the kernel: a shared-extent clone where the
// file system offers one, else copy_file_range, else read/write.
#include <string>

#include "core/result.hpp"

namespace bv::release {

// Copies one regular file. The destination is created or truncated with mode
// 0666 before the umask (the source's mode is not carried over) and is never
// followed through a symbolic link. The result is byte-identical.
Status copyFileFast(const std::string& from, const std::string& to);

// Same, with the plain read/write loop only: the fallback, kept callable so
// tests can compare both paths on one file system.
Status copyFilePlain(const std::string& from, const std::string& to);

}  // namespace bv::release

namespace bv::release {

// Copies a file with its permission bits, creating the destination's folders
// (0755). The copy is written under a new name beside the destination and
// renamed over it: a program or library a running process maps is never
// truncated under it. An existing destination's owner is kept when this
// process may set it.
Status copyPreserve(const std::string& from, const std::string& to);

}  // namespace bv::release
