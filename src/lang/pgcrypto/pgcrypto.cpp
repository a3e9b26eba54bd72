/*
 * Carries out SQL calls of the pgcrypto functions. A call is looked up by name in one table, which
 * sets its argument count, the kind of each argument and the order of conversion; the converted
 * values then go to a handler that calls the digest, password, random or codec code. Values of
 * type bytes leave as lowercase hex text, and answers_bytes and takes_bytes tell from the same
 * table which results and arguments are bytes. Handlers can rely on arguments that are present,
 * not null and of the right kind.
 */
#include "lang/pgcrypto/pgcrypto.h"

#include <array>
#include <cmath>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "core/kernel/fault.h"
#include "core/unicode/utf8_chars.h"
#include "lang/names.h"
#include "lang/pgcrypto/digest.h"
#include "lang/pgcrypto/password_hash.h"
#include "lang/pgcrypto/random_bytes.h"
#include "lang/pgcrypto/text_codec.h"
#include "lang/value/hex.h"

namespace dravino::lang::pgcrypto {

using unicode::lossy_utf8;
using value::RowValue;
using value::hex_lower;

namespace {

enum class Function : uint8_t { Digest, Hmac, GenRandomBytes, Encode, Decode, Crypt, GenSalt };

enum class ArgKind : uint8_t { Text, Bytes, Integer };

constexpr size_t kMaxArgs = 3;

// One row of the function table. The order of conversion matters when several arguments are bad,
// since it decides which error is reported.
struct FunctionSpec {
  std::string_view name;
  Function function;
  size_t min_args;
  size_t max_args;
  std::array<ArgKind, kMaxArgs> kinds;  // by SQL position
  bool last_first;                      // the conversion order
  bool answers_bytes;
};

using enum ArgKind;
// Kinds a row does not list default to Text, the first enumerator; they are never read, because
// the argument count is checked first. A new function needs a row here and a case in
// call_pgcrypto.
constexpr FunctionSpec kFunctions[] = {
    {"digest", Function::Digest, 2, 2, {Bytes, Text}, true, true},
    {"hmac", Function::Hmac, 3, 3, {Bytes, Bytes, Text}, true, true},
    {"gen_random_bytes", Function::GenRandomBytes, 1, 1, {Integer}, false, true},
    {"encode", Function::Encode, 2, 2, {Bytes, Text}, false, false},
    {"decode", Function::Decode, 2, 2, {Text, Text}, false, true},
    {"crypt", Function::Crypt, 2, 2, {Text, Text}, false, false},
    {"gen_salt", Function::GenSalt, 1, 2, {Text, Integer}, true, false},
};

const FunctionSpec* function_named(std::string_view name) {
  for (const FunctionSpec& candidate : kFunctions) {
    if (eq_ignore_ascii_case(name, candidate.name)) return &candidate;
  }
  return nullptr;
}

// One converted argument: `text` for the text and bytes kinds (bytes held
// in a string), `integer` for the integer kind.
struct Arg {
  std::string text;
  int64_t integer = 0;
};

constexpr size_t kMaxRandomBytes = 1024;

// Returns the bare unexpected, so that it converts to a LangResult of any value type.
std::unexpected<LangError> fail(std::string message, std::string_view sqlstate) {
  return std::unexpected(LangError::sql(std::move(message), sqlstate));
}

// Integers are accepted as their decimal text, so 12 becomes "12"; other kinds that are not text
// are a type error.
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
  // Text `\x4142` becomes the two bytes "AB", while `\xzz` stays as its four characters.
  auto text = text_arg(std::move(value));
  if (text && text->starts_with("\\x")) {
    if (auto bytes = decode_hex(std::string_view(*text).substr(2))) return std::move(*bytes);
  }
  return text;
}

// Accepts whole floats as well: 3.0 gives 3 and 3.5 is refused. Whole values out of range are
// clamped to the nearest int64.
LangResult<int64_t> int_arg(const RowValue& value) {
  if (value.kind() == RowValue::Kind::Int) return value.as_int();
  if (value.kind() == RowValue::Kind::Float) {
    const double f = value.as_float();
    // Infinities and NaN fail here too: their difference is NaN.
    if (f - std::trunc(f) == 0.0) {
      // Two to the 63rd is exact as a double while the largest int64 is not, so the limits are
      // compared with it. Casting a value outside the range would be undefined behaviour.
      constexpr double kTwo63 = 9223372036854775808.0;
      if (f >= kTwo63) return std::numeric_limits<int64_t>::max();
      if (f <= -kTwo63) return std::numeric_limits<int64_t>::min();
      return static_cast<int64_t>(f);
    }
  }
  return fail(fmt::format("an integer argument is expected, not {}", value.debug()), "42804");
}

// Converts the given arguments in the function's order; the first failure
// answers.
LangResult<std::array<Arg, kMaxArgs>> convert_args(const FunctionSpec& spec, std::vector<RowValue>& args) {
  std::array<Arg, kMaxArgs> out;
  for (size_t i = 0; i < args.size(); ++i) {
    // Only the order of the work is reversed: hmac converts positions 2, 1, 0, yet each result is
    // stored at its own SQL position.
    const size_t pos = spec.last_first ? args.size() - 1 - i : i;
    if (spec.kinds[pos] == Integer) {
      auto value = int_arg(args[pos]);
      if (!value) return std::unexpected(std::move(value.error()));
      out[pos].integer = *value;
    } else {
      auto value = spec.kinds[pos] == Bytes ? bytes_arg(std::move(args[pos])) : text_arg(std::move(args[pos]));
      if (!value) return std::unexpected(std::move(value.error()));
      out[pos].text = std::move(*value);
    }
  }
  return out;
}

LangResult<HashType> hash_arg(const std::string& type) {
  if (auto hash = hash_type_named(type)) return *hash;
  return fail(fmt::format("Cannot use \"{}\": No such hash algorithm", lossy_utf8(type)), "22023");
}

// The hex has no leading '\x', so bytes_arg would read such a result as its characters and not
// decode it.
LangResult<RowValue> hex_result(LangResult<std::string> bytes) {
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return RowValue::text(hex_lower(*bytes));
}

LangResult<RowValue> text_result(LangResult<std::string> text) {
  if (!text) return std::unexpected(std::move(text.error()));
  return RowValue::text(std::move(*text));
}

// The algorithm is resolved before any hashing, so an unknown name is reported by hash_arg and
// OpenSSL is not called.
LangResult<RowValue> digest_call(const std::string& data, const std::string& type) {
  auto hash = hash_arg(type);
  if (!hash) return std::unexpected(std::move(hash.error()));
  return hex_result(digest_bytes(*hash, data));
}

LangResult<RowValue> hmac_call(const std::string& data, const std::string& key, const std::string& type) {
  auto hash = hash_arg(type);
  if (!hash) return std::unexpected(std::move(hash.error()));
  return hex_result(hmac_bytes(*hash, key, data));
}

LangResult<RowValue> gen_random_bytes_call(int64_t count) {
  // Compared while still signed; a negative count cast to size_t would become a huge length.
  if (count < 1 || count > static_cast<int64_t>(kMaxRandomBytes)) return fail("Length not in range", "39000");
  return hex_result(random_bytes(static_cast<size_t>(count)));
}

LangResult<RowValue> encode_call(const std::string& data, const std::string& format) {
  const std::string name = ascii_lower(format);
  if (name == "hex") return RowValue::text(hex_lower(data));
  if (name == "base64") return RowValue::text(encode_base64(data));
  if (name == "escape") return fail("encode(..., 'escape') is not built; use 'hex' or 'base64'", "0A000");
  return fail(fmt::format("unrecognized encoding: \"{}\"", lossy_utf8(name)), "22023");
}

// Decoded bytes are answered as hex whatever the input format: `QUI=` in base64 stands for "AB"
// and gives "4142".
LangResult<RowValue> decode_call(const std::string& data, const std::string& format) {
  const std::string name = ascii_lower(format);
  if (name == "hex") {
    auto bytes = decode_hex(data);
    if (!bytes) return fail(fmt::format("invalid hexadecimal digit: \"{}\"", bytes.error()), "22023");
    return RowValue::text(hex_lower(*bytes));
  }
  if (name == "base64") {
    auto bytes = decode_base64(data);
    if (!bytes) {
      return fail(fmt::format("invalid symbol \"{}\" found while decoding base64 sequence", bytes.error()), "22023");
    }
    return RowValue::text(hex_lower(*bytes));
  }
  if (name == "escape") return fail("decode(..., 'escape') is not built; use 'hex' or 'base64'", "0A000");
  return fail(fmt::format("unrecognized encoding: \"{}\"", lossy_utf8(name)), "22023");
}

}  // namespace

