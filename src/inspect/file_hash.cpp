/*
 * Hashes a file through OpenSSL in 64 KiB blocks and returns the leading digest bytes as
 * hexadecimal text; the two public functions differ only in algorithm and length.
 */
#include "inspect/file_hash.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace bv::inspect {

namespace {

Result<std::string> digestFile(const std::string& path, const EVP_MD* md, size_t keep) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err("open " + path + ": " + std::strerror(errno), errno);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // ctx frees itself but fd does not, so every return from here on has to close it first.
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) {
    ::close(fd);
    return err("digest unavailable");
  }
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may overwrite errno, so the value is saved before it.
      int e = errno;
      ::close(fd);
      return err("read " + path + ": " + std::strerror(e), e);
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf, size_t(n));
  }
  ::close(fd);
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(ctx.get(), out, &len);
  // keep is an upper limit: 8 cuts a 32-byte digest to 16 digits, while EVP_MAX_MD_SIZE leaves it
  // whole.
  if (keep < len) len = unsigned(keep);
  static const char* hex = "0123456789abcdef";
  std::string text;
  for (unsigned i = 0; i < len; ++i) {
    text += hex[out[i] >> 4];
    text += hex[out[i] & 15];
  }
  return text;
}

}  // namespace

Result<std::string> hashFile(const std::string& path) { return digestFile(path, EVP_sha256(), EVP_MAX_MD_SIZE); }

Result<std::string> fileHash8(const std::string& path) { return digestFile(path, EVP_blake2s256(), 8); }

}  // namespace bv::inspect
