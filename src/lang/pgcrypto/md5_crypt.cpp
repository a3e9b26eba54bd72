/*
 * Builds md5-crypt hashes from many small MD5 digests, and salts from random bytes. The salt is
 * cut out of the setting, a first digest of password, salt and password is mixed into a second,
 * and that one is stirred through the rounds and written out in the format's own byte order. One
 * Md5 object serves all the digests, each as start, add and finish, and its success is tested once
 * before the result is read. The order of every add is part of the format: changing one makes
 * stored hashes stop matching.
 */
#include "lang/pgcrypto/md5_crypt.h"

#include <openssl/evp.h>

#include <memory>

#include "core/unicode/utf8_chars.h"
#include "lang/pgcrypto/digest.h"

namespace dravino::lang::pgcrypto {

namespace {

constexpr std::string_view kCryptAlphabet = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kMagic = "$1$";
constexpr size_t kMaxSalt = 8;
constexpr int kRounds = 1000;
constexpr size_t kMd5Size = 16;

// One MD5 context, restarted for each digest; failures are remembered and
// reported once at the end.
class Md5 {
 public:
  // The algorithm is fetched once, since a single hash needs 1002 digests.
  Md5() : md_(EVP_MD_fetch(nullptr, "MD5", nullptr)), ctx_(EVP_MD_CTX_new()) {
    ok_ = md_ && ctx_;
  }
  // After a failure every later step is skipped, so the buffer of a digest that never finished is
  // not read, and OpenSSL's queue still holds the first reason.
  void start() { ok_ = ok_ && EVP_DigestInit_ex(ctx_.get(), md_.get(), nullptr) == 1; }
  void add(std::string_view bytes) {
    ok_ = ok_ && EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()) == 1;
  }
  void finish(unsigned char (&out)[kMd5Size]) {
    unsigned int size = 0;
    ok_ = ok_ && EVP_DigestFinal_ex(ctx_.get(), out, &size) == 1 && size == kMd5Size;
  }
  bool ok() const { return ok_; }

 private:
  struct FreeMd {
    void operator()(EVP_MD* md) const { EVP_MD_free(md); }
  };
  struct FreeCtx {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
  };
  std::unique_ptr<EVP_MD, FreeMd> md_;
  std::unique_ptr<EVP_MD_CTX, FreeCtx> ctx_;
  bool ok_ = false;
};

// Borrows the buffer, so the view must be used before the next finish overwrites it.
std::string_view view(const unsigned char (&digest)[kMd5Size], size_t size = kMd5Size) {
  return {reinterpret_cast<const char*>(digest), size};
}

// `count` characters of `value`, lowest six bits first.
void put_chars(std::string& out, uint32_t value, int count) {
  // The value 65 with a count of 2 gives "//": its low six bits are 1, and so is what remains
  // after the shift.
  for (int i = 0; i < count; ++i, value >>= 6) out.push_back(kCryptAlphabet[value & 0x3F]);
}

std::string_view salt_of(std::string_view setting) {
  std::string_view salt = setting.substr(kMagic.size());
  // Without a second "$" find answers npos and the whole remainder is the salt.
  salt = salt.substr(0, salt.find('$'));
  if (salt.size() <= kMaxSalt) return salt;
  // Cutting inside a multi-byte character would echo U+FFFD for it, and the
  // hash would no longer reproduce itself when used as its salt.
  size_t cut = kMaxSalt;
  while (cut > kMaxSalt - 3 && (static_cast<unsigned char>(salt[cut]) & 0xC0) == 0x80) --cut;
  return salt.substr(0, cut);
}

}  // namespace

LangResult<std::string> md5_crypt(std::string_view password, std::string_view setting) {
  const std::string_view salt = salt_of(setting);
  Md5 md5;
  unsigned char a[kMd5Size];
  md5.start();
  md5.add(password);
  md5.add(salt);
  md5.add(password);
  md5.finish(a);

  unsigned char b[kMd5Size];
  md5.start();
  md5.add(password);
  md5.add(kMagic);
  md5.add(salt);
  // Adds as many bytes of the first digest as the password has, repeating it as needed: a 20-byte
  // password takes 16 bytes and then 4.
  for (size_t left = password.size(); left > 0; left -= std::min(left, kMd5Size)) {
    md5.add(view(a, std::min(left, kMd5Size)));
  }
  // One byte for each binary digit of the length, lowest first: length 6 (110) adds the password's
  // first byte for the 0, then two NULs. The explicit length of 1 is needed, since a plain "\0"
  // would make an empty view.
  for (size_t bits = password.size(); bits != 0; bits >>= 1) {
    md5.add((bits & 1) ? std::string_view("\0", 1) : password.substr(0, 1));
  }
  md5.finish(b);

  // Each round hashes the previous digest with the password, swapping their places between even
  // and odd rounds. Salt and password are left out in rounds divisible by 3 and 7, so round 0 adds
  // neither.
  for (int i = 0; i < kRounds; ++i) {
    md5.start();
    md5.add(i % 2 ? password : view(b));
    if (i % 3) md5.add(salt);
    if (i % 7) md5.add(password);
    md5.add(i % 2 ? view(b) : password);
    md5.finish(b);
  }
  if (!md5.ok()) return std::unexpected(openssl_error("MD5"));

  std::string out = std::string(kMagic) + unicode::lossy_utf8(salt) + "$";
  // The format's fixed shuffle of the digest bytes. Five groups of four characters and two for
  // byte 11 make the 22.
  constexpr int kGroups[5][3] = {{0, 6, 12}, {1, 7, 13}, {2, 8, 14}, {3, 9, 15}, {4, 10, 5}};
  for (const auto& g : kGroups) put_chars(out, uint32_t{b[g[0]]} << 16 | uint32_t{b[g[1]]} << 8 | b[g[2]], 4);
  put_chars(out, b[11], 2);
  return out;
}

std::string md5_salt(std::string_view random) {
  std::string out(kMagic);
  // 256 is a multiple of 64, so the low six bits of an even random byte choose each character
  // evenly.
  for (unsigned char byte : random) out.push_back(kCryptAlphabet[byte & 0x3F]);
  return out;
}

}  // namespace dravino::lang::pgcrypto
