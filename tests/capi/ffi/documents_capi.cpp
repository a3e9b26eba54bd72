// The document calls through the public header: answers, refusals, the
// all-or-nothing batch and the reads of what is absent.
#include <gtest/gtest.h>

#include <string>

#include "support/capi.h"
#include "support/temp_dir.h"

namespace dravino::testing {
namespace {

// Checks that documents are stored, replaced, read and deleted by collection and key, and that a
// refused call leaves no trace. Every test starts with two empty collections, `c` without declared
// fields and `v` with a two-lane vector, so row counts can be stated exactly. Writes are followed
// by reads through get, exists and the two counts, which would disagree if a failed call had kept
// part of its work. Reads of something absent clear the error state, so the code must be read
// before the next call.
class Documents : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = open_handle((dir_ / "db").string());
    ASSERT_TRUE(db_) << last_error();
    ASSERT_EQ(dravino_create_collection(db(), "c", "[]"), 1) << last_error();
    ASSERT_EQ(dravino_create_collection(db(), "v", R"([{"name":"e","kind":"vector","dimension":2}])"), 1);
  }
  dravino_db* db() { return db_.get(); }
  std::optional<std::string> get(const char* collection, const char* key) {
    return take(dravino_get(db(), collection, key));
  }

  TempDir dir_;
  Handle db_;
};

TEST_F(Documents, AnswersListMembersInByteOrderWithTheKey) {
  // Members go in as b, a and come out sorted; `_key` leads because the underscore (0x5F) sorts
  // before the lowercase letters.
  ASSERT_EQ(dravino_put(db(), "c", "k", R"({"b":1,"a":2})"), 0) << last_error();
  EXPECT_EQ(get("c", "k"), R"({"_key":"k","a":2,"b":1})");
  // A document may carry `_key` itself as long as it equals the key in the call. Neither `a` nor
  // `b` is repeated here, so a merge with the old document would be visible in the next answer.
  ASSERT_EQ(dravino_put(db(), "c", "k", R"({"_key":"k","z":[1.5,"x"]})"), 0) << last_error();
  EXPECT_EQ(get("c", "k"), R"({"_key":"k","z":[1.5,"x"]})") << "a put replaces the document";
  EXPECT_EQ(dravino_exists(db(), "c", "k"), 1);
  EXPECT_EQ(dravino_last_error_code(), DRAVINO_OK);
}

TEST_F(Documents, VectorsComeBackAsTheirStoredLanes) {
  // Lanes are held as 32-bit floats: 0.1 widens back to 0.10000000149011612, and the whole number
  // 2 returns as 2.0.
  ASSERT_EQ(dravino_put(db(), "v", "k", R"({"e":[0.1,2]})"), 0) << last_error();
  EXPECT_EQ(get("v", "k"), R"({"_key":"k","e":[0.10000000149011612,2.0]})");
}

// Each call is its own transaction: a put whose commit cannot fit the log
// rolls back before it returns, so the next call works, a read included.
TEST_F(Documents, ACallWhoseCommitFailsLeavesTheHandleWorking) {
  ASSERT_EQ(dravino_put(db(), "c", "kept", R"({"a":1})"), 0) << last_error();
  // 17 << 20 is 17825792 bytes, a single value of 17 MiB.
  const std::string huge = R"({"a":")" + std::string(17 << 20, 'x') + R"("})";
  ASSERT_EQ(dravino_put(db(), "c", "huge", huge.c_str()), -1);
  EXPECT_EQ(dravino_last_error_code(), DRAVINO_BUSY) << last_error();
  EXPECT_EQ(get("c", "kept"), R"({"_key":"kept","a":1})") << last_error();
  EXPECT_EQ(dravino_exists(db(), "c", "huge"), 0) << last_error();
  // Both counts must still be 1, the row `kept`; the failed put may not have moved the kept count
  // or left a row for the scan to find.
  EXPECT_EQ(dravino_count_rows(db(), "c"), 1) << last_error();
  EXPECT_EQ(dravino_scan_count_rows(db(), "c"), 1) << last_error();
  // Only -1 is ruled out, so the test does not depend on what else the checkpoint returns.
  EXPECT_NE(dravino_checkpoint(db()), -1) << last_error();
  EXPECT_EQ(dravino_put(db(), "c", "small", "{}"), 0) << last_error();
  EXPECT_EQ(dravino_count_rows(db(), "c"), 2) << last_error();
}

