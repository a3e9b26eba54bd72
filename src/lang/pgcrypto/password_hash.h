// crypt() and gen_salt(): bcrypt and md5-crypt salts and hashes. The DES
// formats, 56-bit schemes, are refused by both.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lang/lang_error.h"

namespace dravino::lang::pgcrypto {

// The hash of `password` in the format that the salt's prefix names: bcrypt
// ($2a$, $2b$, $2x$, $2y$) or md5-crypt ($1$). A stored hash used as the
// salt gives itself back for the right password.
LangResult<std::string> crypt_password(std::string_view password, std::string_view salt);

// A fresh salt of type "bf" (rounds 4 to 31, default 6, those past the
// highest cost crypt hashes refused) or "md5" (rounds ignored), the type in
// any ASCII case.
LangResult<std::string> gen_salt(std::string_view type, std::optional<int64_t> rounds);

}  // namespace dravino::lang::pgcrypto
