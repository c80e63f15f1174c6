#pragma once
// The one way into config.json: decoded records cached per version of the
// file, and read-modify-writes serialised so no change is lost.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "topology/config_file.hpp"
#include "topology/record.hpp"

namespace bv::topology {

class ConfigStore {
 public:
  using Snapshot = std::shared_ptr<const Records>;

  explicit ConfigStore(std::string path, WriteOptions retried = {});
  const std::string& path() const { return path_; }

  // The topologies as the file holds them now. The file is decoded again
  // only when its inode, size, modification time or (while that time is
  // recent) its bytes changed. Errors: the
  // read error (code = errno, ENOENT when missing) or code kInvalidConfig.
  Result<Snapshot> load() const;
  // Read for background loops: up to 3 attempts 50 ms and 100 ms apart (none
  // once the file is missing); elements that are not objects are skipped.
  Result<Snapshot> loadPatient() const;

  // Text match over the current file; null when missing. A failed load is returned as such.
  Result<std::optional<Record>> findText(const std::string& id) const;

  enum class Format {
    Api,      // two-space indentation, one attempt (configuration API)
    Retried,  // four-space indentation, retried (environment creation and removal)
  };
  // Read-modify-write of the stored form: the change edits the raw records
  // (every key it does not touch is written back as read). Changes run one
  // at a time; a failing change writes nothing and its error is returned.
  Status update(const std::function<Status(json& list)>& change, Format format = Format::Api);

  // Positions in the stored form, for changes: first typed / text match, or -1.
  static int indexTyped(const json& list, const std::string& id);
  static int indexText(const json& list, const std::string& id);

 private:
  Result<Snapshot> read(bool lenient) const;

  std::string path_;
  WriteOptions retried_;
  std::mutex writeMu_;
  struct Version {
    unsigned long long dev = 0, ino = 0;
    long long size = -1, mtimeNs = -1;
    bool operator==(const Version&) const = default;
  };
  mutable std::mutex cacheMu_;
  mutable Version cachedVersion_;
  mutable std::string cachedBytes_;
  mutable bool settled_ = false;
  mutable Snapshot cached_;
};

}  // namespace bv::topology
