#pragma once
// Line-preserving INI document: the one INI engine of the server. A document
// keeps every line as read (comments, blank lines, order, letter case,
// repeated keys and sections) and writes back exactly what it did not change.
#include <chrono>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/files.hpp"
#include "core/result.hpp"

namespace bv::ini {

enum class LineKind { Blank, Comment, Section, Key, Other };

// Views point into storage owned by the File; they stay valid for its lifetime.
struct Line {
  LineKind Kind = LineKind::Blank;
  std::string_view Raw;      // as read, without line end, trailing CRs and indentation
  std::string_view Section;  // exact name of the owning section ("" before the first header)
  std::string_view Key;      // lower-case key of a key line
  std::string_view Value;    // value of a key line
  bool Dirty = false;        // value changed through Set
};

struct KeyPair {
  std::string Original;
  std::string Lower;
  std::string Value;
};

struct StagedWrite {
  std::string Stage;
  std::string Final;
};

// Waits between failed write attempts; tests pass one that does not sleep.
using Sleeper = std::function<void(std::chrono::milliseconds)>;
// Receives rendered bytes; a failed status stops the write.
using Writer = std::function<bv::Status(std::string_view)>;

// What every caller passes to WriteFile, Stage and CommitStaged.
inline constexpr int kWriteRetries = 1000;
inline constexpr std::chrono::milliseconds kWriteDelay{1000};
// Lines are read through a buffer of this size, line end included.
inline constexpr size_t kLineBuffer = 65536;

class File {
 public:
  File();
  ~File();
  File(File&&) noexcept;
  File& operator=(File&&) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  std::optional<std::string> Get(std::string_view section, std::string_view key) const;
  bool HasOption(std::string_view section, std::string_view key) const;
  bool SectionExists(std::string_view section) const;
  std::vector<std::string> Sections() const;
  std::vector<std::string> Keys(std::string_view section) const;
  std::vector<KeyPair> KeysWithOriginalCase(std::string_view section) const;
  std::vector<std::string> SectionContentLines(std::string_view section) const;
  std::map<std::string, std::vector<std::string>> DuplicateKeys() const;

  bool Set(std::string_view section, std::string_view key, std::string_view value);
  bv::Status AddSection(std::string_view name);
  bv::Status AddSectionBefore(std::string_view name, std::string_view before);
  bv::Status AddKeyValue(std::string_view section, std::string_view key, std::string_view value);
  bv::Status AddKeyValueAfter(std::string_view section, std::string_view afterKey,
                              std::string_view key, std::string_view value);
  bv::Status AppendBlankLine(std::string_view section);
  bool RemoveSection(std::string_view name);
  bool RemoveKey(std::string_view section, std::string_view key);

  bv::Status WriteTo(const Writer& w) const;
  bv::Status WriteTo(std::ostream& os) const;
  std::string Bytes() const;  // the document as WriteTo renders it

  bv::Status WriteFile(const std::string& path, int retries, std::chrono::milliseconds delay,
                       const Sleeper& sleep = {}) const;
  bv::Result<StagedWrite> Stage(const std::string& path, int retries,
                                std::chrono::milliseconds delay, const Sleeper& sleep = {}) const;

  size_t LineCount() const;
  const Line& LineAt(size_t i) const;

 struct Impl;  // defined with the parser

 private:
  std::unique_ptr<Impl> p_;
  friend bv::Status ParseBytesInto(std::string_view data, File& out);
  friend bv::Result<File> Parse(const std::string& path);
};

bv::Result<File> Parse(const std::string& path);
bv::Result<File> ParseBytes(std::string_view data);
// Like ParseBytes, but leaves the lines parsed before an error in out.
bv::Status ParseBytesInto(std::string_view data, File& out);

// like: the mode and owner to give the file (default: those of the file replaced).
bv::Status SyncWriteFile(const std::string& path, std::string_view bytes, std::optional<files::Owner> like = {});
bv::Status CommitStaged(const std::vector<StagedWrite>& writes, int retries,
                        std::chrono::milliseconds delay, const Sleeper& sleep = {});

}  // namespace bv::ini
