/*
 * Checks password hashing through crypt_password and salt making through gen_salt, with a final
 * randomized run through call_pgcrypto. Two small helpers fold a result into one string, either
 * the value or the error's display text, so a test compares successes and failures in the same
 * way. The cases cover fixed hashes, the reuse of a stored hash as a salt, the boundary between
 * malformed and refused salts, the cost limit, and how many bytes of password and salt count.
 */
#include "lang/pgcrypto/password_hash.h"

#include <gtest/gtest.h>

#include <crypt.h>
#include <fmt/format.h>

#include <memory>

#include <random>

#include "lang/pgcrypto/pgcrypto.h"

namespace dravino::lang::pgcrypto {
namespace {

using value::RowValue;

// The hash, or the error's display text.
std::string hash(std::string_view password, std::string_view salt) {
  auto result = crypt_password(password, salt);
  return result ? *result : result.error().display();
}

// Leaving rounds empty asks gen_salt for its own default, which the shape test below shows to be
// cost 6 for bf.
std::string salt(std::string_view type, std::optional<int64_t> rounds = std::nullopt) {
  auto result = gen_salt(type, rounds);
  return result ? *result : result.error().display();
}

// 22 characters of 6 bits hold 132 bits, but a bcrypt salt has 128, so the last character
// contributes just its top two bits.
constexpr std::string_view kBfSalt = "$2a$04$abcdefghijklmnopqrstuu";

// The function name is a parameter because crypt and gen_salt refuse the same costs with the same
// wording.
std::string cost_refusal(std::string_view function, int cost) {
  return fmt::format("{}: a bcrypt cost of {} is refused: costs 4 to 14 are hashed, since a hash cannot be stopped "
                     "once begun and each step of cost doubles its time (SQLSTATE 22023)",
                     function, cost);
}
const std::string kInvalidSalt = "invalid salt (SQLSTATE 22023)";
const std::string kDesRefusal =
    "crypt: the DES and extended-DES formats are not built -- they are 56-bit schemes -- so a salt must be "
    "bcrypt (`$2a$`, from gen_salt('bf')) or md5-crypt (`$1$`) (SQLSTATE 0A000)";

// The expected text also shows how a salt is normalized. Costs written +4 and 0004 come back as
// 04, and a final v comes back as u, since the two differ in low bits that the salt does not use.
// An md5 salt is cut at eight bytes, so saltsaltEXTRA$xyz gives the hash of saltsalt.
TEST(Crypt, KnownHashes) {
  struct Case {
    std::string password, salt, expected;
  } cases[] = {
      {"password", "$1$saltsalt", "$1$saltsalt$qjXMvbEw8oaL.CzflDtaK/"},
      {"password", "$1$saltsaltEXTRA$xyz", "$1$saltsalt$qjXMvbEw8oaL.CzflDtaK/"},
      {"", "$1$", "$1$$qRPK7m23GJusamGpoGLby/"},
      {"password", std::string(kBfSalt), "$2a$04$abcdefghijklmnopqrstuughE8Ev8uGFaUgY2cNEySvxngrb/Jzdm"},
      {"password", "$2a$+4$abcdefghijklmnopqrstuu", "$2a$04$abcdefghijklmnopqrstuughE8Ev8uGFaUgY2cNEySvxngrb/Jzdm"},
      {"password", "$2a$0004$abcdefghijklmnopqrstuv", "$2a$04$abcdefghijklmnopqrstuughE8Ev8uGFaUgY2cNEySvxngrb/Jzdm"},
      {std::string(72, 'p'), std::string(kBfSalt), "$2a$04$abcdefghijklmnopqrstuuNt.0ah97gHY3F7JC1Z6EXmQc0bQBhIO"},
  };
  for (const auto& c : cases) EXPECT_EQ(hash(c.password, c.salt), c.expected) << c.salt;
}

// A login check hashes the typed password with the stored hash as the salt and compares the two.
// That works only if the salt part echoed in a hash reads back to the same salt, even where the
// first salt was cut or normalized.
TEST(Crypt, StoredHashIsItsOwnSalt) {
  const std::string salts[] = {
      std::string(kBfSalt), "$2b$05$0123456789ABCDEFGHIJKO", "$2y$04$//////////////////////",
      "$1$", "$1$a", "$1$abcdefgh", "$1$abcdefghij", "$1$a\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4", salt("md5"), salt("bf", 4),
  };
  for (const auto& s : salts) {
    const std::string stored = hash("correct horse", s);
    EXPECT_EQ(hash("correct horse", stored), stored) << s;
    // The wrong password differs in its last letter alone.
    EXPECT_NE(hash("correct horsf", stored), stored) << s;
  }
}

TEST(Crypt, SaltErrors) {
  const std::string chars = "abcdefghijklmnopqrstuu";
  // These begin with a known bcrypt prefix, so they are judged as bcrypt salts and fail on the
  // cost, the missing separator, the length or the alphabet. The last one has 22 bytes, as it
  // should, but ä is outside the alphabet.
  const std::string invalid[] = {
      "$2a$03$" + chars, "$2a$32$" + chars, "$2a$99999999999$" + chars, "$2a$$" + chars, "$2a$+$" + chars,
      "$2a$-4$" + chars, "$2a$ 4$" + chars, "$2a$++4$" + chars, "$2a$04", "$2a$04" + chars, "$2x$04$" + chars.substr(1),
      "$2a$04$abcdefghijklmnopqrstu!", "$2a$04$abcdefghijk=mnopqrstuu", "$2a$04$abcdefghijklmnopqrst\xC3\xA4",
  };
  for (const auto& s : invalid) EXPECT_EQ(hash("pw", s), kInvalidSalt) << s;
  // No supported prefix matches here. $2a and $1 lack their closing $, so they count as another
  // format and not as broken bcrypt or md5 salts.
  const std::string refused[] = {"ab", "", "$", "$1", "$2a", "$2$04$" + chars, "$2c$04$" + chars, "_J9..abcd",
                                 "$5$rounds=1000$salt", "$6$salt", "1$abc"};
  for (const auto& s : refused) EXPECT_EQ(hash("pw", s), kDesRefusal) << s;
}

// A bcrypt hash cannot be stopped once begun and doubles its time with each
// step of cost (cost 31 runs for days), so the costs past 14 are refused
// before any work, whatever the prefix.
TEST(Crypt, CostsPastFourteenAreRefused) {
  const std::string chars = "abcdefghijklmnopqrstuu";
  for (const std::string prefix : {"$2a$", "$2b$", "$2y$"}) {
    EXPECT_EQ(hash("x", prefix + "31$" + chars), cost_refusal("crypt", 31)) << prefix;
    EXPECT_EQ(hash("x", prefix + "15$" + chars), cost_refusal("crypt", 15)) << prefix;
    // The cost is parsed before it is reported, so +0015 appears in the message as 15.
    EXPECT_EQ(hash("x", prefix + "+0015$" + chars), cost_refusal("crypt", 15)) << prefix;
  }
}

// The password needs bytes above 0x7F: the old variant sign-extends them, and for plain ASCII both
// variants give the same hash, which would make the last check fail.
TEST(Crypt, EveryBcryptPrefixHashesAsTheFixedVariant) {
  const std::string password = "p\xC3\xA4sswo\xCC\x88rd\xFF";
  const std::string reference = hash(password, "$2b$04$abcdefghijklmnopqrstuu");
  // 60 is 7 for prefix and cost, 22 for salt and 31 for digest. The assert stops the test before
  // substr(4) could throw on a short string.
  ASSERT_EQ(reference.size(), 60u);
  for (std::string_view prefix : {"$2a$", "$2x$", "$2y$"}) {
    const std::string h = hash(password, std::string(prefix) + "04$abcdefghijklmnopqrstuu");
    EXPECT_EQ(h.substr(0, 4), prefix);
    EXPECT_EQ(h.substr(4), reference.substr(4));
  }
  // The old variant, which the facility computes for `$2x$`, differs here.
  auto work = std::make_unique<crypt_data>();
  // crypt_rn writes its answer into the buffer passed in, so work must outlive legacy. It returns
  // null on failure, which the assert catches before a string is built from it.
  const char* legacy = crypt_rn(password.c_str(), "$2x$04$abcdefghijklmnopqrstuu", work.get(), sizeof *work);
  ASSERT_NE(legacy, nullptr);
  EXPECT_NE(std::string(legacy).substr(4), reference.substr(4));
}

TEST(Crypt, PasswordLengthsAndBytes) {
  const std::string p100(100, 'q'), p72(72, 'q');
  // Bcrypt reads the first 72 bytes of a password, so 100 and 72 equal letters hash alike;
  // md5-crypt tells them apart.
  EXPECT_EQ(hash(p100, kBfSalt), hash(p72, kBfSalt));
  EXPECT_NE(hash(p100, "$1$salt"), hash(p72, "$1$salt"));
  const std::string big(64 * 1024, 'z');
  EXPECT_EQ(hash(big, kBfSalt).size(), 60u);
  // The sum is $1$, the salt, the closing $ and the 22-character digest, 30 in total.
  EXPECT_EQ(hash(big, "$1$salt").size(), 3 + 4 + 1 + 22u);
  // md5-crypt counts every byte; bcrypt would stop at a NUL, so it refuses one.
  const std::string with_nul("ab\0cd", 5);
  EXPECT_NE(hash(with_nul, "$1$salt"), hash("ab", "$1$salt"));
  EXPECT_EQ(hash(with_nul, kBfSalt), "crypt: a bcrypt password cannot hold a NUL byte (SQLSTATE 22023)");
}

// A character that would cross the eighth byte is dropped whole. With a and four ä of two bytes
// each, three ä reach byte 7 and the fourth would end at 9, so it goes. Two € take 6 bytes and a
// third would need 9.
TEST(Crypt, Md5SaltIsCutToWholeCharactersOfAtMostEightBytes) {
  struct Case {
    std::string salt, echoed;
  } cases[] = {
      {"$1$abcdefghijk", "$1$abcdefgh$"},
      {"$1$a\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4", "$1$a\xC3\xA4\xC3\xA4\xC3\xA4$"},
      {"$1$\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", "$1$\xE2\x82\xAC\xE2\x82\xAC$"},
      {"$1$abcdefg\xF0\x9F\x98\x80", "$1$abcdefg$"},
      {"$1$", "$1$$"},
  };
  for (const auto& c : cases) {
    const std::string h = hash("pw", c.salt);
    EXPECT_EQ(h.substr(0, c.echoed.size()), c.echoed);
    EXPECT_EQ(h.size(), c.echoed.size() + 22);
  }
}

// The sizes are fixed by the format: 7 + 22 = 29 for bcrypt and 3 + 8 = 11 for md5.
TEST(GenSalt, ShapesAndErrors) {
  const std::string rounds = "gen_salt: Incorrect number of rounds (SQLSTATE 22023)";
  struct Case {
    std::string type;
    std::optional<int64_t> rounds;
    std::string prefix;
    size_t size;
  } shapes[] = {
      {"bf", 4, "$2a$04$", 29}, {"bf", std::nullopt, "$2a$06$", 29}, {"BF", 14, "$2a$14$", 29},
      {"md5", std::nullopt, "$1$", 11}, {"MD5", 1000, "$1$", 11},
  };
  for (const auto& c : shapes) {
    const std::string s = salt(c.type, c.rounds);
    EXPECT_EQ(s.substr(0, c.prefix.size()), c.prefix) << s;
    EXPECT_EQ(s.size(), c.size) << s;
  }
  EXPECT_EQ(salt("md5").find_first_not_of(
                "$./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"),
            std::string::npos);
  EXPECT_NE(salt("bf"), salt("bf"));
  EXPECT_NE(salt("md5"), salt("md5"));
  // Costs outside 4 to 31 are a wrong number of rounds, while 15 and 31 are valid bcrypt costs
  // that get the cost refusal instead.
  EXPECT_EQ(salt("bf", 3), rounds);
  EXPECT_EQ(salt("bf", 32), rounds);
  EXPECT_EQ(salt("bf", -1), rounds);
  EXPECT_EQ(salt("bf", 15), cost_refusal("gen_salt", 15));
  EXPECT_EQ(salt("bf", 31), cost_refusal("gen_salt", 31));
  EXPECT_EQ(salt("des"), kDesRefusal);
  EXPECT_EQ(salt("XDES", 25), kDesRefusal);
  EXPECT_EQ(salt("blowfish"), "gen_salt: Unknown salt algorithm (SQLSTATE 22023)");
}

TEST(Crypt, RandomSaltsGetAnAnswerOrTheirError) {
  // Costs stay small: the digits on offer make at most 9 a valid cost.
  std::mt19937_64 rng(5);
  // The two bytes of ä are drawn separately, so some salts are not valid UTF-8. The fixed seed
  // gives the same 300 salts on each run.
  const std::string pool = "$12abxy049+./A\xC3\xA4";
  const std::string_view heads[] = {"$2a$", "$2y$", "$1$", "$", ""};
  for (int i = 0; i < 300; ++i) {
    std::string s(heads[rng() % std::size(heads)]);
    for (size_t n = rng() % 30; n > 0; --n) s.push_back(pool[rng() % pool.size()]);
    auto result = call_pgcrypto("crypt", {RowValue::text("pw"), RowValue::text(s)});
    if (result) {
      // A hash starts with the scheme of its salt, $2a, $2y or $1$, so the first three bytes must
      // match even where the rest was normalized or cut.
      EXPECT_TRUE(result->as_text().starts_with(s.substr(0, 3))) << s;
    } else {
      const std::string& text = result.error().display();
      EXPECT_TRUE(text == kInvalidSalt || text == kDesRefusal) << s << " -> " << text;
    }
  }
}

}  // namespace
}  // namespace dravino::lang::pgcrypto