TEST_F(Documents, RefusedDocumentsWriteNothing) {
  // One byte past the 1024-byte limit on keys.
  const std::string long_key(1025, 'k');
  struct Case {
    const char* collection;
    std::string key;
    const char* document;
    int32_t code;
    // An empty message leaves the wording unchecked; the vector with three lanes for a two-lane
    // field uses this.
    std::string message;
  } cases[] = {
      {"c", "k", R"({"_key":"x","a":1})", DRAVINO_REFUSED,
       "a document whose `_key` is \"x\" refused: the address says `k`, and a row has one external key"},
      {"c", "k", R"({"_key":7})", DRAVINO_REFUSED,
       "a document whose `_key` is 7 refused: the address says `k`, and a row has one external key"},
      {"c", "k", "[1,2]", DRAVINO_REFUSED,
       "a document that is not a JSON object refused: a row is a set of named fields; an array or a scalar names "
       "none"},
      {"c", "k", "3", DRAVINO_REFUSED,
       "a document that is not a JSON object refused: a row is a set of named fields; an array or a scalar names "
       "none"},
      {"x", "k", "{}", DRAVINO_INVALID_INPUT, "collection `x` is not in the catalog"},
      {"c", long_key, "{}", DRAVINO_INVALID_INPUT, "InvalidInput(\"external key must contain 1..1024 UTF-8 bytes\")"},
      {"c", "", "{}", DRAVINO_INVALID_INPUT, "InvalidInput(\"external key must contain 1..1024 UTF-8 bytes\")"},
      {"c", "k", R"({"_id":1})", DRAVINO_INVALID_INPUT, "InvalidInput(\"caller supplied managed/reserved field\")"},
      {"v", "k", R"({"e":[1,2,3]})", DRAVINO_INVALID_INPUT, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    EXPECT_EQ(dravino_put(db(), c.collection, c.key.c_str(), c.document), -1);
    EXPECT_EQ(dravino_last_error_code(), c.code);
    if (!c.message.empty()) {
      EXPECT_EQ(last_error(), c.message);
    }
    // Also holds for the unknown collection and for the overlong and empty keys: a key that a put
    // refuses simply does not exist when looked up.
    EXPECT_EQ(dravino_exists(db(), c.collection, c.key.c_str()), 0);
  }
  EXPECT_EQ(dravino_count_rows(db(), "c"), 0);
}

TEST_F(Documents, MissingCollectionsAndKeysReadAsAbsentWithoutError) {
  ASSERT_EQ(dravino_put(db(), "c", "k", "{}"), 0);
  // The two ways to be absent, an unknown collection and an unknown key in a known one, must give
  // the same answers.
  for (auto [collection, key] : {std::pair{"x", "k"}, std::pair{"c", "nope"}}) {
    ASSERT_EQ(dravino_put(db(), "x", "k", "{}"), -1);  // leaves an error for the read to clear
    EXPECT_EQ(get(collection, key), std::nullopt);
    EXPECT_EQ(dravino_last_error_code(), DRAVINO_OK);
    EXPECT_EQ(dravino_last_error(), nullptr);
    EXPECT_EQ(dravino_exists(db(), collection, key), 0);
    EXPECT_EQ(dravino_delete(db(), collection, key), 0);
    EXPECT_EQ(dravino_last_error_code(), DRAVINO_OK);
  }
  EXPECT_EQ(dravino_delete(db(), "c", "k"), 1);
  EXPECT_EQ(dravino_exists(db(), "c", "k"), 0);
  EXPECT_EQ(dravino_delete(db(), "c", "k"), 0);
}

TEST_F(Documents, PutManyWritesEveryRowOrNone) {
  EXPECT_EQ(dravino_put_many(db(), "c", "[]"), 0);
  // Returns 3, the rows written, though only two keys result: the second `a` replaces the first.
  // The unknown member `extra` is ignored, and a matching `_key` is accepted as in a single put.
  EXPECT_EQ(dravino_put_many(db(), "c", R"([{"key":"a","doc":{"n":1}},{"key":"a","doc":{"n":2}},
                                           {"key":"b","doc":{"_key":"b"},"extra":true}])"),
            3)
      << last_error();
  EXPECT_EQ(get("c", "a"), R"({"_key":"a","n":2})") << "rows are written in order";
  EXPECT_EQ(dravino_count_rows(db(), "c"), 2);

  // Apart from the first case, which is no array at all, each batch puts a good row `k` ahead of
  // the bad one, so a kept prefix would be found by the lookup in the loop.
  struct Case {
    const char* rows;
    int32_t code;
    const char* message;
  } cases[] = {
      {R"({"key":"k","doc":{}})", DRAVINO_INVALID_INPUT, "`rows` must be a JSON array of {\"key\": ..., \"doc\": ...}"},
      {R"([{"key":"k","doc":{}},{"key":"m"}])", DRAVINO_INVALID_INPUT, "`rows[1].doc` is missing"},
      {R"([{"key":"k","doc":{}},[]])", DRAVINO_INVALID_INPUT, "`rows[1]` must be a JSON object"},
      {R"([{"key":"k","doc":{}},{"key":5,"doc":{}}])", DRAVINO_INVALID_INPUT, "`rows[1].key` must be a string"},
      {R"([{"key":"k","doc":{}},{"key":"m","doc":"text"}])", DRAVINO_REFUSED,
       "a document that is not a JSON object refused: a row is a set of named fields; an array or a scalar names "
       "none"},
      {R"([{"key":"k","doc":{}},{"key":"m","doc":{"_key":"k"}}])", DRAVINO_REFUSED,
       "a document whose `_key` is \"k\" refused: the address says `m`, and a row has one external key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows);
    EXPECT_EQ(dravino_put_many(db(), "c", c.rows), -1);
    EXPECT_EQ(dravino_last_error_code(), c.code);
    EXPECT_EQ(last_error(), c.message);
    EXPECT_EQ(dravino_exists(db(), "c", "k"), 0) << "the good first row is not kept";
  }
  // The collection is looked up even when there is nothing to write; the same empty array on `c`
  // returned 0 above.
  EXPECT_EQ(dravino_put_many(db(), "x", "[]"), -1);
  EXPECT_EQ(last_error(), "collection `x` is not in the catalog");
  // Still the `a` and `b` of the first batch, so the refused batches neither added nor removed
  // rows.
  EXPECT_EQ(dravino_count_rows(db(), "c"), 2);
  EXPECT_EQ(dravino_scan_count_rows(db(), "c"), 2);
}

// A row is read as its JSON object would be, whatever the order, repetition
// or company of its members, and a text at fault anywhere, even after good
// rows, is described as a whole.
TEST_F(Documents, PutManyRowsReadAsTheirObjects) {
  // The first `doc` of row `b` is the number 1, refused as a document on its own; it does no harm
  // because the later `doc` replaces it before the row is judged.
  EXPECT_EQ(dravino_put_many(db(), "c", R"( [ {"doc":{"n":1} , "key":"a"},
                                             {"key":"b","doc":1,"doc":{"n":2},"more":[{}]} ] )"),
            2)
      << last_error();
  EXPECT_EQ(get("c", "a"), R"({"_key":"a","n":1})");
  EXPECT_EQ(get("c", "b"), R"({"_key":"b","n":2})") << "a repeated name keeps its last value";
  // The reverse of a case below: here the string comes last and the row is accepted, there 5 comes
  // last and the row is refused.
  EXPECT_EQ(dravino_put_many(db(), "c", R"([{"key":5,"key":"d","doc":{}}])"), 1) << last_error();
  EXPECT_EQ(dravino_exists(db(), "c", "d"), 1);

  // 0xC3 opens a two-byte UTF-8 sequence, but a quote follows it. An ordinary literal is needed
  // because a raw one would keep the backslash escape as plain characters.
  const std::string bad_utf8 = "[{\"key\":\"k\",\"doc\":{}},{\"key\":\"m\",\"doc\":{\"s\":\"\xC3\"}}]";
  // The columns in the messages count from 1 over the whole text: in the case with `01`, the 0 at
  // column 45 is a complete number and the 1 at column 46 is the fault.
  struct Case {
    const char* rows;
    const char* message;
  } cases[] = {
      {R"([{"key":"k","doc":{}},{}])", "`rows[1].key` must be a string"},
      {R"([{"key":"k","doc":{}},{},{"key":"m","doc":{}}])", "`rows[1].key` must be a string"},
      {R"([{"key":"k","doc":{}},{"key":"m","key":5,"doc":{}}])", "`rows[1].key` must be a string"},
      {R"([{"key":"k","doc":{}},{"doc":{}}])", "`rows[1].key` must be a string"},
      {R"([{"key":"k","doc":{}}] [])",
       "`rows` is not JSON: syntax error while parsing value - unexpected '['; expected end of input at line 1 "
       "column 24"},
      {R"([{"key":"k","doc":{}},{"key":"m","doc":{"n":01}}])",
       "`rows` is not JSON: syntax error while parsing object - unexpected number literal; expected '}' at line 1 "
       "column 46"},
      {bad_utf8.c_str(), "`rows` is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows);
    EXPECT_EQ(dravino_put_many(db(), "c", c.rows), -1);
    EXPECT_EQ(dravino_last_error_code(), DRAVINO_INVALID_INPUT);
    EXPECT_EQ(last_error(), c.message);
    EXPECT_EQ(dravino_exists(db(), "c", "k"), 0) << "the good first row is not kept";
  }
}

}  // namespace
}  // namespace dravino::testing
