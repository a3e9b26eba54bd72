/*
 * Pins what call_pgcrypto answers for digest, hmac, gen_salt, crypt, gen_random_bytes, encode and
 * decode, error wording and SQLSTATE included. Each table row goes through check_cases to answer,
 * which folds success, null and error into one string, so a row needs just one expected text.
 * Binary results come back as lower-case hex, and binary input goes in as text starting with '\x'.
 * Random output cannot be pinned, so its length, alphabet and freshness are checked instead, and a
 * seeded generator drives the round-trip and garbage tests.
 */
#include "lang/pgcrypto/pgcrypto.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "core/unicode/utf8.h"
#include "lang/value/hex.h"

namespace dravino::lang::pgcrypto {
namespace {

using value::RowValue;
using value::hex_lower;

// The value's kind matters to the tables: F(16.0) and I(16) are equal numbers of different kinds,
// and the error texts print the kind, as in Float(16.5).
RowValue T(std::string text) { return RowValue::text(std::move(text)); }
RowValue I(int64_t value) { return RowValue::integer(value); }
RowValue F(double value) { return RowValue::floating(value); }

// The answer's text, "NULL", or the error's display text.
std::string answer(std::string_view name, std::vector<RowValue> args) {
  // The arguments were taken by value, so moving them here leaves the const table row intact for
  // the failure message in check_cases.
  auto result = call_pgcrypto(name, std::move(args));
  if (!result) return result.error().display();
  // Null is tested before as_text and gets a spelling of its own. A text result holding the word
  // NULL would look the same in a table.
  if (result->kind() == RowValue::Kind::Null) return "NULL";
  return result->as_text();
}

struct Case {
  std::string name;
  std::vector<RowValue> args;
  std::string expected;
};

void check_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    std::string args;
    for (const auto& a : c.args) args += a.debug() + " ";
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch. The debug forms in
    // the message tell apart rows that call the same function.
    EXPECT_EQ(answer(c.name, c.args), c.expected) << c.name << " " << args;
  }
}

// MD5 of the three bytes "abc". It is the expected answer for several spellings of that input, and
// is itself used as input when a digest is hashed again.
constexpr const char* kMd5Abc = "900150983cd24fb0d6963f7d28e17f72";

TEST(Pgcrypto, NullFirstThenNameArityAndArgumentKinds) {
  // A null or missing argument wins even over an unknown name, hence NULL for nosuch(null). Names
  // match in any case but are quoted as written. Conversion does not run left to right: hmac(true,
  // 2.0, 3.0) complains about 3.0, the algorithm, and with a valid algorithm about 2.0, the key.
  // Likewise gen_salt checks its count first, so 4.5 is reported before the float given as type,
  // while 4.0 passes as a whole number.
  check_cases({
      {"digest", {RowValue::null(), T("nosuch")}, "NULL"},
      {"nosuch", {RowValue::null()}, "NULL"},
      {"crypt", {T("x"), RowValue::missing()}, "NULL"},
      {"nosuch", {T("a")}, "function nosuch does not exist (SQLSTATE 42883)"},
      {"hmac", {T("a"), T("b")}, "function hmac does not take 2 argument(s) (SQLSTATE 42883)"},
      {"Gen_Salt", {T("bf"), I(4), I(5)}, "function Gen_Salt does not take 3 argument(s) (SQLSTATE 42883)"},
      {"gen_random_bytes", {}, "function gen_random_bytes does not take 0 argument(s) (SQLSTATE 42883)"},
      {"DIGEST", {T("abc"), T("MD5")}, kMd5Abc},
      {"digest", {T("abc"), T("Sha3")}, "Cannot use \"Sha3\": No such hash algorithm (SQLSTATE 22023)"},
      {"hmac", {T("abc"), T("k"), I(5)}, "Cannot use \"5\": No such hash algorithm (SQLSTATE 22023)"},
      // Arguments convert in a fixed order and the first failure answers.
      {"digest", {F(1.5), T("nosuch")}, "a text argument is expected, not Float(1.5) (SQLSTATE 42804)"},
      {"hmac", {RowValue::boolean(true), F(2.0), F(3.0)},
       "a text argument is expected, not Float(3.0) (SQLSTATE 42804)"},
      {"hmac", {RowValue::boolean(true), F(2.0), T("md5")},
       "a text argument is expected, not Float(2.0) (SQLSTATE 42804)"},
      {"encode", {RowValue::json(JsonValue::array({1})), RowValue::boolean(false)},
       "a text argument is expected, not Json(Array [Number(1)]) (SQLSTATE 42804)"},
      {"gen_salt", {F(1.0), F(4.5)}, "an integer argument is expected, not Float(4.5) (SQLSTATE 42804)"},
      {"gen_salt", {F(1.0), F(4.0)}, "a text argument is expected, not Float(1.0) (SQLSTATE 42804)"},
      {"crypt", {T("pw"), RowValue::id({})},
       "a text argument is expected, not Id(EntityId { collection: CollectionId(0), sequence: 0 }) (SQLSTATE "
       "42804)"},
  });
}

