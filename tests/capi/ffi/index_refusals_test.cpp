// A document that one of its collection's indexes cannot file, written
// through the C interface: the call fails with the index family's text, the
// row is not written, and the handle goes on serving reads and writes. The
// indexes are declared through the engine, which the header does not reach.
#include <gtest/gtest.h>

#include <string>

#include "core/engine/database/database.h"
#include "core/engine/database/index_spec.h"
#include "support/capi.h"
#include "support/catalog_fixture.h"

namespace dravino::testing {
namespace {

using engine::database::IndexSpec;
using engine::store::Kind;

TEST(IndexRefusals, ARefusedDocumentLeavesTheHandleUsableAndWritesNothing) {
  CatalogFixture fixture;
  {
    auto& db = fixture.db();
    const uint32_t c = must(db.create_collection("public", "c", {{{"t", Kind::Text}, {"g", Kind::Geo}}}));
    must(db.create_index(c, "shape", IndexSpec{IndexSpec::SpatialGeometry{"g"}}));
    must(db.create_index(c, "words", IndexSpec{IndexSpec::Text{"t"}}));
    must(db.create_index(c, "plain", IndexSpec{IndexSpec::Scalar{"t"}}));
    must(db.commit());
    fixture.close();
  }
  Handle handle = open_handle(fixture.path().string());
  ASSERT_TRUE(handle) << last_error();
  dravino_db* db = handle.get();
  ASSERT_EQ(dravino_put(db, "c", "a", R"({"t":"kept","g":{"type":"Point","coordinates":[1,2]}})"), 0) << last_error();

  const std::string long_word(129, 'w');
  std::string long_text;  // 1025 bytes of short words
  while (long_text.size() < 1025) long_text += "word ";
  long_text.resize(1025);
  struct Case {
    std::string document;
    const char* refusal;
  } cases[] = {
      {R"({"g":{"type":"LineString","coordinates":[]}})", "indexed geometry must not be empty"},
      {R"({"t":"a )" + long_word + R"("})", "indexed term exceeds 128 UTF-8 bytes"},
      {R"({"t":")" + long_text + R"("})", "scalar Text index value exceeds 1024 UTF-8 bytes"},
  };
  for (const Case& bad : cases) {
    SCOPED_TRACE(bad.refusal);
    const std::string refused = std::string("InvalidInput(\"") + bad.refusal + "\")";
    for (const char* key : {"a", "b"}) {
      EXPECT_EQ(dravino_put(db, "c", key, bad.document.c_str()), -1) << key;
      EXPECT_EQ(dravino_last_error_code(), DRAVINO_INVALID_INPUT);
      EXPECT_EQ(last_error(), refused);
    }
    const std::string rows = R"([{"key":"n","doc":{}},{"key":"b","doc":)" + bad.document + "}]";
    EXPECT_EQ(dravino_put_many(db, "c", rows.c_str()), -1);
    EXPECT_EQ(last_error(), refused);

    EXPECT_EQ(take(dravino_get(db, "c", "a")),
              R"({"_key":"a","g":{"coordinates":[1.0,2.0],"type":"Point"},"t":"kept"})");
    EXPECT_EQ(dravino_exists(db, "c", "b"), 0);
    EXPECT_EQ(dravino_exists(db, "c", "n"), 0);
    EXPECT_EQ(dravino_count_rows(db, "c"), 1);
    ASSERT_EQ(dravino_put(db, "c", "b", R"({"t":"next"})"), 0) << last_error();
    ASSERT_EQ(dravino_delete(db, "c", "b"), 1) << last_error();
  }
  EXPECT_EQ(dravino_checkpoint(db), 1) << last_error();
}

}  // namespace
}  // namespace dravino::testing
