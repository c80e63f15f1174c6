/*
 * Makes and checks bcrypt hashes through the reentrant libcrypt calls, with salt bytes drawn from
 * OpenSSL. The hash string carries its own cost and salt, so checking hashes the candidate again
 * with the stored string as setting and compares both texts.
 */
#include "auth/password.hpp"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>

namespace bv::auth {

Result<std::string> HashPassword(const std::string& password, int cost) {
  // bcrypt reads at most 72 bytes; longer input would be silently cut.
  if (password.size() > 72) return err("bcrypt: password length exceeds 72 bytes");
  unsigned char rnd[16];
  if (RAND_bytes(rnd, sizeof rnd) != 1) return err("bcrypt: no random bytes");
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (!crypt_gensalt_rn("$2b$", (unsigned long)cost, reinterpret_cast<const char*>(rnd), sizeof rnd, setting,
                        sizeof setting))
    return err("bcrypt: cannot make salt");
  auto data = std::make_unique<crypt_data>();  // 32 KiB: not on the stack
  std::memset(data.get(), 0, sizeof(crypt_data));
  const char* out = crypt_r(password.c_str(), setting, data.get());
  // libcrypt can report failure as a string starting with '*' instead of null, so both are tested.
  if (!out || out[0] == '*') return err("bcrypt: hashing failed");
  return std::string(out);
}

bool CheckPassword(const std::string& hash, const std::string& password) {
  if (hash.size() < 60 || hash[0] != '$' || hash[1] != '2' ||
      (hash[2] != 'a' && hash[2] != 'b' && hash[2] != 'y') || hash[3] != '$')
    return false;
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof(crypt_data));
  const char* out = crypt_r(password.c_str(), hash.c_str(), data.get());
  if (!out || out[0] == '*') return false;
  size_t n = std::strlen(out);
  // The length test comes first so that CRYPTO_memcmp, whose time doesn't depend on the contents,
  // stays inside both strings.
  return n == hash.size() && CRYPTO_memcmp(out, hash.data(), n) == 0;
}

}  // namespace bv::auth