TEST(Pgcrypto, DigestsAndHmacsOfTextAndBytes) {
  // 262 hex digits make 131 bytes of 0xaa. That exceeds the 128-byte block of SHA-512, so HMAC has
  // to hash the key before using it.
  const std::string aa131 = "\\x" + std::string(262, 'a');
  // The '\x' rule decides what gets hashed: '\x616263' is the three bytes "abc", blanks between
  // digits are skipped, and a bare '\x' is zero bytes. '\x616' has an odd digit count, so its five
  // characters are hashed as text. The integer 12 is hashed as the text "12".
  check_cases({
      {"digest", {T("abc"), T("sha1")}, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"digest", {T("abc"), T("sha224")}, "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
      {"digest", {T("abc"), T("SHA256")}, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"digest", {T("abc"), T("sha384")},
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
      {"digest", {T("abc"), T("sha512")},
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423"
       "643ce80e2a9ac94fa54ca49f"},
      // '\x' and hex digits are bytes; anything malformed after '\x' is text.
      {"digest", {T("\\x616263"), T("md5")}, kMd5Abc},
      {"digest", {T("\\x61 62\t63"), T("md5")}, kMd5Abc},
      {"digest", {T("\\x616"), T("md5")}, "e33af1214688b410b8be6ff5f8204b3e"},
      {"digest", {T("\\x"), T("md5")}, "d41d8cd98f00b204e9800998ecf8427e"},
      {"digest", {I(12), T("md5")}, "c20ad4d76fe97759aa27a0c99bff6710"},
      // A result passed on is hex text, hashed as such.
      {"digest", {T(kMd5Abc), T("md5")}, "ec0405c5aef93e771cd80e0db180b88b"},
      {"hmac", {T("what do ya want for nothing?"), T("Jefe"), T("sha256")},
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"hmac", {T("Test Using Larger Than Block-Size Key - Hash Key First"), T(aa131), T("sha512")},
       "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e5295e64f73f6"
       "3f0aec8b915a985d786598"},
      {"hmac", {T("data"), T(""), T("md5")}, "344346cf52ef5785bf80070a43035426"},
  });
}

TEST(Pgcrypto, RandomBytesCountsAndFreshness) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::string range = "Length not in range (SQLSTATE 39000)";
  // Kind is judged before range. 1e300 is a whole number, so it fails as out of range, while 16.5,
  // infinity and NaN fail as non-integers. The text "16" is not converted.
  check_cases({
      {"gen_random_bytes", {I(0)}, range},
      {"gen_random_bytes", {I(1025)}, range},
      {"gen_random_bytes", {I(-1)}, range},
      {"gen_random_bytes", {F(1e300)}, range},
      {"gen_random_bytes", {F(16.5)}, "an integer argument is expected, not Float(16.5) (SQLSTATE 42804)"},
      {"gen_random_bytes", {F(inf)}, "an integer argument is expected, not Float(inf) (SQLSTATE 42804)"},
      {"gen_random_bytes", {F(std::nan(""))}, "an integer argument is expected, not Float(NaN) (SQLSTATE 42804)"},
      {"gen_random_bytes", {T("16")}, "an integer argument is expected, not Text(\"16\") (SQLSTATE 42804)"},
  });
  // 1024 is the largest accepted count, as 1025 is refused above. Two hex digits per byte give
  // 2048 characters.
  EXPECT_EQ(answer("gen_random_bytes", {I(1024)}).size(), 2048u);
  const std::string a = answer("gen_random_bytes", {F(16.0)});
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Both calls ask for 16 bytes, once as a float and once as an integer, so the strings differ by
  // content and not by length. A chance match has odds of 1 in 2^128.
  EXPECT_NE(a, answer("gen_random_bytes", {I(16)}));
}

TEST(Pgcrypto, HexAndBase64Codecs) {
  // 116 digits are 58 bytes, one more than the 57 that fill a 76-character base64 line (57 / 3 * 4
  // = 76). The last byte therefore lands on a second line as "/w==". Exactly 57 bytes give one
  // line with no newline after it.
  const std::string bytes58 = "\\x" + std::string(116, 'f');
  const std::string line76 = std::string(76, '/');
  // Decoded bytes are answered as hex, so base64 "QQ" gives 41. Hex skips white space, U+00A0 and
  // U+3000 included, and quotes a whole character on error; in "abc" the unpaired last digit is
  // the one reported. Base64 ignores what follows complete padding but rejects a stray symbol
  // before it, and a lone "Q" carries six bits, too few for a byte.
  check_cases({
      {"decode", {T("abc"), T("hex")}, "invalid hexadecimal digit: \"c\" (SQLSTATE 22023)"},
      {"decode", {T("zy"), T("hex")}, "invalid hexadecimal digit: \"z\" (SQLSTATE 22023)"},
      {"decode", {T("0g"), T("hex")}, "invalid hexadecimal digit: \"g\" (SQLSTATE 22023)"},
      {"decode", {T("a\xC3\xA9"), T("hex")}, "invalid hexadecimal digit: \"\xC3\xA9\" (SQLSTATE 22023)"},
      {"decode", {T("\xFF" "a"), T("hex")}, "invalid hexadecimal digit: \"\xEF\xBF\xBD\" (SQLSTATE 22023)"},
      {"decode", {T("a b c d"), T("hex")}, "abcd"},
      {"decode", {T("AB\xC2\xA0" "cd\xE3\x80\x80\n"), T("HEX")}, "abcd"},
      {"decode", {T(""), T("hex")}, ""},
      {"decode", {T("QQ"), T("base64")}, "41"},
      {"decode", {T("QQ=="), T("base64")}, "41"},
      {"decode", {T("QQ==!!garbage"), T("base64")}, "41"},
      {"decode", {T("Q"), T("base64")}, ""},
      {"decode", {T("QU\nJD "), T("Base64")}, "414243"},
      {"decode", {T("QQ!"), T("base64")}, "invalid symbol \"!\" found while decoding base64 sequence (SQLSTATE 22023)"},
      {"decode", {T("x"), T("escape")}, "decode(..., 'escape') is not built; use 'hex' or 'base64' (SQLSTATE 0A000)"},
      {"decode", {T("x"), T("Base32")}, "unrecognized encoding: \"base32\" (SQLSTATE 22023)"},
      {"encode", {T("abc"), T("HEX")}, "616263"},
      {"encode", {T("abc"), T("BASE64")}, "YWJj"},
      {"encode", {T("\\x"), T("base64")}, ""},
      {"encode", {T("\\xffff"), T("base64")}, "//8="},
      {"encode", {T("\\x" + std::string(114, 'f')), T("base64")}, line76},
      {"encode", {T(bytes58), T("base64")}, line76 + "\n/w=="},
      {"encode", {T("x"), T("escape")}, "encode(..., 'escape') is not built; use 'hex' or 'base64' (SQLSTATE 0A000)"},
      {"encode", {T("x"), T("UUE")}, "unrecognized encoding: \"uue\" (SQLSTATE 22023)"},
  });
}

// Names a caller gives are quoted with each ill-formed character as U+FFFD:
// every message is UTF-8, whatever the argument held.
TEST(Pgcrypto, MessagesAreUtf8WhateverTheArguments) {
  // A truncated sequence becomes one U+FFFD, not one per byte: "\xE2\x82" is two bytes and yields
  // a single replacement. The function name goes through the same treatment as the arguments.
  check_cases({
      {"digest", {T("x"), T("sha\xFF")}, "Cannot use \"sha\uFFFD\": No such hash algorithm (SQLSTATE 22023)"},
      {"hmac", {T("x"), T("k"), T("\xC3")}, "Cannot use \"\uFFFD\": No such hash algorithm (SQLSTATE 22023)"},
      {"encode", {T("x"), T("hex\x80")}, "unrecognized encoding: \"hex\uFFFD\" (SQLSTATE 22023)"},
      {"decode", {T("00"), T("\xE2\x82")}, "unrecognized encoding: \"\uFFFD\" (SQLSTATE 22023)"},
      {"gen_\xFFsalt", {T("bf")}, "function gen_\uFFFDsalt does not exist (SQLSTATE 42883)"},
  });
}

TEST(Pgcrypto, CodecsRoundTripAndNeverFailOnGarbage) {
  // The fixed seed repeats the same inputs on each run, so a failure can be reproduced.
  std::mt19937_64 rng(7);
  // Steps of 1 to 7 start at the empty string and end between 194 and 200 bytes, which crosses the
  // 57-byte base64 line break several times.
  for (size_t n = 0; n <= 200; n += 1 + rng() % 7) {
    std::string data(n, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    const std::string hex = hex_lower(data);
    for (const char* format : {"hex", "base64"}) {
      // Without the '\x' prefix the digits would be encoded as text. Decode answers in hex for
      // both formats, so the result is compared with hex and not with data.
      const std::string encoded = answer("encode", {T("\\x" + hex), T(format)});
      EXPECT_EQ(answer("decode", {T(encoded), T(format)}), hex) << format << " " << n;
    }
  }
  // Arbitrary bytes, malformed UTF-8 included: an answer or a clean error
  // whose text is UTF-8.
  const std::string pool = "0aF=+/ \n\xC3\xA9\xFF\x80\xE3\x80";
  for (int i = 0; i < 500; ++i) {
    std::string text(rng() % 12, ' ');
    for (char& c : text) c = pool[rng() % pool.size()];
    for (const char* format : {"hex", "base64"}) {
      // Called directly because answer would merge an error with a result, and the check below
      // concerns error texts alone.
      auto result = call_pgcrypto("decode", {T(text), T(format)});
      if (!result) {
        EXPECT_TRUE(unicode::is_utf8(result.error().display()));
      }
    }
  }
}

}  // namespace
}  // namespace dravino::lang::pgcrypto
