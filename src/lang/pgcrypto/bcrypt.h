// bcrypt salts and hashes, the Blowfish work done by libxcrypt. Every bcrypt
// prefix ($2a$, $2b$, $2x$, $2y$) is hashed as $2b$ and answered under the
// caller's prefix, so `$2x$` hashes are not bug-compatible with the old
// sign-extension variant, under which different passwords with bytes above
// 0x7F could share a hash.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lang/lang_error.h"

namespace dravino::lang::pgcrypto {

// The salt begins with "$2a$", "$2b$", "$2x$" or "$2y$".
bool is_bcrypt_salt(std::string_view salt);

// The highest cost hashed. A hash runs inside the facility, where no
// time-out or cancel reaches, and each step of cost doubles its time: cost
// 14 takes about a second, 16 about four, 31 days.
inline constexpr int kMaxBcryptCost = 14;

// "{function}: a bcrypt cost of {cost} is refused: ..." (22023), for a cost
// past kMaxBcryptCost.
LangError bcrypt_cost_refusal(std::string_view function, int64_t cost);

// The 60-character bcrypt text of the password's first 72 bytes. `salt` is
// a prefix, a cost of 4 to 31, "$" and at least 22 salt characters (a full
// stored hash reads as its own salt); anything else is "invalid salt". A
// cost past kMaxBcryptCost is refused, and so is a password holding a NUL
// byte: the facility would stop there.
LangResult<std::string> bcrypt_crypt(std::string_view password, std::string_view salt);

// "$2a$", the rounds as two digits, "$" and the 16 salt bytes as 22
// characters of the bcrypt alphabet. `rounds` lies in 4 to kMaxBcryptCost.
std::string bcrypt_salt(int64_t rounds, std::string_view salt_bytes);

}  // namespace dravino::lang::pgcrypto
