// The six message digests of digest() and hmac(), and HMAC (RFC 2104) over
// them, computed by OpenSSL. Results are raw bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lang/lang_error.h"

namespace dravino::lang::pgcrypto {

enum class HashType : uint8_t { Md5, Sha1, Sha224, Sha256, Sha384, Sha512 };

// "md5", "sha1", "sha224", "sha256", "sha384" or "sha512", in any ASCII case.
std::optional<HashType> hash_type_named(std::string_view name);

LangResult<std::string> digest_bytes(HashType type, std::string_view data);

// A key of any length: one longer than the digest's block is hashed first.
LangResult<std::string> hmac_bytes(HashType type, std::string_view key, std::string_view data);

// An OpenSSL failure (a digest a restricted build does not provide, memory)
// as an engine error that names the operation and OpenSSL's reason.
LangError openssl_error(std::string_view operation);

}  // namespace dravino::lang::pgcrypto
