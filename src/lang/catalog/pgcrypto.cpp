/*
 * Runs the pgcrypto functions on SQL values. call_pgcrypto is the way in: it settles null
 * arguments, finds the function by name, checks the argument count and hands the list to one
 * handler. Handlers convert their arguments with text_arg, bytes_arg and int_arg, stop at the
 * first error, and wrap the outcome as a text value. Binary results are returned as hex text.
 * Errors travel as values carrying an SQLSTATE.
 */
#include "lang/catalog/pgcrypto.h"

#include <cmath>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "core/kernel/fault.h"
#include "lang/catalog/ascii_case.h"
#include "lang/catalog/digest.h"
#include "lang/catalog/password_hash.h"
#include "lang/catalog/random_bytes.h"
#include "lang/catalog/text_codec.h"
#include "lang/hex.h"

namespace dravino::lang::catalog {

namespace {

enum class Function : uint8_t { Digest, Hmac, GenRandomBytes, Encode, Decode, Crypt, GenSalt };

// Both bounds are inclusive. Handlers index the argument list without checking it, so these
// numbers must cover the positions they read.
struct FunctionSpec {
  std::string_view name;
  Function function;
  size_t min_args;
  size_t max_args;
};

constexpr FunctionSpec kFunctions[] = {
    {"digest", Function::Digest, 2, 2},
    {"hmac", Function::Hmac, 3, 3},
    {"gen_random_bytes", Function::GenRandomBytes, 1, 1},
    {"encode", Function::Encode, 2, 2},
    {"decode", Function::Decode, 2, 2},
    {"crypt", Function::Crypt, 2, 2},
    {"gen_salt", Function::GenSalt, 1, 2},
};

constexpr size_t kMaxRandomBytes = 1024;

// The bare unexpected converts to a LangResult of whatever type the caller returns, so one helper
// serves them all.
std::unexpected<LangError> fail(std::string message, std::string_view sqlstate) {
  return std::unexpected(LangError::sql(std::move(message), sqlstate));
}

// Takes the value by rvalue because its text is moved out; an argument must not be read again
// afterwards. An integer is accepted as its decimal digits, so 42 becomes "42", and other kinds
// fail.
LangResult<std::string> text_arg(RowValue&& value) {
  switch (value.kind()) {
    case RowValue::Kind::Text: return std::move(value).into_text();
    case RowValue::Kind::Int: return int_to_text(value.as_int());
    default: return fail(fmt::format("a text argument is expected, not {}", value.debug()), "42804");
  }
}

// Text, or the bytes that a leading '\x' and well-formed hex stand for;
// malformed hex after '\x' leaves the text as it is, without an error.
LangResult<std::string> bytes_arg(RowValue&& value) {
  auto text = text_arg(std::move(value));
  // The prefix is two characters, a backslash and an x, hence substr(2): \x4142 becomes the two
  // bytes AB. Testing text first lets a conversion error pass on unchanged.
  if (text && text->starts_with("\\x")) {
    if (auto bytes = decode_hex(std::string_view(*text).substr(2))) return std::move(*bytes);
  }
  return text;
}

// Accepts a float only when it is whole: 8.0 gives 8, and 8.5 is refused.
LangResult<int64_t> int_arg(const RowValue& value) {
  if (value.kind() == RowValue::Kind::Int) return value.as_int();
  if (value.kind() == RowValue::Kind::Float) {
    const double f = value.as_float();
    // Infinities and NaN fail here too: their difference is NaN.
    if (f - std::trunc(f) == 0.0) {
      // Converting a double outside the int64 range is undefined, so such values are clamped
      // first: 1e19 gives the largest int64. The bound is 2^63, which a double holds exactly,
      // whereas the largest int64 would round up to it.
      constexpr double kTwo63 = 9223372036854775808.0;
      if (f >= kTwo63) return std::numeric_limits<int64_t>::max();
      if (f <= -kTwo63) return std::numeric_limits<int64_t>::min();
      return static_cast<int64_t>(f);
    }
  }
  return fail(fmt::format("an integer argument is expected, not {}", value.debug()), "42804");
}

LangResult<HashType> hash_arg(const std::string& type) {
  if (auto hash = hash_type_named(type)) return *hash;
  return fail(fmt::format("Cannot use \"{}\": No such hash algorithm", type), "22023");
}

// Takes the whole result, error included, so handlers can pass a fallible call straight in.
LangResult<RowValue> hex_result(LangResult<std::string> bytes) {
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return RowValue::text(hex_lower(*bytes));
}

LangResult<RowValue> text_result(LangResult<std::string> text) {
  if (!text) return std::unexpected(std::move(text.error()));
  return RowValue::text(std::move(*text));
}

LangResult<RowValue> digest_call(std::vector<RowValue>& args) {
  // The order decides which error is reported when several arguments are bad: first the type's
  // kind, then the data's, and an unknown algorithm name last.
  auto type = text_arg(std::move(args[1]));
  if (!type) return std::unexpected(std::move(type.error()));
  auto data = bytes_arg(std::move(args[0]));
  if (!data) return std::unexpected(std::move(data.error()));
  auto hash = hash_arg(*type);
  if (!hash) return std::unexpected(std::move(hash.error()));
  return hex_result(digest_bytes(*hash, *data));
}

LangResult<RowValue> hmac_call(std::vector<RowValue>& args) {
  // Arguments arrive as data, key, type and are converted from last to first, so a wrongly typed
  // key is reported before wrongly typed data.
  auto type = text_arg(std::move(args[2]));
  if (!type) return std::unexpected(std::move(type.error()));
  auto key = bytes_arg(std::move(args[1]));
  if (!key) return std::unexpected(std::move(key.error()));
  auto data = bytes_arg(std::move(args[0]));
  if (!data) return std::unexpected(std::move(data.error()));
  auto hash = hash_arg(*type);
  if (!hash) return std::unexpected(std::move(hash.error()));
  return hex_result(hmac_bytes(*hash, *key, *data));
}

LangResult<RowValue> gen_random_bytes_call(std::vector<RowValue>& args) {
  auto count = int_arg(args[0]);
  if (!count) return std::unexpected(std::move(count.error()));
  // The range is checked while the count is still signed; a negative count cast to size_t would
  // turn into a huge one. Both 1 and 1024 are accepted.
  if (*count < 1 || *count > static_cast<int64_t>(kMaxRandomBytes)) return fail("Length not in range", "39000");
  return hex_result(random_bytes(static_cast<size_t>(*count)));
}

LangResult<RowValue> encode_call(std::vector<RowValue>& args) {
  auto data = bytes_arg(std::move(args[0]));
  if (!data) return std::unexpected(std::move(data.error()));
  auto format = text_arg(std::move(args[1]));
  if (!format) return std::unexpected(std::move(format.error()));
  // Format names match in any ASCII case, and the error for an unknown one quotes the lowered
  // name.
  const std::string name = ascii_lower(*format);
  if (name == "hex") return RowValue::text(hex_lower(*data));
  if (name == "base64") return RowValue::text(encode_base64(*data));
  if (name == "escape") return fail("encode(..., 'escape') is not built; use 'hex' or 'base64'", "0A000");
  return fail(fmt::format("unrecognized encoding: \"{}\"", name), "22023");
}

LangResult<RowValue> decode_call(std::vector<RowValue>& args) {
  // The input is encoded text, so it goes through text_arg: a leading \x is not unwrapped here as
  // it is for encode.
  auto data = text_arg(std::move(args[0]));
  if (!data) return std::unexpected(std::move(data.error()));
  auto format = text_arg(std::move(args[1]));
  if (!format) return std::unexpected(std::move(format.error()));
  const std::string name = ascii_lower(*format);
  if (name == "hex") {
    auto bytes = decode_hex(*data);
    if (!bytes) return fail(fmt::format("invalid hexadecimal digit: \"{}\"", bytes.error()), "22023");
    // The decoded bytes go back out as hex, so for this format the call checks the digits and
    // lowers their case: 4AfF becomes 4aff.
    return RowValue::text(hex_lower(*bytes));
  }
  if (name == "base64") {
    auto bytes = decode_base64(*data);
    if (!bytes) {
      return fail(fmt::format("invalid symbol \"{}\" found while decoding base64 sequence", bytes.error()), "22023");
    }
    // Base64 input also comes back as hex: QUI= decodes to the bytes AB and returns 4142.
    return RowValue::text(hex_lower(*bytes));
  }
  if (name == "escape") return fail("decode(..., 'escape') is not built; use 'hex' or 'base64'", "0A000");
  return fail(fmt::format("unrecognized encoding: \"{}\"", name), "22023");
}

LangResult<RowValue> crypt_call(std::vector<RowValue>& args) {
  // Both arguments are taken as plain text, so a password that begins with \x is hashed as typed
  // and not as the bytes it might spell.
  auto password = text_arg(std::move(args[0]));
  if (!password) return std::unexpected(std::move(password.error()));
  auto salt = text_arg(std::move(args[1]));
  if (!salt) return std::unexpected(std::move(salt.error()));
  return text_result(crypt_password(*password, *salt));
}

LangResult<RowValue> gen_salt_call(std::vector<RowValue>& args) {
  // Left empty when no second argument is given, so gen_salt can tell an omitted count from any
  // given number.
  std::optional<int64_t> rounds;
  if (args.size() == 2) {
    auto given = int_arg(args[1]);
    if (!given) return std::unexpected(std::move(given.error()));
    rounds = *given;
  }
  auto type = text_arg(std::move(args[0]));
  if (!type) return std::unexpected(std::move(type.error()));
  return text_result(gen_salt(*type, rounds));
}

}  // namespace

LangResult<RowValue> call_pgcrypto(std::string_view name, std::vector<RowValue> args) {
  // Nulls are settled before the name and count are looked at, so a call with any null argument
  // returns null even when the function is unknown.
  for (const RowValue& arg : args) {
    if (arg.is_null_or_missing()) return RowValue::null();
  }
  const FunctionSpec* spec = nullptr;
  for (const FunctionSpec& candidate : kFunctions) {
    // The names in the table are distinct, so running on after a match cannot replace it.
    if (eq_ignore_ascii_case(name, candidate.name)) spec = &candidate;
  }
  if (!spec) return fail(fmt::format("function {} does not exist", name), "42883");
  if (args.size() < spec->min_args || args.size() > spec->max_args) {
    return fail(fmt::format("function {} does not take {} argument(s)", name, args.size()), "42883");
  }
  switch (spec->function) {
    case Function::Digest: return digest_call(args);
    case Function::Hmac: return hmac_call(args);
    case Function::GenRandomBytes: return gen_random_bytes_call(args);
    case Function::Encode: return encode_call(args);
    case Function::Decode: return decode_call(args);
    case Function::Crypt: return crypt_call(args);
    case Function::GenSalt: return gen_salt_call(args);
  }
  // Each enumerator returns from its case, so control gets here only if a Function value is added
  // without one.
  kernel::fault("pgcrypto function without a handler");
}

std::string int_to_text(int64_t value) { return fmt::format("{}", value); }

}  // namespace dravino::lang::catalog
