// Column rules: admission against the declared fields, the generated values
// (UUIDs, ULIDs, the row instant), NOT NULL, and what the query engine reads
// from them.
#include "core/engine/database/column_rules.h"

#include <gtest/gtest.h>

#include "core/engine/database/column_defaults.h"
#include "core/engine/database/database.h"
#include "support/catalog_fixture.h"

namespace dravino::engine::database {
namespace {

using store::Column;
using store::Kind;
using testing::CatalogFixture;
using testing::must;
using testing::outcome;

// Both readings come from one stored microsecond value, so they cannot disagree. 1469918176385123
// microseconds, for example, read as 1469918176 seconds, the fraction being cut off by the integer
// division.
class FixedClock final : public Clock {
 public:
  explicit FixedClock(int64_t micros) : micros_(micros) {}
  int64_t now_unix_seconds() const override { return micros_ / 1'000'000; }
  int64_t now_unix_micros() const override { return micros_; }

 private:
  int64_t micros_;
};

// A rule without a generator is only valid with not_null set. The tests also build rules with
// neither, to see them refused.
catalog::ColumnRule rule(std::string field, std::optional<catalog::ColumnGenerator> generator, bool not_null = false) {
  return catalog::ColumnRule{std::move(field), std::move(generator), not_null};
}

const catalog::ColumnGenerator NOW{catalog::ColumnGenerator::Now{}};
const catalog::ColumnGenerator UUID4{catalog::ColumnGenerator::Uuid4{}};
const catalog::ColumnGenerator ULID{catalog::ColumnGenerator::Ulid{}};

// The millisecond timestamp of a ULID's first ten characters.
uint64_t ulid_millis(const std::string& ulid) {
  // These are the 32 digits of Crockford's Base32, which leaves out I, L, O and U. A digit's
  // position in the string is its value, so the order must not change.
  static const std::string ALPHABET = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  uint64_t value = 0;
  // Each character adds five bits, the most significant first: "0000000005" gives 5. The caller
  // must pass at least ten characters, all from the alphabet, because a failed find would add a
  // huge number without notice.
  for (size_t i = 0; i < 10; ++i) value = value * 32 + ALPHABET.find(ulid[i]);
  return value;
}

// Besides the unknown fields and unfitting kinds, the last case shows that field names are
// compared with their case: a rule for `T` does not reach the field `t`.
TEST(ColumnRules, AdmissionRefusesTheFirstBadRuleInOrder) {
  const std::vector<Column> fields = {{"t", Kind::Text}, {"n", Kind::Int}, {"v", Kind::vector(3)}};
  struct Case {
    std::vector<catalog::ColumnRule> rules;
    const char* expected;
  };
  // In the case of two rules for `t`, each rule would pass alone. Only the pair is refused, so the
  // check has to remember the fields it has already seen.
  const Case cases[] = {
      {{rule("t", UUID4), rule("n", NOW, true)}, "ok"},
      {{rule("x", NOW)}, "InvalidInput(\"the column rule for `x` names a field the collection has not got\")"},
      {{rule("t", std::nullopt)}, "InvalidInput(\"the column rule for `t` sets neither a DEFAULT nor NOT NULL\")"},
      {{rule("n", UUID4)},
       "InvalidInput(\"DEFAULT uuid4()/uuid5() on `n`: a UUID is written as text, and `n` is Int\")"},
      {{rule("v", ULID)},
       "InvalidInput(\"DEFAULT uuid4()/uuid5() on `v`: a UUID is written as text, and `v` is Vector(3)\")"},
      {{rule("t", NOW)},
       "InvalidInput(\"DEFAULT now() on `t`: a stored instant is Kind::Int microseconds, and `t` is Text\")"},
      {{rule("t", UUID4), rule("t", std::nullopt, true)}, "InvalidInput(\"`t` carries two column rules\")"},
      {{rule("T", std::nullopt, true)},
       "InvalidInput(\"the column rule for `T` names a field the collection has not got\")"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(check_column_rules(fields, c.rules)), c.expected);
}

TEST(ColumnRules, GeneratorsFillOnlyMissingMembersAndShareOneInstantPerRow) {
  // The instant has 123 microseconds beyond its last full millisecond. The stored `at` must keep
  // them while the ULID drops them, which a round value could not tell apart.
  const FixedClock clock(1'469'918'176'385'123);
  const std::vector<catalog::ColumnRule> rules = {rule("at", NOW, true), rule("id", ULID), rule("u", UUID4),
                                                  rule("kept", UUID4)};
  // `kept` is present and null, the other three members are absent. Only the absent ones may be
  // generated.
  JsonValue row = {{"kept", nullptr}};
  must(apply_column_rules(clock, rules, row));
  EXPECT_EQ(row["at"], 1'469'918'176'385'123);
  const auto ulid = row["id"].get<std::string>();
  ASSERT_EQ(ulid.size(), 26u);
  EXPECT_EQ(ulid_millis(ulid), 1'469'918'176'385u) << "the ULID's milliseconds are the instant / 1000";
  const auto uuid = row["u"].get<std::string>();
  // The length is asserted first because the checks below index into the text.
  ASSERT_EQ(uuid.size(), 36u);
  // In the 8-4-4-4-12 form, position 14 opens the third group and holds the version. Position 19
  // opens the fourth group, whose top two bits are 1 and 0, leaving 8, 9, a or b.
  EXPECT_EQ(uuid[14], '4') << uuid;
  EXPECT_NE(std::string("89ab").find(uuid[19]), std::string::npos) << uuid;
  EXPECT_TRUE(row["kept"].is_null()) << "a null member is carried: no generator fires";

  // The second row uses the same clock and rules, so a UUID that depended on the instant alone
  // would repeat here.
  JsonValue second = JsonValue::object();
  must(apply_column_rules(clock, rules, second));
  EXPECT_NE(second["u"], row["u"]);
}

TEST(ColumnRules, NotNullRefusesMissingAndNullAlike) {
  const FixedClock clock(0);
  const std::vector<catalog::ColumnRule> rules = {rule("f", std::nullopt, true)};
  JsonValue missing = JsonValue::object();
  EXPECT_EQ(outcome(apply_column_rules(clock, rules, missing)),
            "InvalidInput(\"`f` is NOT NULL and this row does not carry it; a NOT NULL column refuses a MISSING field "
            "and a NULL one alike\")");
  JsonValue null = {{"f", nullptr}};
  EXPECT_EQ(outcome(apply_column_rules(clock, rules, null)),
            "InvalidInput(\"`f` is NOT NULL and this row writes NULL; a NOT NULL column refuses a MISSING field and "
            "a NULL one alike\")");
  // The generator runs before the NOT NULL check, so a missing field with a default passes. The
  // number 0 counts as a carried value and is not confused with null.
  JsonValue generated = JsonValue::object();
  must(apply_column_rules(clock, std::vector{rule("f", NOW, true)}, generated));
  EXPECT_EQ(generated["f"], 0) << "an instant before 1970 reads as 0";
}

// A version 5 UUID is a SHA-1 hash of the namespace's 16 bytes and the name, so fixed inputs give
// fixed texts. The cases also vary the namespace's spelling (a urn prefix, upper case, missing or
// odd hyphens) and use an empty and a non-ASCII name.
TEST(ColumnRules, Uuid5MatchesTheNameBasedUuidsOfRfc4122) {
  struct Case {
    const char* uuid_namespace;
    std::string name;
    const char* expected;
  };
  const Case cases[] = {
      {"6ba7b810-9dad-11d1-80b4-00c04fd430c8", "python.org", "886313e1-3b8a-5372-9b90-0c9aee199e5d"},
      {"urn:uuid:6BA7B8119DAD11D180B400C04FD430C8", "https://example.com/a", "6639460f-3425-5329-8097-a58f06127860"},
      {"6ba7b812-9dad11d1-80b4-00c0-4fd430c8", "", "0a68eb57-c88a-5f34-9e9d-27f85e68af4f"},
      {"00000000-0000-0000-0000-000000000000", "h\xC3\xA9llo", "73447f16-bb71-5922-b638-a95b21012057"},
  };
  for (const auto& c : cases) {
    const auto space = must(catalog::parse_uuid_namespace(c.uuid_namespace));
    EXPECT_EQ(uuid5_text(space, c.name), c.expected) << c.uuid_namespace;
    // The same namespace and name go through a column rule as well. The clock's value does not
    // matter, as nothing in a name-based UUID comes from the time.
    JsonValue row = JsonValue::object();
    const std::vector rules = {rule("u", catalog::ColumnGenerator{catalog::ColumnGenerator::Uuid5{space, c.name}})};
    must(apply_column_rules(FixedClock(0), rules, row));
    EXPECT_EQ(row["u"], JsonValue(c.expected));
  }
}

// 48 bits of time and 80 random bits make 128, but 26 characters of five bits hold 130. The two
// spare bits are zeros at the front, so the time fills exactly ten characters and the random bytes
// the other sixteen.
TEST(ColumnRules, UlidTextTakesFiveBitsAtATimeAfterTwoZeroBits) {
  std::array<uint8_t, ULID_RANDOM_BYTES> random{};
  EXPECT_EQ(ulid_text(1'469'918'176'385, random), "01ARYZ6S410000000000000000");
  // Distinct bytes expose a wrong bit order. The bytes 1, 2 and 3 split into 00000, 00100, 00001
  // and 00000, which gives the 0, 4, 1 and 0 that open the random part.
  for (uint8_t i = 0; i < random.size(); ++i) random[i] = i + 1;
  EXPECT_EQ(ulid_text(1'469'918'176'385, random), "01ARYZ6S41041061050R3GG28A");
  random.fill(0xFF);
  // Only the low 48 bits of the time are kept, so 2^48 + 5 is written as 5 and does not spill into
  // the spare bits.
  EXPECT_EQ(ulid_text((uint64_t{1} << 48) + 5, random), "0000000005ZZZZZZZZZZZZZZZZ") << "modulo 2^48";
}

// A default alone does not settle the question, and neither does NOT NULL on another field. `F` is
// declared beside `f` to show that the match is by exact name.
TEST(ColumnRules, OnlyANotNullRuleOnTheIndexedFieldTellsThatNoRowMissesIt) {
  CatalogFixture fixture;
  auto& db = fixture.db();
  const std::vector<Column> fields = {{"f", Kind::Int}, {"g", Kind::Int}, {"F", Kind::Int}};
  struct Case {
    std::vector<catalog::ColumnRule> rules;
    bool may_be_missing;
  };
  const Case cases[] = {
      {{}, true},
      {{rule("f", NOW)}, true},
      {{rule("g", std::nullopt, true), rule("F", std::nullopt, true)}, true},
      {{rule("f", std::nullopt, true)}, false},
      {{rule("g", NOW), rule("f", NOW, true)}, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The cases share one database, so each needs a collection name of its own.
    const auto name = "c" + std::to_string(n++);
    const uint32_t id = must(db.create_collection("public", name, {fields, {}, c.rules}));
    // The descriptor is filled in just far enough to name a collection and a field, and is not
    // written to the catalog. The answer has to come from the collection's stored rules.
    catalog::IndexDescriptor index;
    index.collection = id;
    index.field = "f";
    auto answer = index_field_may_be_missing(db, index);
    ASSERT_TRUE(answer) << answer.error().display();
    EXPECT_EQ(*answer, c.may_be_missing) << name;
  }
}

}  // namespace
}  // namespace dravino::engine::database