// Checks run from the outside in: nulls, name, argument count, then conversion. A null argument
// therefore answers NULL even when the name is unknown or the count is wrong.
LangResult<RowValue> call_pgcrypto(std::string_view name, std::vector<RowValue> args) {
  for (const RowValue& arg : args) {
    if (arg.is_null_or_missing()) return RowValue::null();
  }
  const FunctionSpec* spec = function_named(name);
  if (!spec) return fail(fmt::format("function {} does not exist", lossy_utf8(name)), "42883");
  if (args.size() < spec->min_args || args.size() > spec->max_args) {
    // The name matched a table entry here, so it is plain ASCII and needs no lossy_utf8, unlike
    // the unknown name above.
    return fail(fmt::format("function {} does not take {} argument(s)", name, args.size()), "42883");
  }
  auto converted = convert_args(*spec, args);
  if (!converted) return std::unexpected(std::move(converted.error()));
  const auto& a = *converted;
  switch (spec->function) {
    case Function::Digest: return digest_call(a[0].text, a[1].text);
    case Function::Hmac: return hmac_call(a[0].text, a[1].text, a[2].text);
    case Function::GenRandomBytes: return gen_random_bytes_call(a[0].integer);
    case Function::Encode: return encode_call(a[0].text, a[1].text);
    case Function::Decode: return decode_call(a[0].text, a[1].text);
    case Function::Crypt: return text_result(crypt_password(a[0].text, a[1].text));
    case Function::GenSalt:
      // Moving the arguments out left the vector's size unchanged, so it still tells whether
      // rounds were given; a missing count must stay empty for gen_salt to use its default.
      return text_result(gen_salt(a[0].text, args.size() == 2 ? std::optional(a[1].integer) : std::nullopt));
  }
  kernel::fault("pgcrypto function without a handler");
}

// An unknown name answers false and raises no error.
bool answers_bytes(std::string_view name) {
  const FunctionSpec* spec = function_named(name);
  return spec && spec->answers_bytes;
}

// Positions count from zero: for hmac, 0 and 1 are bytes and 2 is not. The limit is tested before
// the array is indexed.
bool takes_bytes(std::string_view name, size_t position) {
  const FunctionSpec* spec = function_named(name);
  return spec && position < spec->max_args && spec->kinds[position] == Bytes;
}

std::string int_to_text(int64_t value) { return fmt::format("{}", value); }

}  // namespace dravino::lang::pgcrypto
