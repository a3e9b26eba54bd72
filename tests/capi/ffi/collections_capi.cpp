// The collection calls and the describe answer through the public header.
#include <gtest/gtest.h>

#include <string>

#include "support/capi.h"
#include "support/temp_dir.h"

namespace dravino::testing {
namespace {

// Checks creating, describing, listing, dropping and counting collections by comparing exact JSON
// answers, return values and error codes. A fresh database is opened for each test in its own
// directory, so a test sees only the collections it made itself. The tests lean on a three-way
// result: 1 for a change made, 0 for nothing to do with the error code left at OK, and -1 for a
// refusal. Calls that answer text report absence as an empty optional, and the error code then
// tells absence from failure.
class Collections : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = open_handle((dir_ / "db").string());
    ASSERT_TRUE(db_) << last_error();
  }
  dravino_db* db() { return db_.get(); }
  std::optional<std::string> describe(const char* name) { return take(dravino_describe(db(), name)); }

  // Members are destroyed in reverse order, so the handle declared below is released while this
  // directory object still exists. Swapping the two would also leave SetUp's path unchanged but
  // reverse that teardown.
  TempDir dir_;
  Handle db_;
};

TEST_F(Collections, DescribeListsTheKeyFieldsIndexesAndCount) {
  ASSERT_EQ(dravino_create_collection(db(), "docs", R"([{"name":"title","kind":"text"},
                                                         {"name":"e","kind":"vector","dimension":3}])"),
            1)
      << last_error();
  // The answer is compared byte for byte, so the order of members counts. `_key` comes first
  // although the caller did not declare it, and `dimension` appears for the vector field alone.
  const std::string empty =
      R"({"fields":[{"declared":"TEXT","kind":"text","name":"_key","primary_key":true},)"
      R"({"declared":null,"kind":"text","name":"title","primary_key":false},)"
      R"({"declared":null,"dimension":3,"kind":"vector","name":"e","primary_key":false}],)"
      R"("indexes":[],"name":"docs","rows":0,"timestamps":false})";
  EXPECT_EQ(describe("docs"), empty);
  ASSERT_EQ(dravino_put_many(db(), "docs", R"([{"key":"a","doc":{}},{"key":"b","doc":{}},{"key":"c","doc":{}}])"), 3);
  // The comma in the searched text ends the number, so a count such as 30 would not pass for 3.
  EXPECT_NE(describe("docs")->find(R"("rows":3,)"), std::string::npos);

  ASSERT_EQ(dravino_create_collection(db(), "bare", "[]"), 1);
  EXPECT_EQ(describe("bare"),
            R"({"fields":[{"declared":"TEXT","kind":"text","name":"_key","primary_key":true}],)"
            R"("indexes":[],"name":"bare","rows":0,"timestamps":false})");

  // An unknown name gives no text and no error, which is why the code is checked straight
  // afterwards.
  EXPECT_EQ(describe("nothing"), std::nullopt);
  EXPECT_EQ(dravino_last_error_code(), DRAVINO_OK);
}

TEST_F(Collections, CreatingAnExistingNameChangesNothing) {
  ASSERT_EQ(dravino_create_collection(db(), "c", R"([{"name":"n","kind":"int"}])"), 1);
  const auto before = describe("c");
  // The second field list differs in both name and kind, so a replaced or merged definition would
  // show up in the comparison with `before`.
  EXPECT_EQ(dravino_create_collection(db(), "c", R"([{"name":"t","kind":"text"}])"), 0);
  EXPECT_EQ(dravino_last_error_code(), DRAVINO_OK);
  EXPECT_EQ(describe("c"), before);
}

TEST_F(Collections, ADropTakesTheDocumentsWithIt) {
  ASSERT_EQ(dravino_create_collection(db(), "c", R"([{"name":"n","kind":"int"}])"), 1);
  ASSERT_EQ(dravino_create_collection(db(), "kept", "[]"), 1);
  std::string rows = "[";
  // Builds keys k0 to k699 in one JSON array; the comma goes before each row but the first, as
  // JSON allows no trailing one.
  for (int i = 0; i < 700; ++i) {
    if (i > 0) rows += ",";
    rows += R"({"key":"k)" + std::to_string(i) + R"(","doc":{"n":)" + std::to_string(i) + "}}";
  }
  ASSERT_EQ(dravino_put_many(db(), "c", (rows + "]").c_str()), 700);
  // The same key `k1` lives in both collections, so the later check on `kept` shows that the drop
  // is confined to the collection it names.
  ASSERT_EQ(dravino_put(db(), "kept", "k1", "{}"), 0);

  EXPECT_EQ(dravino_drop_collection(db(), "c"), 1) << last_error();
  EXPECT_EQ(dravino_drop_collection(db(), "c"), 0);
  EXPECT_EQ(dravino_last_error_code(), DRAVINO_OK);
  EXPECT_EQ(take(dravino_collections(db())), R"(["kept"])");
  EXPECT_EQ(take(dravino_get(db(), "c", "k1")), std::nullopt);
  EXPECT_EQ(dravino_last_error_code(), DRAVINO_OK);
  // A count has no way to say "absent" with 0, since an empty collection also counts 0; a dropped
  // collection therefore counts as -1, unlike the get above, which reads as absent.
  EXPECT_EQ(dravino_count_rows(db(), "c"), -1);
  EXPECT_EQ(dravino_exists(db(), "kept", "k1"), 1);

  // Reusing the name would expose rows or counts left behind by the drop: `k1` was among the 700
  // old keys, and both the lookup and the scan must now find nothing.
  ASSERT_EQ(dravino_create_collection(db(), "c", "[]"), 1);
  EXPECT_EQ(dravino_exists(db(), "c", "k1"), 0) << "a new collection of the old name starts empty";
  EXPECT_EQ(dravino_scan_count_rows(db(), "c"), 0);
}

