/*
 * Builds a zip archive with libarchive and pushes its bytes to the caller's sink. The constructor
 * opens the archive, add() is called once per file, and finish() comes last. Both return an error
 * when the opening failed.
 */
#include "files/zip_stream.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace bv::files {

// A refusal by the sink is remembered in gone_, so the sink is not called again; -1 makes the
// libarchive call in progress fail.
long long ZipStream::write(archive*, void* self, const void* data, std::size_t n) {
  auto* z = static_cast<ZipStream*>(self);
  if (z->gone_ || !z->sink_(std::string_view(static_cast<const char*>(data), n))) {
    z->gone_ = true;
    return -1;
  }
  return static_cast<long long>(n);
}

ZipStream::ZipStream(Sink sink) : sink_(std::move(sink)), a_(archive_write_new()) {
  archive_write_set_format_zip(a_);
  archive_write_set_options(a_, "zip:compression=deflate");
  // Each write goes out as it comes: no padding to blocks.
  archive_write_set_bytes_per_block(a_, 0);
  open_ = archive_write_open2(a_, this, nullptr, [](archive* a, void* c, const void* d, size_t n) -> la_ssize_t {
    return la_ssize_t(ZipStream::write(a, c, d, n));
  }, nullptr, nullptr) == ARCHIVE_OK;
}

// Freeing an archive that was not closed closes it first, which may still call write(); sink_ is
// alive then, as members are destroyed after this body.
ZipStream::~ZipStream() {
  if (a_) archive_write_free(a_);
}

Status ZipStream::add(const std::string& name, int fd) {
  if (!open_) return err(std::string("zip: ") + archive_error_string(a_));
  struct stat st {};
  if (::fstat(fd, &st) != 0) return err(std::string("stat: ") + std::strerror(errno), errno);
  archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, name.c_str());
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_perm(e, 0644);
  archive_entry_set_size(e, st.st_size);
  archive_entry_set_mtime(e, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  int rc = archive_write_header(a_, e);
  archive_entry_free(e);
  // write() leaves no error text in libarchive, so gone_ supplies the reason when the reader has
  // left.
  if (rc != ARCHIVE_OK) return err(std::string("zip header: ") + (gone_ ? "client gone" : archive_error_string(a_)));
  char buf[1 << 16];
  for (;;) {
    // Reading starts at the descriptor's current offset, and fd stays open for the caller to
    // close.
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) return err(std::string("read: ") + std::strerror(errno), errno);
    if (n == 0) break;
    if (archive_write_data(a_, buf, std::size_t(n)) < 0)
      return err(std::string("zip data: ") + (gone_ ? "client gone" : archive_error_string(a_)));
  }
  if (archive_write_finish_entry(a_) != ARCHIVE_OK)
    return err(std::string("zip entry: ") + (gone_ ? "client gone" : archive_error_string(a_)));
  return {};
}

Status ZipStream::finish() {
  if (!open_) return err("zip: not open");
  if (archive_write_close(a_) != ARCHIVE_OK)
    return err(std::string("zip close: ") + (gone_ ? "client gone" : archive_error_string(a_)));
  return {};
}

}  // namespace bv::files
