/*
 * Encrypts configuration secrets with AES-256-GCM under a key kept in the data directory, and
 * decrypts them again. open loads or creates the key, seal turns plain text into a prefixed base64
 * string, and openValue reverses it. The prefix is what tells sealed values from plain ones, so
 * both forms can stand side by side in the configuration.
 */
#include "topology/secret.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>

#include "core/files.hpp"
#include "core/settings.hpp"

namespace bv::topology {

namespace {
std::string b64(const std::string& in) {
  // Four characters for every started group of three bytes: 28 bytes need 40. EVP_EncodeBlock also
  // writes a closing zero, which lands on the string's own terminator.
  std::string out(4 * ((in.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()), int(in.size()));
  out.resize(size_t(n));
  return out;
}
std::optional<std::string> unb64(const std::string& in) {
  if (in.size() % 4) return std::nullopt;
  std::string out(in.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()), int(in.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as decoded zero bytes, so they are taken off by hand: "QQ=="
  // reports 3 bytes, of which 1 is real.
  size_t pad = 0;
  if (!in.empty() && in.back() == '=') pad++;
  if (in.size() > 1 && in[in.size() - 2] == '=') pad++;
  out.resize(size_t(n) - pad);
  return out;
}
std::mutex gKeyMu;
}  // namespace

bool SecretBox::isSealed(const std::string& v) { return v.rfind(kSecretPrefix, 0) == 0; }

Result<SecretBox> SecretBox::open(const std::string& dataDir) {
  // Held over both the read and the creation, so two threads of this process cannot each generate
  // a key and leave one of them sealing with a key that was overwritten.
  std::lock_guard lk(gKeyMu);
  std::string path = dataDir + "/config_secret.key";
  // The cipher reads exactly 32 bytes from key_, so a key of another length is not used.
  if (auto k = config::readFile(path); k && k->size() == 32) return SecretBox(*k);
  unsigned char key[32];
  if (RAND_bytes(key, sizeof key) != 1) return err("no random bytes for the configuration key");
  std::error_code ec;
  // The error is not examined here; a directory that could not be made shows up as a failed write
  // below.
  std::filesystem::create_directories(dataDir, ec);
  files::ReplaceOptions o;
  o.mode = 0600;
  o.like = files::Owner{0600, unsigned(::geteuid()), unsigned(::getegid())};
  if (auto s = files::replaceFile(path, std::string_view(reinterpret_cast<char*>(key), sizeof key), o); !s)
    return err("write " + path + ": " + s.message());
  return SecretBox(std::string(reinterpret_cast<char*>(key), sizeof key));
}

// The sealed bytes are the 12-byte nonce, the ciphertext and the 16-byte tag, in that order;
// openValue depends on this layout. GCM does not pad, so 5 bytes of text make 33 bytes and 44
// base64 characters after the prefix.
Result<std::string> SecretBox::seal(const std::string& plain) const {
  unsigned char nonce[12];
  RAND_bytes(nonce, sizeof nonce);
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string out(reinterpret_cast<char*>(nonce), sizeof nonce);
  std::string ct(plain.size() + 16, '\0');
  int len = 0, fin = 0;
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key_.data()),
                         nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(ct.data()), &len,
                        reinterpret_cast<const unsigned char*>(plain.data()), int(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(ct.data()) + len, &fin) != 1)
    return err("encrypt secret failed");
  ct.resize(size_t(len + fin));
  unsigned char tag[16];
  // The tag exists only after EVP_EncryptFinal_ex has run.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, tag) != 1) return err("encrypt secret failed");
  out += ct;
  out.append(reinterpret_cast<char*>(tag), 16);
  return std::string(kSecretPrefix) + b64(out);
}

Result<std::string> SecretBox::openValue(const std::string& stored) const {
  // A value without the prefix is returned unchanged, so callers can pass plain and sealed values
  // alike.
  if (!isSealed(stored)) return stored;
  auto raw = unb64(stored.substr(std::strlen(kSecretPrefix)));
  // 28 is nonce plus tag. Exactly 28 bytes is a sealed empty string; fewer would make the length
  // below wrap around.
  if (!raw || raw->size() < 28) return err("sealed secret is damaged");
  const auto* p = reinterpret_cast<const unsigned char*>(raw->data());
  size_t ctLen = raw->size() - 28;
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string plain(ctLen + 16, '\0');
  int len = 0, fin = 0;
  unsigned char tag[16];
  std::memcpy(tag, p + 12 + ctLen, 16);
  // The tag must be set before EVP_DecryptFinal_ex, which checks it. Text is already in plain
  // before that check, so it is returned only once the final step succeeds; a changed value or a
  // different key ends in the error.
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key_.data()),
                         p) != 1 ||
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, p + 12, int(ctLen)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tag) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &fin) != 1)
    return err("sealed secret does not open with this installation's key");
  plain.resize(size_t(len + fin));
  return plain;
}

}  // namespace bv::topology