TEST_F(Collections, FieldListsAreCheckedBeforeAnythingIsWritten) {
  // A null `message` means that only the return value and the code are checked for that case, not
  // the wording.
  struct Case {
    const char* fields;
    const char* message;
  } cases[] = {
      {R"({"name":"a","kind":"text"})", "`fields` must be a JSON array of {\"name\": ..., \"kind\": ...}"},
      {R"([{"name":"a","kind":"text"},"b"])", "`fields[1]` must be a JSON object"},
      {R"([{"name":"a","kind":"text"},{"kind":"text"}])", "`fields[1].name` must be a string"},
      {R"([{"name":"a"}])", "`fields[0].kind` must be a string"},
      {R"([{"name":"a","kind":"TEXT"}])",
       "`fields[0].kind` is `TEXT`; the kinds are text, int, real, bool, json, geo, point and vector"},
      {R"([{"name":"a","kind":"blob","dimension":3}])",
       "`fields[0].kind` is `blob`; the kinds are text, int, real, bool, json, geo, point and vector"},
      {R"([{"name":"a","kind":"vector"}])", "`fields[0].dimension` must be a positive whole number for a vector field"},
      {R"([{"name":"a","kind":"vector","dimension":0}])",
       "`fields[0].dimension` must be a positive whole number for a vector field"},
      {R"([{"name":"a","kind":"vector","dimension":2.0}])",
       "`fields[0].dimension` must be a positive whole number for a vector field"},
      {R"([{"name":"a","kind":"text","dimension":0}])", "`fields[0].dimension` belongs to a vector field only"},
      {R"([{"name":"_key","kind":"text"}])", "InvalidInput(\"managed/reserved field declaration\")"},
      {R"([{"name":"_id","kind":"int"}])", "InvalidInput(\"managed/reserved field declaration\")"},
      {R"([{"name":"a","kind":"int"},{"name":"a","kind":"int"}])", nullptr},
      {R"([{"name":"a","kind":"vector","dimension":16385}])", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields);
    EXPECT_EQ(dravino_create_collection(db(), "c", c.fields), -1);
    EXPECT_EQ(dravino_last_error_code(), DRAVINO_INVALID_INPUT);
    if (c.message != nullptr) {
      EXPECT_EQ(last_error(), c.message);
    }
  }
  // One check after the loop covers the whole table: had one refused list still registered `c`,
  // the name would be listed here.
  EXPECT_EQ(take(dravino_collections(db())), "[]");

  // A dimension in another form than a whole number is no dimension.
  EXPECT_EQ(dravino_create_collection(db(), "c", R"([{"name":"a","kind":"text","dimension":"3"},
                                                      {"name":"b","kind":"int","dimension":-1},
                                                      {"name":"_created_unix","kind":"int"}])"),
            1)
      << last_error();
}

TEST_F(Collections, NamesAreListedInByteOrderWithinTheirLengthBounds) {
  // Created out of order on purpose. Byte order puts B (0x42) and Z (0x5A) before a (0x61), so
  // neither creation order nor a case-blind sort would match the expected list.
  for (const char* name : {"b", "a", "B", "Z1"}) ASSERT_EQ(dravino_create_collection(db(), name, "[]"), 1);
  const std::string longest(255, 'n');
  EXPECT_EQ(dravino_create_collection(db(), longest.c_str(), "[]"), 1) << last_error();
  // These are the two lengths just outside the bounds, 0 and 256; the 255-byte name above is the
  // longest accepted.
  for (const std::string& name : {std::string(), std::string(256, 'n')}) {
    EXPECT_EQ(dravino_create_collection(db(), name.c_str(), "[]"), -1);
    EXPECT_EQ(dravino_last_error_code(), DRAVINO_INVALID_INPUT);
    EXPECT_EQ(last_error(), "InvalidInput(\"collection name must contain 1..255 UTF-8 bytes\")");
  }
  EXPECT_EQ(take(dravino_collections(db())), R"(["B","Z1","a","b",")" + longest + R"("])");
}

TEST_F(Collections, BothCountsFollowTheRows) {
  ASSERT_EQ(dravino_create_collection(db(), "c", "[]"), 1);
  // Declared outside the loop so that keys go on from one batch to the next: the three passes
  // write 0, 256 and 1 new rows, and no key is written twice.
  int64_t written = 0;
  for (int64_t target : {0, 256, 257}) {
    std::string rows = "[";
    for (; written < target; ++written) {
      // Tests the text and not `written`, because the third batch starts at 256 and its first row
      // must still have no comma before it.
      if (rows.size() > 1) rows += ",";
      rows += R"({"key":"k)" + std::to_string(written) + R"(","doc":{}})";
    }
    rows += "]";
    ASSERT_GE(dravino_put_many(db(), "c", rows.c_str()), 0) << last_error();
    EXPECT_EQ(dravino_count_rows(db(), "c"), target);
    EXPECT_EQ(dravino_scan_count_rows(db(), "c"), target);
  }
  // The two functions share one signature, so a braced list of pointers can run the same refusal
  // checks on both.
  for (auto* count : {dravino_count_rows, dravino_scan_count_rows}) {
    EXPECT_EQ(count(db(), "x"), -1);
    EXPECT_EQ(dravino_last_error_code(), DRAVINO_INVALID_INPUT);
    EXPECT_EQ(last_error(), "collection `x` is not in the catalog");
  }
}

}  // namespace
}  // namespace dravino::testing
