// The open's catalog check and its drop in flight: a database opens only when
// its header, index catalog and graph catalog agree, and a refused database
// is left exactly as it was.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>

#include "core/engine/catalog/key_space.h"
#include "core/engine/catalog/metadata_slot.h"
#include "core/engine/database/open.h"
#include "support/bytes.h"
#include "support/catalog_fixture.h"

namespace dravino::engine::database {
namespace {

using store::Kind;
using store::pagewal::StoreConfig;
using testing::CatalogFixture;
using testing::from_hex;
using testing::must;
using testing::outcome;

// Every file of the directory with its bytes.
std::map<std::string, std::vector<uint8_t>> directory_bytes(const std::filesystem::path& dir) {
  std::map<std::string, std::vector<uint8_t>> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    files[entry.path().filename()] = {std::istreambuf_iterator<char>(in), {}};
  }
  return files;
}

// Writes past a small pool without committing and closes: the evicted pages
// stay in the log as an abandoned transaction, which an open that went on
// would cut off.
void leave_abandoned_frames(const std::filesystem::path& dir) {
  const auto wal_before = std::filesystem::file_size(dir / "wal");
  {
    using namespace store::pagewal;
    auto store = must(open_writer_store(dir, StoreConfig{MIN_BUDGET_BYTES, IoMode::Buffered, SyncMode::Normal}));
    const std::vector<uint8_t> value(1000, 7);
    // Enough evicted pages that some pass the frames a transaction keeps
    // staged and reach the log.
    for (uint32_t i = 0; i < 600; ++i) {
      const std::vector<uint8_t> key{0x7F, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
      must(store::lift(store->put(key, value)));
    }
  }
  ASSERT_GT(std::filesystem::file_size(dir / "wal"), wal_before);
}

// A drop mode the reader refuses goes through the store alone: the
// Database's writer refuses to write it.
void mark_dropping(CatalogFixture& f, uint32_t collection, uint8_t mode = 1) {
  must(f.db().admit_feature(catalog::FEATURE_DROP_IN_FLIGHT));
  auto descriptor = must(f.db().read_collection_descriptor(collection));
  descriptor.drop_state = catalog::DropState{catalog::DropPhase::Rows, static_cast<catalog::DropMode>(mode), 5};
  if (mode > 1) {
    f.put_copies(catalog::collection_copy_keys(collection), must(descriptor.encode()));
  } else {
    must(f.db().write_collection_descriptor(descriptor));
  }
}

// Collections 1, 2 and 3, committed, the header in its feature-carrying form.
void three_collections(CatalogFixture& f) {
  must(f.db().admit_feature(catalog::FEATURE_LIVE_ROW_COUNTS));
  for (const char* name : {"a", "b", "c"}) f.add_collection(name, {{"n", Kind::Int}});
}

TEST(CatalogOpen, TheDropInFlightIsTheDroppingCollectionOfSmallestId) {
  struct Case {
    const char* what;
    void (*setup)(CatalogFixture&);
    const char* expected;  // the open's outcome, or the drop in flight
  };
  const Case cases[] = {
      {"no drop", [](CatalogFixture&) {}, "none"},
      {"collection 2 dropping", [](CatalogFixture& f) { mark_dropping(f, 2); }, "2"},
      {"collections 3 and 2 dropping",
       [](CatalogFixture& f) {
         mark_dropping(f, 3);
         mark_dropping(f, 2);
       },
       "2"},
      {"the bit without a dropping collection",
       [](CatalogFixture& f) { must(f.db().admit_feature(catalog::FEATURE_DROP_IN_FLIGHT)); },
       "Corrupt(\"collection header declares a drop in flight and no collection is DROPPING\")"},
      {"a descriptor key of collection 0",
       [](CatalogFixture& f) {
         must(f.db().admit_feature(catalog::FEATURE_DROP_IN_FLIGHT));
         ASSERT_TRUE(f.store().put(from_hex("01 00 81 00"), from_hex("00")));
       },
       "Corrupt(\"catalog replica key\")"},
      {"a descriptor key with a byte after the id",
       [](CatalogFixture& f) {
         mark_dropping(f, 3);
         ASSERT_TRUE(f.store().put(from_hex("01 00 81 01 00"), from_hex("00")));
       },
       "Corrupt(\"catalog replica key\")"},
      {"a descriptor key of a 40-bit id",
       [](CatalogFixture& f) {
         must(f.db().admit_feature(catalog::FEATURE_DROP_IN_FLIGHT));
         ASSERT_TRUE(f.store().put(from_hex("01 00 85 01 00 00 00 00"), from_hex("00")));
       },
       "Corrupt(\"out of range integral type conversion attempted\")"},
      // A copy is read as the collection its key names: one filed under
      // another collection's key is damaged, whatever it says.
      {"collection 3's dropping descriptor filed under collection 2",
       [](CatalogFixture& f) {
         mark_dropping(f, 3);
         f.put_copies(catalog::collection_copy_keys(2), must(must(f.db().read_collection_descriptor(3)).encode()));
       },
       "Corrupt(\"all metadata copies missing or damaged\")"},
      {"one copy of collection 2 filed from the dropping collection 3",
       [](CatalogFixture& f) {
         mark_dropping(f, 3);
         const auto slot = must(must(f.db().read_collection_descriptor(3)).encode());
         ASSERT_TRUE(f.store().put(catalog::replica_key(catalog::tag::COLLECTION, 1, 2), slot));
       },
       "3"},
      // Drop mode 2 fails every copy's decoding ("catalog drop mode").
      {"a dropping descriptor of drop mode 2", [](CatalogFixture& f) { mark_dropping(f, 2, 2); },
       "Corrupt(\"all metadata copies missing or damaged\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CatalogFixture fixture;
    three_collections(fixture);
    c.setup(fixture);
    must(fixture.db().commit());
    auto reopened = fixture.reopen();
    if (!reopened) {
      EXPECT_EQ(reopened.error().display(), c.expected);
      continue;
    }
    auto drop = fixture.db().drop_in_flight();
    EXPECT_EQ(drop ? std::to_string(*drop) : "none", c.expected);
  }
}

TEST(CatalogOpen, AHeaderWithoutFeaturesScansNoDescriptor) {
  CatalogFixture fixture;
  ASSERT_TRUE(fixture.store().put(from_hex("01 00 81 00"), from_hex("00")));
  fixture.commit_and_reopen();
  EXPECT_FALSE(fixture.db().drop_in_flight());
}

TEST(CatalogOpen, ADropModeOtherThanRestrictOrCascadeIsDamage) {
  EXPECT_EQ(outcome(catalog::decode_drop_mode(1)), "ok");
  EXPECT_EQ(outcome(catalog::decode_drop_mode(2)), "Corrupt(\"catalog drop mode\")");
}

TEST(CatalogOpen, ARefusalIsTheCatalogsOwnErrorAndChangesNoByte) {
  const struct {
    const char* what;
    void (*damage)(CatalogFixture&);
    const char* expected;
  } cases[] = {
      {"an orphan index descriptor",
       [](CatalogFixture& f) {
         const auto slot = must(must(f.db().index_descriptor(1)).encode());
         ASSERT_TRUE(f.store().put(catalog::index_replica_key(9, 0), slot));
       },
       "Corrupt(\"orphan index descriptor\")"},
      {"an endpoint set without its feature",
       [](CatalogFixture& f) { ASSERT_TRUE(f.store().put(from_hex("7E 81 00 81 01 00 81 01 81 01"), {})); },
       "Corrupt(\"graph endpoint sets exist without the endpoint feature\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CatalogFixture fixture;
    three_collections(fixture);
    fixture.add_scalar_index(1, "by_n", "n", Kind::Int);
    c.damage(fixture);
    must(fixture.db().commit());
    fixture.close();
    leave_abandoned_frames(fixture.path());
    const auto before = directory_bytes(fixture.path());
    EXPECT_EQ(outcome(open_database(fixture.path(), StoreConfig{})), c.expected);
    EXPECT_TRUE(directory_bytes(fixture.path()) == before) << "the refused open changed the directory";
  }
}

}  // namespace
}  // namespace dravino::engine::database
