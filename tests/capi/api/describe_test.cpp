// The index list of a description: family names, the uniqueness option and
// readiness, for indexes laid down through the engine.
#include "capi/api/describe.h"

#include <gtest/gtest.h>

#include "capi/api/collections.h"
#include "capi/api/writer_guard.h"
#include "core/engine/catalog/typed_collection_header.h"
#include "support/temp_dir.h"

namespace dravino::capi::api {
namespace {

using engine::catalog::IndexFamily;
using engine::database::IndexRequest;
using engine::catalog::IndexState;
using engine::store::Kind;

// Fills the request fields these tests vary and leaves the others at their defaults.
IndexRequest request(uint32_t collection, std::string name, std::string field, IndexFamily family, Kind kind,
                     bool unique, uint64_t features) {
  IndexRequest r;
  r.collection = collection;
  r.name = std::move(name);
  r.field = std::move(field);
  r.family = family;
  r.kind = kind;
  r.unique = unique;
  r.features = features;
  return r;
}

// Lays down one unique scalar index marked Ready and one non-unique text index left as add_index
// made it, so that each reported property appears with two different values.
TEST(Describe, IndexesShowTheirFamilyUniquenessAndReadiness) {
  testing::TempDir dir;
  auto db = Db::open((dir / "db").string(), {});
  ASSERT_TRUE(db);
  ASSERT_TRUE(create_collection(**db, "c", {{"n", Kind::Int}, {"t", Kind::Text}}));
  auto added = write_transaction(**db, [](Database& database) -> FfiResult<void> {
    const uint32_t c = **find_collection(database, "c");
    auto id = database.add_index(request(c, "by_n", "n", IndexFamily::Scalar, Kind::Int, true, 0));
    if (!id) return std::unexpected(FfiError::engine(id.error()));
    auto descriptor = database.index_descriptor(*id);
    // The state is changed in the descriptor read back from the database and takes effect there
    // only through write_index_descriptor. Without this step the test could not expect
    // "ready":true for by_n.
    descriptor->lifecycle.state = IndexState::Ready;
    if (auto r = database.write_index_descriptor(*descriptor); !r) return std::unexpected(FfiError::engine(r.error()));
    // by_t gets no such state change, which is why the description must report it as not ready.
    auto text = request(c, "by_t", "t", IndexFamily::Text, Kind::Text, false, engine::catalog::FEATURE_TEXT);
    if (auto r = database.add_index(text); !r) return std::unexpected(FfiError::engine(r.error()));
    return {};
  });
  ASSERT_TRUE(added) << added.error().message();
  auto description = describe_collection(**db, "c");
  ASSERT_TRUE(description && *description);
  // The comparison is on the rendered text, so the order of the indexes and of the keys within
  // each is checked as well as the values.
  EXPECT_EQ(json::render_json((**description)["indexes"]),
            R"([{"family":"scalar","field":"n","name":"by_n","ready":true,"unique":true},)"
            R"({"family":"text","field":"t","name":"by_t","ready":false,"unique":false}])");
}

}  // namespace
}  // namespace dravino::capi::api
