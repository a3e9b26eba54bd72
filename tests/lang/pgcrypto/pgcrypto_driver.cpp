// Writes the cases on which our pgcrypto functions are compared with a
// PostgreSQL server: DIR/cases.sql (one SELECT per case, each through a
// try() function that turns an error into "ERROR <sqlstate>: <message>"),
// DIR/expected.txt (our answer to each case, one line each) and
// DIR/cases.txt (each case's expression on one line, for reports). Random
// results (salts, random bytes) are compared by their shape only.
#include <cstdio>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "lang/pgcrypto/pgcrypto.h"
#include "lang/value/hex.h"
#include "support/pg_cases.h"

namespace pgcrypto_driver {

namespace {

using dravino::lang::LangResult;
using dravino::lang::value::RowValue;
using dravino::lang::pgcrypto::call_pgcrypto;
using dravino::testing::sql_quote;

// try() must produce the same one-line form as Cases::add. Newlines become a backslash and an n,
// SQL NULL becomes the word NULL, and an error becomes its code and message. The raw string keeps
// '\n' as two characters in the SQL.
constexpr std::string_view kPrelude = R"(SET client_min_messages = warning;
CREATE EXTENSION pgcrypto;
CREATE FUNCTION try(q text) RETURNS text LANGUAGE plpgsql AS $f$
DECLARE r text;
BEGIN
  EXECUTE 'SELECT (' || q || ')::text' INTO r;
  RETURN coalesce(replace(r, chr(10), '\n'), 'NULL');
EXCEPTION WHEN OTHERS THEN
  RETURN 'ERROR ' || SQLSTATE || ': ' || SQLERRM;
END $f$;
)";

// Stepping pos by 2 moves past the two characters just written.
std::string one_line(std::string text) {
  for (size_t pos = 0; (pos = text.find('\n', pos)) != std::string::npos; pos += 2) text.replace(pos, 1, "\\n");
  return text;
}

// Collects the cases and supplies their random input. The helpers share one generator with a fixed
// seed, so inputs repeat from run to run, but an added, removed or reordered draw changes the
// inputs of the cases after it.
class Cases {
 public:
  Cases() : rng_(12) {}

  // `sql` is the server's expression; `ours` our answer, shaped by `shape`.
  void add(const std::string& sql, LangResult<RowValue> ours,
           const std::function<std::string(const std::string&)>& shape = {}) {
    // The three branches mirror try(). A result that is neither an error nor text is written as
    // NULL, so a function returning another kind of value would need its own branch. The shape
    // applies to text alone; errors are compared in full.
    std::string line;
    if (!ours) {
      line = "ERROR " + std::string(ours.error().sqlstate()) + ": " + ours.error().text();
    } else if (ours->kind() == RowValue::Kind::Text) {
      line = shape ? shape(ours->as_text()) : ours->as_text();
    } else {
      line = "NULL";
    }
    files_.add(one_line(sql), "SELECT try(" + sql_quote(sql) + ");", one_line(line));
  }

  LangResult<RowValue> call(std::string_view name, std::vector<RowValue> args) {
    return call_pgcrypto(name, std::move(args));
  }

  std::string bytes(size_t n) {
    std::string out(n, '\0');
    for (char& c : out) c = static_cast<char>(rng_() & 0xFF);
    return out;
  }
  // Printable ASCII, quotes and backslashes included.
  std::string ascii(size_t n) {
    std::string out(n, ' ');
    // 95 values from the space on give 0x20 to 0x7E.
    for (char& c : out) c = static_cast<char>(' ' + rng_() % 95);
    return out;
  }
  // The alphabet must not be empty, since its size is the divisor.
  std::string chars(std::string_view alphabet, size_t n) {
    std::string out(n, ' ');
    for (char& c : out) c = alphabet[rng_() % alphabet.size()];
    return out;
  }
  // Gives 0 to n - 1, so n must not be 0.
  size_t below(size_t n) { return rng_() % n; }

  bool write(const std::string& dir) const { return files_.write(dir, kPrelude); }

