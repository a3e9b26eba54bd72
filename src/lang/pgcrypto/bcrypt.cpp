/*
 * Turns a password and a bcrypt salt text into a bcrypt hash, and raw random bytes into a salt
 * text. The hashing path takes the caller's salt apart, rebuilds it as a `$2b$` setting in
 * canonical form, hands that to libxcrypt and puts the caller's prefix back on the answer.
 * Decoding and encoding share one alphabet and must stay exact inverses, since the result is
 * checked against the rebuilt setting. Callers test the prefix with is_bcrypt_salt before they ask
 * for a hash.
 */
#include "lang/pgcrypto/bcrypt.h"

#include <crypt.h>
#include <openssl/crypto.h>

#include <array>
#include <cerrno>
#include <memory>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "core/kernel/fault.h"

namespace dravino::lang::pgcrypto {

namespace {

// A character's position is its six-bit value. The order differs from both base64 and the
// md5-crypt alphabet, so the tables cannot be shared.
constexpr std::string_view kBcryptAlphabet = "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::array<std::string_view, 4> kPrefixes = {"$2a$", "$2b$", "$2x$", "$2y$"};
constexpr size_t kSaltChars = 22;
constexpr size_t kSaltBytes = 16;
constexpr size_t kMaxKey = 72;
constexpr size_t kHashText = 60;

LangError invalid_salt() { return LangError::sql("invalid salt", "22023"); }

// Decimal digits with one optional leading '+', valued 4 to 31.
std::optional<int> parse_cost(std::string_view text) {
  // One sign only: "+10" gives 10, while "++10" fails at the second sign.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  int cost = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    cost = cost * 10 + (c - '0');
    // Checked at each digit, so a long run of digits cannot overflow the int. Leading zeros pass:
    // "007" gives 7 and "032" is refused.
    if (cost > 31) return std::nullopt;
  }
  if (cost < 4) return std::nullopt;
  return cost;
}

// The first 128 bits of the characters' six-bit values, first character
// highest; the last four bits of the 22nd character are not salt.
std::optional<std::string> decode_salt(std::string_view chars) {
  std::string out;
  uint32_t bits = 0;
  int pending = 0;
  for (char c : chars) {
    const size_t value = kBcryptAlphabet.find(c);
    if (value == std::string_view::npos) return std::nullopt;
    // Twelve bits are enough to keep: at most six are pending when six more arrive.
    bits = (bits << 6 | static_cast<uint32_t>(value)) & 0xFFF;
    pending += 6;
    // Twenty-two characters carry 132 bits, which make 16 bytes and leave four bits pending.
    if (pending >= 8 && out.size() < kSaltBytes) {
      pending -= 8;
      out.push_back(static_cast<char>(bits >> pending & 0xFF));
    }
  }
  return out;
}

// Groups of three bytes, first byte highest, as four characters highest six
// bits first; a last single byte as two characters.
std::string encode_salt(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    uint32_t group = uint32_t{s[i]} << 16;
    if (n > 1) group |= uint32_t{s[i + 1]} << 8;
    if (n > 2) group |= s[i + 2];
    // A group of n bytes gives n + 1 characters, so 16 bytes give five groups of four and a last
    // two, 22 in all. The final character's low four bits are zero.
    for (size_t k = 0; k <= n; ++k) out.push_back(kBcryptAlphabet[group >> (18 - 6 * k) & 0x3F]);
  }
  return out;
}

}  // namespace

LangError bcrypt_cost_refusal(std::string_view function, int64_t cost) {
  return LangError::sql(fmt::format("{}: a bcrypt cost of {} is refused: costs 4 to {} are hashed, since a hash "
                                    "cannot be stopped once begun and each step of cost doubles its time",
                                    function, cost, kMaxBcryptCost),
                        "22023");
}

bool is_bcrypt_salt(std::string_view salt) {
  for (std::string_view prefix : kPrefixes) {
    if (salt.starts_with(prefix)) return true;
  }
  return false;
}

// The salt must hold at least its four-byte prefix, since substr throws past the end;
// crypt_password makes sure of that.
LangResult<std::string> bcrypt_crypt(std::string_view password, std::string_view salt) {
  const std::string_view prefix = salt.substr(0, 4);
  const std::string_view rest = salt.substr(4);
  const size_t dollar = rest.find('$');
  if (dollar == std::string_view::npos) return std::unexpected(invalid_salt());
  const std::optional<int> cost = parse_cost(rest.substr(0, dollar));
  if (!cost) return std::unexpected(invalid_salt());
  if (*cost > kMaxBcryptCost) return std::unexpected(bcrypt_cost_refusal("crypt", *cost));
  const std::string_view chars = rest.substr(dollar + 1);
  // Only a lower limit, because a stored hash has its 31 hash characters after the salt; they are
  // ignored.
  if (chars.size() < kSaltChars) return std::unexpected(invalid_salt());
  const std::optional<std::string> salt_bytes = decode_salt(chars.substr(0, kSaltChars));
  if (!salt_bytes) return std::unexpected(invalid_salt());

  // Cut before the search for NUL, so a NUL after byte 72 does not refuse the password.
  std::string key(password.substr(0, kMaxKey));
  if (key.find('\0') != std::string::npos) {
    return std::unexpected(LangError::sql("crypt: a bcrypt password cannot hold a NUL byte", "22023"));
  }
  // Encoding the decoded bytes again clears the unused bits of the 22nd character: a salt ending
  // in '/' (value 1) continues as one ending in '.' (value 0).
  const std::string setting = fmt::format("$2b${:02}${}", *cost, encode_salt(*salt_bytes));
  // Zeroed, as the facility requires before a first use.
  auto work = std::make_unique<crypt_data>();
  const char* hash = crypt_rn(key.c_str(), setting.c_str(), work.get(), sizeof *work);
  // Read at once, before a later call can change errno.
  const int failure = errno;
  // The hash points into the work area, so it is copied before that is wiped.
  std::string out = hash ? std::string(hash) : std::string();
  OPENSSL_cleanse(work.get(), sizeof *work);
  OPENSSL_cleanse(key.data(), key.size());
  if (!hash) {
    return std::unexpected(
        LangError::sql(fmt::format("crypt: {}", std::generic_category().message(failure)), "22023"));
  }
  kernel::check(out.size() == kHashText && out.starts_with(setting), "bcrypt answers its own setting");
  // All four prefixes are four bytes long, so the swap keeps the length at 60.
  out.replace(0, prefix.size(), prefix);
  return out;
}

// Rounds of 6 give "$2a$06$" and 22 characters, 29 in all, which bcrypt_crypt accepts as a salt.
std::string bcrypt_salt(int64_t rounds, std::string_view salt_bytes) {
  return fmt::format("$2a${:02}${}", rounds, encode_salt(salt_bytes));
}

}  // namespace dravino::lang::pgcrypto
