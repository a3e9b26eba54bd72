// The edge calls through the public header: endpoints named by collection
// and key, the refusals and their codes, unlink and neighbours on a database
// without edges, and the form of a neighbour answer.
#include <functional>

#include <gtest/gtest.h>

#include "dravino.h"
#include "support/capi.h"
#include "support/temp_dir.h"

namespace dravino::testing {
namespace {

// Links, unlinks and walks edges among three documents `a`, `b` and `c` of one collection, and
// checks what each call answers or refuses. The handle is opened by a member initialiser that uses
// the directory, so the directory must stay declared first. Outcomes are folded into one string of
// result, code and message, which must be built before another call changes the last error.
struct Edges : ::testing::Test {
  TempDir dir;
  Handle db = open_handle((dir / "db").string());

  void SetUp() override {
    ASSERT_TRUE(db) << last_error();
    ASSERT_EQ(dravino_create_collection(db.get(), "c", "[]"), 1);
    for (const char* key : {"a", "b", "c"}) {
      ASSERT_EQ(dravino_put(db.get(), "c", key, R"({"n":1})"), 0) << last_error();
    }
  }

  // The call's outcome: its result, then the last error's code and message.
  std::string failure(int64_t result) {
    return std::to_string(result) + " " + std::to_string(dravino_last_error_code()) + " " + last_error();
  }
  std::string neighbours(const char* key, const char* type, int32_t direction, uint64_t limit) {
    auto answer = take(dravino_neighbours(db.get(), "c", key, type, direction, limit));
    return answer ? *answer : failure(-1);
  }
};

TEST_F(Edges, WithoutEdgesUnlinkNamesNothingButNeighboursNeedTheirDocument) {
  dravino_db* h = db.get();
  // With no edge stored, even an unknown collection gives 0; once a link exists, the same call
  // below fails with code 5.
  EXPECT_EQ(dravino_unlink(h, "nowhere", "k", "t", "c", "a"), 0) << last_error();
  EXPECT_EQ(dravino_scan_count_edges(h), 0);
  // The empty type is likewise accepted only while there are no edges; compare the last check of
  // this test.
  EXPECT_EQ(neighbours("a", "", 0, 0), "[]");
  EXPECT_EQ(neighbours("zz", nullptr, 0, 10), "-1 7 no row `zz` in collection `c`");
  EXPECT_EQ(dravino_link(h, "c", "a", "t", "c", "b"), 0) << last_error();
  EXPECT_EQ(failure(dravino_unlink(h, "nowhere", "k", "t", "c", "a")),
            "-1 5 collection `nowhere` is not in the catalog");
  EXPECT_EQ(neighbours("a", "", 0, 10), "-1 5 InvalidInput(\"edge type name requires 1..128 UTF-8 bytes\")");
}

TEST_F(Edges, RefusalsNameTheirArgumentAndCode) {
  dravino_db* h = db.get();
  // One byte past the 128-byte limit on type names.
  const std::string long_type(129, 't');
  struct Case {
    // Stored as a callable so that each link runs inside the loop, right before its error is read;
    // calling them while the table is built would leave only the last error.
    std::function<int32_t()> call;
    const char* expected;
  };
  // In the first two cases both ends are missing, and the message names the source end.
  const Case cases[] = {
      {[&] { return dravino_link(h, "nowhere", "a", "t", "zz", "b"); },
       "-1 5 collection `nowhere` is not in the catalog"},
      {[&] { return dravino_link(h, "c", "zz", "t", "c", "yy"); }, "-1 7 no row `zz` in collection `c`"},
      {[&] { return dravino_link(h, "c", "a", "t", "c", nullptr); }, "-1 5 `to_key` is NULL; it is required"},
      {[&] { return dravino_link(nullptr, "c", "a", "t", "c", "b"); }, "-1 5 `db` is NULL"},
      {[&] { return dravino_link_with(h, "c", "a", "t", "c", "b", "[1]"); },
       "-1 5 InvalidInput(\"edge properties must be an object\")"},
      {[&] { return dravino_link(h, "c", "a", long_type.c_str(), "c", "b"); },
       "-1 5 InvalidInput(\"edge type name requires 1..128 UTF-8 bytes\")"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(c.call()), c.expected);
  EXPECT_EQ(dravino_scan_count_edges(h), 0) << "a refused link leaves nothing";
  EXPECT_EQ(neighbours("a", nullptr, 0, 257),
            "-1 1 dravino_neighbours with limit 257 refused: a neighbour answer is complete or refused, and the bound "
            "is 256 edges (docs/core/GRAPH_CONTRACT.md §4.1); a wider walk is GRAPH_TABLE");
}

TEST_F(Edges, NeighboursAreDistinctDocumentsAsGetAnswersThem) {
  dravino_db* h = db.get();
  // Three parallel edges from a to b, which must count as one neighbour but as three edges in the
  // scan.
  for (const char* type : {"x", "y", "z"}) ASSERT_EQ(dravino_link(h, "c", "a", type, "c", "b"), 0) << last_error();
  ASSERT_EQ(dravino_link_with(h, "c", "b", "x", "c", "a", R"({"w":2})"), 0) << last_error();
  ASSERT_EQ(dravino_link_with(h, "c", "c", "x", "c", "a", "{}"), 0) << last_error();
  EXPECT_EQ(dravino_scan_count_edges(h), 5);

  const std::string b = R"({"collection":"c","document":)" + *take(dravino_get(h, "c", "b")) + R"(,"key":"b"})";
  // Limit 1 is enough in direction 0 because it counts distinct documents, not the three edges.
  EXPECT_EQ(neighbours("a", nullptr, 0, 1), "[" + b + "]");
  // Direction 7 takes edges both ways: b is linked in both directions but listed once, and c is
  // reached by its edge into a.
  EXPECT_EQ(neighbours("a", nullptr, 7, 2),
            R"([)" + b + R"(,{"collection":"c","document":{"_key":"c","n":1},"key":"c"}])");
  // Two neighbours against a limit of 1 give a refusal, not a shortened list.
  EXPECT_EQ(neighbours("a", nullptr, 2, 1),
            "-1 5 InvalidInput(\"neighbor result exceeds requested complete-result limit\")");
  EXPECT_EQ(neighbours("a", "never", 0, 0), "[]");
  // The only edge of c leaves it, so direction 1, the incoming one, finds nothing and fits a limit
  // of 0.
  EXPECT_EQ(neighbours("c", nullptr, 1, 0), "[]");

  EXPECT_EQ(dravino_unlink(h, "c", "a", "y", "c", "b"), 1) << last_error();
  EXPECT_EQ(dravino_unlink(h, "c", "a", "y", "c", "b"), 0) << last_error();
  EXPECT_EQ(dravino_unlink(h, "c", "a", "never", "c", "b"), 0) << last_error();
  // Four edges are left after the unlink; three touch b (x and z from a, x back to a), so only c
  // to a remains.
  EXPECT_EQ(dravino_delete(h, "c", "b"), 1);
  EXPECT_EQ(dravino_scan_count_edges(h), 1) << "the document took its edges with it";
}

}  // namespace
}  // namespace dravino::testing
