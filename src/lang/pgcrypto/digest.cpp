/*
 * Computes digests and HMACs through OpenSSL's one-shot calls. A SQL name is looked up in a table
 * whose row number becomes the HashType, and the same row later gives OpenSSL's name for the
 * algorithm. Failures pass through openssl_error, which also empties the thread's OpenSSL error
 * queue.
 */
#include "lang/pgcrypto/digest.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <fmt/format.h>

#include "lang/names.h"

namespace dravino::lang::pgcrypto {

namespace {

struct HashName {
  std::string_view sql;
  const char* openssl;
};

// Rows stand in the order of the HashType enumerators, because both lookups cast between row
// number and enumerator. A new digest must be added at the same place in both.
constexpr HashName kHashes[] = {
    {"md5", "MD5"},       {"sha1", "SHA1"},     {"sha224", "SHA224"},
    {"sha256", "SHA256"}, {"sha384", "SHA384"}, {"sha512", "SHA512"},
};

const char* openssl_name(HashType type) { return kHashes[static_cast<size_t>(type)].openssl; }

}  // namespace

std::optional<HashType> hash_type_named(std::string_view name) {
  for (size_t i = 0; i < std::size(kHashes); ++i) {
    if (eq_ignore_ascii_case(name, kHashes[i].sql)) return static_cast<HashType>(i);
  }
  return std::nullopt;
}

LangResult<std::string> digest_bytes(HashType type, std::string_view data) {
  // EVP_MAX_MD_SIZE holds the largest digest OpenSSL has; the call reports the length really
  // written, such as 32 for SHA-256.
  unsigned char out[EVP_MAX_MD_SIZE];
  size_t size = 0;
  if (EVP_Q_digest(nullptr, openssl_name(type), nullptr, data.data(), data.size(), out, &size) != 1) {
    return std::unexpected(openssl_error(openssl_name(type)));
  }
  return std::string(reinterpret_cast<const char*>(out), size);
}

LangResult<std::string> hmac_bytes(HashType type, std::string_view key, std::string_view data) {
  // An empty key still needs a real address: a null one means "no key".
  static constexpr unsigned char kNoKey = 0;
  const void* key_data = key.empty() ? static_cast<const void*>(&kNoKey) : key.data();
  unsigned char out[EVP_MAX_MD_SIZE];
  size_t size = 0;
  if (EVP_Q_mac(nullptr, "HMAC", nullptr, openssl_name(type), nullptr, key_data, key.size(),
                reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, sizeof out,
                &size) == nullptr) {
    // Named after the digest too, as in "HMAC-SHA256".
    return std::unexpected(openssl_error(fmt::format("HMAC-{}", openssl_name(type))));
  }
  return std::string(reinterpret_cast<const char*>(out), size);
}

LangError openssl_error(std::string_view operation) {
  // Stays as it is when OpenSSL failed without queueing a reason.
  char reason[256] = "unknown error";
  if (unsigned long code = ERR_get_error(); code != 0) ERR_error_string_n(code, reason, sizeof reason);
  // ERR_get_error took only the oldest entry; the rest are dropped so that a later failure does
  // not report them as its own.
  ERR_clear_error();
  return LangError::engine(fmt::format("OpenSSL {} failed: {}", operation, reason));
}

}  // namespace dravino::lang::pgcrypto
