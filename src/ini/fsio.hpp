#pragma once
// Small POSIX file helpers shared by the INI code. Error texts read like
// "open /path: No such file or directory"; Error::code carries the errno.
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace bv::ini::fsio {

bv::Error SysError(std::string_view op, const std::string& path, int errnum);

bv::Result<std::string> ReadAll(const std::string& path);
// Writes the whole file (created or truncated with mode, before the umask),
// optionally flushing it to stable storage; a failure removes the file
// unless keepOnFailure (when path is the only copy of what it held).
bv::Status WriteWhole(const std::string& path, std::string_view bytes, unsigned mode, bool sync,
                      bool keepOnFailure = false);
// Flushes the folder that holds path; failures are ignored.
void SyncParentDir(const std::string& path);
bool Exists(const std::string& path);
// Copies the bytes of one regular file; the target is created or truncated (0666 before the umask).
bv::Status CopyFile(const std::string& from, const std::string& to);
// Entry names of a folder without "." and "..", sorted.
bv::Result<std::vector<std::string>> SortedNames(const std::string& dir);
// Whether open(2) with these flags succeeds; the descriptor is closed again.
bool Opens(const std::string& path, int flags);
std::string ParentDir(const std::string& path);

}  // namespace bv::ini::fsio
