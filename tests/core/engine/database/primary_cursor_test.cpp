// The primary cursor of a row reader: opened once, reused, kept working
// after its Database is poisoned, and releasing exactly its one leaf pin.
#include "core/engine/database/primary_cursor.h"

#include <gtest/gtest.h>

#include "core/engine/catalog/key_space.h"
#include "support/catalog_fixture.h"

namespace dravino::engine::database {
namespace {

using catalog::row_key;
using testing::CatalogFixture;
using testing::kFirstCollection;
using testing::must;
using testing::outcome;


// Rows 1..300 of collection 1, 200 bytes each: several leaves.
void rows(CatalogFixture& f) {
  // The values alone come to 300 * 200 = 60,000 bytes, which is what spreads the rows over several
  // leaves.
  const std::vector<uint8_t> value(200, 5);
  for (uint64_t s = 1; s <= 300; ++s) ASSERT_TRUE(f.store().put(row_key(kFirstCollection, s), value));
  must(f.db().commit());
}

// Hits and misses together count each page request, whether or not the page was already in the
// pool, so an unchanged sum means no page was asked for.
uint64_t pool_reads(CatalogFixture& f) {
  const auto& stats = f.store().pool().stats();
  return stats.hits + stats.misses;
}

// Returns a copy of the key, so the result does not depend on where the cursor moves next.
std::vector<uint8_t> current_key(PrimaryCursor& reader) {
  auto entry = reader.cursor().current();
  EXPECT_TRUE(entry && *entry);
  return {(*entry)->key.begin(), (*entry)->key.end()};
}

TEST(PrimaryCursor, TheFirstReseekSeeksAndLaterOnesReuseTheCursor) {
  CatalogFixture fixture;
  rows(fixture);
  PrimaryCursor reader(fixture.db());
  // The start key is what the first `reseek` descends to, so it has to be set before that call.
  reader.start_key() = row_key(kFirstCollection, 100);
  must(reader.reseek(100));
  ASSERT_TRUE(reader.is_open());
  ASSERT_TRUE(reader.cursor().skip_to(row_key(kFirstCollection, 100)));
  EXPECT_EQ(current_key(reader), row_key(kFirstCollection, 100));

  kernel::TreeCursor* opened = &reader.cursor();
  const uint64_t reads = pool_reads(fixture);
  // Row 1 lies behind the cursor, which stands on row 100. An open cursor ignores the start key:
  // `reseek` only records the target 120, and the caller's `skip_to` does the moving.
  reader.start_key() = row_key(kFirstCollection, 1);
  must(reader.reseek(120));
  EXPECT_EQ(pool_reads(fixture), reads) << "no descent from the root";
  EXPECT_EQ(&reader.cursor(), opened);
  EXPECT_EQ(reader.target(), 120u);
  ASSERT_TRUE(reader.cursor().skip_to(row_key(kFirstCollection, 120)));
  EXPECT_EQ(current_key(reader), row_key(kFirstCollection, 120)) << "the cursor moves on from where it stood";
}

TEST(PrimaryCursor, APoisonedDatabaseRefusesANewCursorButNotAnOpenOne) {
  CatalogFixture fixture;
  rows(fixture);
  auto& db = fixture.db();
  PrimaryCursor open(db);
  open.start_key() = row_key(kFirstCollection, 1);
  must(open.reseek(1));

  db.poison();
  PrimaryCursor fresh(db);
  // The poisoned state is checked when a cursor is opened, so the reader that was opened earlier
  // can still reach row 250 below.
  EXPECT_EQ(outcome(fresh.reseek(1)), "Failed");
  EXPECT_FALSE(fresh.is_open());
  must(open.reseek(250));
  ASSERT_TRUE(open.cursor().skip_to(row_key(kFirstCollection, 250)));
  EXPECT_EQ(current_key(open), row_key(kFirstCollection, 250));

  // Gives up the open cursor before the rollback. After the rollback the refusal comes from the
  // store's own poisoning, as the different error text shows.
  open.release();
  must(db.rollback());
  fixture.store().poison();
  EXPECT_EQ(outcome(fresh.reseek(1)), "Kernel(StorePoisoned)");
}

TEST(PrimaryCursor, ReleasingAReaderOnAnEntryUnpinsOnePage) {
  CatalogFixture fixture;
  rows(fixture);
  PrimaryCursor reader(fixture.db());
  reader.start_key() = row_key(kFirstCollection, 1);
  must(reader.reseek(0));
  // Puts the cursor on an entry, so that it holds a leaf pin to release.
  ASSERT_TRUE(reader.cursor().skip_to(row_key(kFirstCollection, 200)));
  // `stats` is a reference and follows the pool as it changes, while `pinned` is a copy of the
  // count before the release.
  const auto& stats = fixture.store().pool().stats();
  const uint32_t pinned = stats.pins_now;
  reader.release();
  EXPECT_EQ(stats.pins_now, pinned - 1);
  EXPECT_FALSE(reader.is_open());
  reader.release();
  EXPECT_EQ(stats.pins_now, pinned - 1) << "a released reader holds nothing";
}

}  // namespace
}  // namespace dravino::engine::database
