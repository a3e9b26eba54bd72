/*
 * Checks what opening a database creates, keeps and refuses. The tests read the header copies
 * straight from the store and compare them with what the open database reports, mostly again after
 * a reopen. One test forks a child that dies in the middle of a creation, then opens the same
 * directory in the parent.
 */
#include "core/engine/database/open.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/engine/catalog/metadata_slot.h"
#include "support/catalog_fixture.h"

namespace dravino::engine::database {
namespace {

using store::pagewal::StoreConfig;
using testing::CatalogFixture;
using testing::must;
using testing::outcome;

const kernel::ResourceLimits LIMITS{1 << 24, 1 << 22, 0, 5000, 8, 4096};

// The three stored header copies, which must be identical.
catalog::TypedCollectionHeader stored_header(store::pagewal::PageWalStore& store) {
  // Compares the raw bytes of the copies before decoding, so a difference that decoding might hide
  // is still found.
  std::vector<std::vector<uint8_t>> copies;
  for (const auto& key : catalog::header_copy_keys()) copies.push_back(**store.get(key));
  EXPECT_EQ(copies[0], copies[1]);
  EXPECT_EQ(copies[0], copies[2]);
  return must(catalog::TypedCollectionHeader::decode(copies[0]));
}

TEST(DatabaseOpen, ANewDatabaseHoldsTheFirstHeaderInItsFirstCommit) {
  CatalogFixture fixture;
  // One commit in all: the empty tree and the header go in together.
  EXPECT_EQ(fixture.store().shared()->counters.commits.load(), 1u);
  EXPECT_FALSE(fixture.store().dirty());
  auto header = stored_header(fixture.store());
  EXPECT_EQ(header.counters, (catalog::HeaderCounters{1, 1}));
  EXPECT_FALSE(header.index_fields);
  EXPECT_FALSE(header.limits);
  // With neither index fields nor limits to store, the header keeps its first form.
  EXPECT_EQ(catalog::MetadataSlot::magic_of(**fixture.store().get(catalog::header_copy_keys()[0])),
            catalog::magic::HEADER_V1);
  ASSERT_TRUE(fixture.reopen());
  EXPECT_FALSE(fixture.db().index_fields());
  EXPECT_FALSE(fixture.store().allowances());
}

TEST(DatabaseOpen, CreationLimitsAreKeptAndEnforcedFromTheStart) {
  CatalogFixture fixture(LIMITS);
  ASSERT_TRUE(fixture.store().allowances());
  EXPECT_EQ(fixture.store().allowances()->wal_bytes, LIMITS.wal_bytes);
  EXPECT_EQ(stored_header(fixture.store()).limits->tracked_pages, LIMITS.tracked_pages);
  ASSERT_TRUE(fixture.reopen());
  EXPECT_EQ(fixture.db().resource_limits()->wal_reserve, LIMITS.wal_reserve);
  EXPECT_EQ(fixture.store().allowances()->data_bytes, LIMITS.data_bytes);
}

TEST(DatabaseOpen, LimitsTheStoreCannotServeCreateNothing) {
  testing::TempDir tmp;
  auto limits = LIMITS;
  // Too small a data allowance for the store to work with; the other limits stay as they were.
  limits.data_bytes = 8192;
  EXPECT_EQ(outcome(open_database(tmp / "db", StoreConfig{}, limits)),
            "Kernel(ResourceLimit(\"invalid resource limits\"))");
  // The refusal comes before the directory is made, so a later open with good limits starts from
  // nothing.
  EXPECT_FALSE(std::filesystem::exists(tmp / "db"));
}

// A creation killed after its header was written and before the commit that
// holds it: the next open finds no commit and creates the database afresh
// (were the header committed apart from the empty tree, a kill between the
// two commits would leave a database no open accepts).
TEST(DatabaseOpen, ACreationKilledBeforeItsCommitIsRedone) {
  testing::TempDir tmp;
  const auto dir = tmp / "db";
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::optional<OpenedCatalog> opened;
    auto hooks = catalog_hooks(LIMITS, opened);
    // Keeps the real hook under its own name before it is replaced. The lambda captures by
    // reference, so calling through `hooks.create_catalog` would call the lambda itself.
    auto create = hooks.create_catalog;
    hooks.create_catalog = [&](store::pagewal::PageWalStore& store) -> Result<void> {
      // The exit codes tell the parent where the child ended: 3 if the creation failed, 5 if the
      // signal did not stop it, 6 if the open returned without running the hook. `_exit` keeps the
      // child from running the parent's exit handlers.
      if (auto r = create(store); !r) ::_exit(3);
      ::raise(SIGKILL);
      ::_exit(5);
    };
    (void)store::pagewal::open_writer_store(dir, StoreConfig{}, hooks);
    ::_exit(6);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child exit " << WEXITSTATUS(status);

  auto db = open_database(dir, StoreConfig{});
  ASSERT_TRUE(db) << db.error().display();
  auto header = stored_header((*db)->store());
  EXPECT_EQ(header.counters, (catalog::HeaderCounters{1, 1}));
  EXPECT_FALSE(header.limits) << "the redone creation is this open's, without the dead one's limits";
  // Destroys the first database, and with it its store, before the directory is opened a second
  // time.
  db->reset();
  EXPECT_TRUE(open_database(dir, StoreConfig{})) << "and it opens again";
}

}  // namespace
}  // namespace dravino::engine::database
