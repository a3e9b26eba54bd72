// md5-crypt, the "$1$" password hash: 1000 rounds of MD5 over the password
// and a salt of at most 8 bytes, composed here over OpenSSL's MD5.
#pragma once

#include <string>
#include <string_view>

#include "lang/lang_error.h"

namespace dravino::lang::pgcrypto {

// `setting` begins with "$1$"; the salt is what follows up to the next "$",
// cut to at most 8 bytes and back to its last whole UTF-8 character, so a
// hash used as its own salt gives itself back. Answers "$1$", the salt, "$"
// and 22 characters of the md5-crypt alphabet.
LangResult<std::string> md5_crypt(std::string_view password, std::string_view setting);

// "$1$" and one md5-crypt character per random byte (its low six bits).
std::string md5_salt(std::string_view random);

}  // namespace dravino::lang::pgcrypto
