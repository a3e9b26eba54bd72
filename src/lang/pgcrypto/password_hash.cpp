/*
 * Chooses between bcrypt and md5-crypt, by the salt's prefix when hashing and by the type name
 * when making a salt. A salt from gen_salt carries the prefix that crypt_password looks for, so
 * the two work as a pair without a separate format argument. DES is refused on both sides.
 */
#include "lang/pgcrypto/password_hash.h"

#include "lang/names.h"
#include "lang/pgcrypto/bcrypt.h"
#include "lang/pgcrypto/md5_crypt.h"
#include "lang/pgcrypto/random_bytes.h"

namespace dravino::lang::pgcrypto {

namespace {

LangError des_refusal() {
  return LangError::sql(
      "crypt: the DES and extended-DES formats are not built -- they are 56-bit schemes -- so a salt "
      "must be bcrypt (`$2a$`, from gen_salt('bf')) or md5-crypt (`$1$`)",
      "0A000");
}

}  // namespace

LangResult<std::string> crypt_password(std::string_view password, std::string_view salt) {
  if (is_bcrypt_salt(salt)) return bcrypt_crypt(password, salt);
  if (salt.starts_with("$1$")) return md5_crypt(password, salt);
  // Any salt without a known prefix ends here, the empty one included.
  return std::unexpected(des_refusal());
}

LangResult<std::string> gen_salt(std::string_view type, std::optional<int64_t> rounds) {
  const std::string name = ascii_lower(type);
  if (name == "bf") {
    const int64_t cost = rounds.value_or(6);
    // Two different refusals: 3 or 32 is no bcrypt cost at all, while 15 to 31 are valid costs
    // that crypt would not hash and are refused next.
    if (cost < 4 || cost > 31) {
      return std::unexpected(LangError::sql("gen_salt: Incorrect number of rounds", "22023"));
    }
    if (cost > kMaxBcryptCost) return std::unexpected(bcrypt_cost_refusal("gen_salt", cost));
    auto bytes = random_bytes(16);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return bcrypt_salt(cost, *bytes);
  }
  if (name == "md5") {
    // Eight bytes give eight characters, the longest salt md5_crypt uses.
    auto bytes = random_bytes(8);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return md5_salt(*bytes);
  }
  if (name == "des" || name == "xdes") return std::unexpected(des_refusal());
  return std::unexpected(LangError::sql("gen_salt: Unknown salt algorithm", "22023"));
}

}  // namespace dravino::lang::pgcrypto