 private:
  std::mt19937_64 rng_;
  dravino::testing::PgCases files_;
};

RowValue text(std::string s) { return RowValue::text(std::move(s)); }
// Builds PostgreSQL's hex form of a bytea: the bytes of ab become \x6162. The server gets it with
// a cast, while our functions get the same characters as a text value.
std::string hex_literal(std::string_view bytes) { return "\\x" + dravino::lang::value::hex_lower(bytes); }
std::string bytea(std::string_view bytes) { return sql_quote(hex_literal(bytes)) + "::bytea"; }

// The lengths sit around block edges. 55 bytes is the longest message that fits one 64-byte block
// with its padding (55 + 1 + 8), and HMAC hashes a key first once it exceeds the block size, 64 or
// 128 bytes depending on the digest.
void digests(Cases& c) {
  const char* types[] = {"md5", "sha1", "SHA224", "sha256", "Sha384", "sha512"};
  const size_t lengths[] = {0, 1, 55, 64, 129, 1000};
  const size_t keys[] = {0, 64, 65, 128, 129, 200};
  for (const char* type : types) {
    for (size_t n : lengths) {
      const std::string data = c.bytes(n);
      // The server's bytea is turned into bare hex, because that is the form in which our digest
      // is compared.
      c.add("encode(digest(" + bytea(data) + ", " + sql_quote(type) + "), 'hex')",
            c.call("digest", {text(hex_literal(data)), text(type)}));
    }
    const std::string words = c.ascii(c.below(80));
    // A leading \x marks hex-coded bytes in the calls above, so random words that happen to start
    // with it are left out.
    if (!words.starts_with("\\x")) {
      c.add("encode(digest(" + sql_quote(words) + ", " + sql_quote(type) + "), 'hex')",
            c.call("digest", {text(words), text(type)}));
    }
    for (size_t k : keys) {
      // The key is drawn before the data, and swapping the two would change both.
      const std::string key = c.bytes(k), data = c.bytes(c.below(300));
      c.add("encode(hmac(" + bytea(data) + ", " + bytea(key) + ", " + sql_quote(type) + "), 'hex')",
            c.call("hmac", {text(hex_literal(data)), text(hex_literal(key)), text(type)}));
    }
  }
}

void codecs(Cases& c) {
  for (int i = 0; i < 24; ++i) {
    // The first four rounds use lengths 0 to 3, which covers the base64 endings with no, two and
    // one padding signs; later rounds use 0 to 200 bytes.
    const std::string data = c.bytes(i < 4 ? static_cast<size_t>(i) : c.below(201));
    for (const char* format : {"hex", "base64"}) {
      auto encoded = c.call("encode", {text(hex_literal(data)), text(format)});
      c.add("encode(" + bytea(data) + ", " + sql_quote(format) + ")", encoded);
      // A failed encode is already recorded as a case; there is just nothing to decode.
      if (!encoded) continue;
      // Decode what was encoded, hex in upper case for a change.
      std::string input = encoded->as_text();
      // Base64 is case-sensitive, so only hex input can be raised. The string_view makes this a
      // comparison of contents and not of pointers.
      if (i % 2 && format == std::string_view("hex")) {
        for (char& ch : input) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      }
      c.add("encode(decode(" + sql_quote(input) + ", " + sql_quote(format) + "), 'hex')",
            c.call("decode", {text(input), text(format)}));
    }
  }
}

void crypts(Cases& c) {
  constexpr std::string_view kMd5 = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  constexpr std::string_view kBf = "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // Records the case and also returns our answer, so that the caller can feed the hash back in as
  // a salt.
  const auto crypt = [&](const std::string& password, const std::string& salt) {
    auto ours = c.call("crypt", {text(password), text(salt)});
    c.add("crypt(" + sql_quote(password) + ", " + sql_quote(salt) + ")", ours);
    return ours;
  };
  for (int i = 0; i < 45; ++i) {
    // Salt lengths run from 0 to 9, one past the eight bytes that md5-crypt uses.
    std::string salt = "$1$" + c.chars(kMd5, static_cast<size_t>(i % 10));
    // Adds text after a closing $, which must not affect the hash; it falls on salts of length 0
    // and 5.
    if (i % 5 == 0) salt += "$" + c.chars(kMd5, 4);
    const std::string password = c.ascii(i < 3 ? static_cast<size_t>(i) : c.below(101));
    auto hash = crypt(password, salt);
    // Repeats the call as a password check would, with the full hash as the salt.
    if (hash && i % 4 == 0) crypt(password, hash->as_text());
  }
  for (int i = 0; i < 18; ++i) {
    // Costs cycle through 4, 5 and 6. They must stay single digits because the salt below writes
    // the leading 0 itself.
    const std::string cost = std::to_string(4 + i % 3);
    // Canonical salts, and salts whose last character carries stray low bits.
    const std::string salt = "$2a$0" + cost + "$" + c.chars(kBf, 22);
    // The first two passwords have 0 and 72 bytes, the second being the most bcrypt reads; the
    // others go up to 100 and so can pass that limit.
    const std::string password = c.ascii(i < 2 ? static_cast<size_t>(i * 72) : c.below(101));
    auto hash = crypt(password, salt);
    if (hash && i % 6 == 0) crypt(password, hash->as_text());
  }
  // The salt comes from our gen_salt and is written into the SQL, so both sides hash with the same
  // one. It is random, so this case and the md5 one differ between runs.
  auto bf_salt = c.call("gen_salt", {text("bf"), RowValue::integer(4)});
  if (bf_salt) crypt("secret", bf_salt->as_text());
  auto md5_salt = c.call("gen_salt", {text("md5")});
  if (md5_salt) crypt("secret", md5_salt->as_text());
}

void errors_and_shapes(Cases& c) {
  // The prefix of a salt (up to its last '$') and its length.
  const auto salt_shape = [&](const std::string& args, std::vector<RowValue> ours) {
    // The greedy pattern runs to the last $, as rfind does on our side. For a bf salt of cost 4,
    // both give $2a$04$ and 29.
    c.add("(SELECT substring(s from '^.*[$]') || ' ' || length(s) FROM (SELECT gen_salt(" + args + ") s) x)",
          c.call("gen_salt", std::move(ours)), [](const std::string& salt) {
            return salt.substr(0, salt.rfind('$') + 1) + " " + std::to_string(salt.size());
          });
  };
  salt_shape("'bf', 4", {text("bf"), RowValue::integer(4)});
  salt_shape("'BF'", {text("BF")});
  salt_shape("'bf', 14", {text("bf"), RowValue::integer(14)});
  salt_shape("'md5'", {text("md5")});
  // Our bytes arrive as hex, two digits each, so 2048 characters count as 1024 bytes.
  c.add("length(gen_random_bytes(1024))", c.call("gen_random_bytes", {RowValue::integer(1024)}),
        [](const std::string& hex) { return std::to_string(hex.size() / 2); });

  struct ErrorCase {
    std::string sql;
    std::string name;
    std::vector<RowValue> args;
  };
  // These are 22 characters, a full bcrypt salt, so the cases with cost 03 and 32 can fail on the
  // cost alone.
  const std::string bf_chars = "abcdefghijklmnopqrstuv";
  // The SQL and the argument list state the same call twice and must be changed together, or the
  // two sides answer different questions.
  const ErrorCase cases[] = {
      {"gen_random_bytes(0)", "gen_random_bytes", {RowValue::integer(0)}},
      {"gen_random_bytes(1025)", "gen_random_bytes", {RowValue::integer(1025)}},
      {"decode('zz', 'hex')", "decode", {text("zz"), text("hex")}},
      {"decode('0g', 'hex')", "decode", {text("0g"), text("hex")}},
      {"digest('x', 'sha3')", "digest", {text("x"), text("sha3")}},
      {"hmac('x', 'k', 'sha3')", "hmac", {text("x"), text("k"), text("sha3")}},
      {"crypt('x', '$2a$03$" + bf_chars + "')", "crypt", {text("x"), text("$2a$03$" + bf_chars)}},
      {"crypt('x', '$2a$32$" + bf_chars + "')", "crypt", {text("x"), text("$2a$32$" + bf_chars)}},
      {"crypt('x', '$2a$05$abc')", "crypt", {text("x"), text("$2a$05$abc")}},
      {"gen_salt('bf', 3)", "gen_salt", {text("bf"), RowValue::integer(3)}},
      {"gen_salt('bf', 32)", "gen_salt", {text("bf"), RowValue::integer(32)}},
      {"gen_salt('blowfish')", "gen_salt", {text("blowfish")}},
  };
  for (const auto& e : cases) c.add(e.sql, c.call(e.name, e.args));
}

}  // namespace

// Returns 2 for wrong usage, 1 when the output cannot be written and 0 otherwise. A case on which
// we return an error does not fail the run, since that error is itself an expected answer.
int driver_main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: pgcrypto_driver DIR\n";
    return 2;
  }
  Cases cases;
  // The groups draw from the same generator, so their order is part of what fixes the inputs.
  digests(cases);
  codecs(cases);
  crypts(cases);
  errors_and_shapes(cases);
  if (!cases.write(argv[1])) {
    std::cerr << "pgcrypto_driver: cannot write to " << argv[1] << "\n";
    return 1;
  }
  return 0;
}

}  // namespace pgcrypto_driver
