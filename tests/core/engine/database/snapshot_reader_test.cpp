// Snapshot readers: admission beside a live writer of this process or of a
// forked one through the publication hint and the eight reader slots, the
// refusals of an admission, a reader opened with no writer live, and the
// read-only Database a reader serves.
#include "core/engine/database/snapshot_reader.h"

#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/engine/database/open.h"
#include "core/engine/store/pagewal/reader_table.h"
#include "core/kernel/files.h"
#include "core/kernel/io.h"
#include "support/catalog_fixture.h"
#include "support/temp_dir.h"
#include "support/reader_has.h"

namespace dravino::engine::database {
namespace {

using testing::reader_has;

using store::pagewal::IoMode;
using store::pagewal::StoreConfig;
using store::pagewal::SyncMode;
using testing::must;
using testing::outcome;

// Opens snapshot readers on a directory, mostly beside the live writer of Served, and checks
// through reader_has which keys each one sees. A commit by the writer renews the hint in the
// directory, an admission reads that hint and claims a slot, and the reader then stays on that
// commit until it is destroyed. The held slot is also what keeps a checkpoint from folding the
// log, so the tests reset readers on purpose before they expect a fold. Forked children repeat
// some checks to show that hint and slots work between processes.
constexpr uint64_t BUDGET = 1 << 20;
const StoreConfig kReaderConfig{BUDGET, IoMode::Buffered, SyncMode::Normal};

// A live writer with one collection "c".
struct Served {
  explicit Served(std::optional<kernel::ResourceLimits> limits = std::nullopt) {
    // The smallest budget makes a large uncommitted transaction spill into the log, which the
    // visibility test relies on.
    writer = must(open_database(tmp.path(), {store::pagewal::MIN_BUDGET_BYTES, IoMode::Buffered, SyncMode::Normal},
                                limits));
    c = must(writer->create_collection("public", "c", {}));
    must(writer->commit());
  }
  void put(const std::string& key) {
    must(writer->put(c, key, {{"n", 1}}));
    must(writer->commit());
  }
  std::unique_ptr<ReaderState> reader() { return must(open_snapshot_reader(tmp.path(), kReaderConfig, 1)); }

  // Declared before the writer, so it is destroyed after it and the directory outlives the open
  // files.
  testing::TempDir tmp;
  std::unique_ptr<Database> writer;
  uint32_t c = 0;
};

// Throws when the reader holds no slot, which fails the test.
uint32_t slot_of(ReaderState& reader) { return reader.database->store().reader_slot().value(); }

// Whether each of the nine reader files can be locked exclusively now.
bool reader_files_free(const std::filesystem::path& dir) {
  for (const auto& name : store::pagewal::reader_lock_names()) {
    auto file = kernel::open_existing_read_only(dir / name);
    if (!file || !kernel::try_lock_file(file->fd(), kernel::LockKind::Exclusive).value_or(false)) return false;
  }
  return true;
}

// Runs `body` in a forked child; its exit status.
int in_child(const std::function<bool()>& body) {
  pid_t pid = ::fork();
  // Leaves without running destructors, so the child does not tear down its copies of the parent's
  // writer and temporary directory. The body answers with a bool because test failures recorded in
  // the child would not reach the parent.
  if (pid == 0) ::_exit(body() ? 0 : 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal gives 128, apart from the 0 and 1 of the body.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

TEST(SnapshotReader, BesideALiveWriterItSeesExactlyThePublishedCommit) {
  Served s;
  s.put("a");
  auto first = must(open_snapshot_reader(s.tmp.path(), kReaderConfig, 7));
  // The generation is the number the caller passed in, not one read from the store.
  EXPECT_EQ(first->generation, 7u);
  EXPECT_EQ(slot_of(*first), 0u);
  EXPECT_TRUE(reader_has(*first, s.c, "a"));

  // A transaction big enough to spill its pages into the log before its
  // commit: a reader opened now sees none of them.
  const std::string filler(1500, 'f');
  for (int i = 0; i < 200; ++i) must(s.writer->put(s.c, fmt::format("b{}", i), {{"t", filler}}));
  // Guards the test itself: unless the log reaches past its durable end, nothing was spilled and
  // the checks below would pass for the wrong reason. The 200 fillers come to 300,000 bytes.
  ASSERT_GT(std::filesystem::file_size(s.tmp / "wal"), s.writer->store().shared()->lock()->durable_end);
  auto middle = s.reader();
  EXPECT_TRUE(reader_has(*middle, s.c, "a"));
  EXPECT_FALSE(reader_has(*middle, s.c, "b0"));
  EXPECT_FALSE(reader_has(*middle, s.c, "b199"));
  EXPECT_EQ(in_child([&] {
              auto r = open_snapshot_reader(s.tmp.path(), kReaderConfig, 1);
              return r && reader_has(**r, s.c, "a") && !reader_has(**r, s.c, "b0");
            }),
            0)
      << "nor does a reader of another process";

  must(s.writer->commit());
  EXPECT_FALSE(reader_has(*first, s.c, "b0")) << "a reader keeps its snapshot";
  EXPECT_FALSE(reader_has(*middle, s.c, "b0"));
  EXPECT_TRUE(reader_has(*s.reader(), s.c, "b0"));
  EXPECT_EQ(in_child([&] {
              auto r = open_snapshot_reader(s.tmp.path(), kReaderConfig, 1);
              return r && reader_has(**r, s.c, "a") && reader_has(**r, s.c, "b199");
            }),
            0);
  // Held slots make the checkpoint answer false, not fail; the writer can simply try again later.
  EXPECT_FALSE(must(store::lift(s.writer->store().checkpoint()))) << "readers hold their slots";
  first.reset();
  middle.reset();
  EXPECT_TRUE(must(store::lift(s.writer->store().checkpoint())));
  EXPECT_TRUE(reader_has(*s.reader(), s.c, "b199")) << "and a reader after the fold reads the data file";
}

TEST(SnapshotReader, RefusedAdmissionsAndSettings) {
  Served s;
  s.put("a");
  const auto dir = s.tmp.path();
  // Flips one bit of the hint file in place. The hint is kept in two copies 48 bytes apart, so
  // offset 33 falls in copy A and 48 + 33 = 81 on the same byte of copy B.
  auto flip = [&](uint64_t offset) {
    auto file = kernel::FilePager::create(dir / "readers.lock");
    std::array<uint8_t, 1> byte;
    ASSERT_TRUE((*file)->read_exact_at(byte, offset));
    byte[0] ^= 0x40;
    ASSERT_TRUE((*file)->write_all_at(byte, offset));
  };
  flip(48 + 33);
  EXPECT_TRUE(reader_has(*s.reader(), s.c, "a")) << "copy B damaged: read from A";
  // Copy B is still damaged, so now neither copy can be used and the admission is refused.
  flip(33);
  EXPECT_EQ(outcome(open_snapshot_reader(dir, kReaderConfig, 1)),
            "Kernel(Io(Custom { kind: WouldBlock, error: \"publication hint damaged or from another database\" }))");
  s.put("b");  // rewrites the hint
  EXPECT_TRUE(reader_has(*s.reader(), s.c, "b"));

  // Slot 0 is free, yet one missing slot file is enough to refuse the admission.
  std::filesystem::remove(dir / "reader-3.lock");
  EXPECT_EQ(outcome(open_snapshot_reader(dir, kReaderConfig, 1)),
            "Kernel(Io(Custom { kind: WouldBlock, error: \"no reader table beside the live writer (it is still "
            "opening, or is an older writer)\" }))");
  // Put back first, because reader_files_free counts a missing file as not free.
  ASSERT_TRUE(kernel::open_or_create_read_write(dir / "reader-3.lock"));
  EXPECT_TRUE(reader_files_free(dir)) << "a refused admission leaves nothing locked";

  struct Case {
    StoreConfig config;
    const char* expected;
  };
  // The budgets sit on either side of the limit: 65,535 is refused and 65,536 accepted.
  for (const Case& c : {
           Case{{65'535, IoMode::Buffered, SyncMode::Normal}, "Unsupported(\"cache budget below 65536 bytes\")"},
           Case{{65'536, IoMode::Buffered, SyncMode::Normal}, "ok"},
           Case{{BUDGET, IoMode::Direct, SyncMode::Normal},
                "Unsupported(\"page-WAL collections support IoMode::Buffered only\")"},
       }) {
    EXPECT_EQ(outcome(open_snapshot_reader(dir, c.config, 1)), c.expected);
  }
  EXPECT_EQ(outcome(open_snapshot_reader(s.tmp / "nothing", kReaderConfig, 1)),
            "Kernel(Io(Os { code: 2, message: \"No such file or directory\" }))");
}

TEST(SnapshotReader, EightSlotsTheLowestFreeFirstAndThePersistedBound) {
  Served s;
  std::vector<std::unique_ptr<ReaderState>> readers;
  for (uint32_t i = 0; i < 8; ++i) {
    readers.push_back(s.reader());
    EXPECT_EQ(slot_of(*readers.back()), i);
  }
  EXPECT_EQ(outcome(open_snapshot_reader(s.tmp.path(), kReaderConfig, 1)),
            "Kernel(ResourceLimit(\"page-WAL permits at most eight snapshots\"))");
  // With slots 3 and 5 free, the next reader takes 3, which leaves 5 as the lowest for the child
  // process.
  readers[3].reset();
  readers[5].reset();
  readers[3] = s.reader();
  EXPECT_EQ(slot_of(*readers[3]), 3u);
  EXPECT_EQ(in_child([&] {
              auto r = open_snapshot_reader(s.tmp.path(), kReaderConfig, 1);
              return r && slot_of(**r) == 5;
            }),
            0)
      << "slots are shared with other processes";

  // The limits allow two readers, so the third is refused although slots 2 to 7 are free.
  Served bounded(kernel::ResourceLimits{1 << 24, 1 << 22, 0, 5000, 2, 4096});
  auto a = bounded.reader(), b = bounded.reader();
  EXPECT_EQ(outcome(open_snapshot_reader(bounded.tmp.path(), kReaderConfig, 1)),
            "Kernel(ResourceLimit(\"persisted reader bound reached\"))");
  // Claims a slot directly, past the reader bound. Readers a and b hold 0 and 1, so getting 2
  // shows that the refused reader did not keep it.
  auto slot = store::pagewal::claim_reader_slot(bounded.tmp.path());
  ASSERT_TRUE(slot);
  EXPECT_EQ(slot->index, 2u) << "the refused reader released its slot";
}

TEST(SnapshotReader, WithNoWriterItCreatesTheReaderFilesAndAWriterOpensBesideIt) {
  testing::TempDir tmp;
  uint32_t c = 0;
  {
    Served s;
    s.put("a");
    s.put("b");
    c = s.c;
    // The writer is closed before the copy, so the files are at rest while they are copied.
    s.writer.reset();
    std::filesystem::copy(s.tmp.path(), tmp / "db", std::filesystem::copy_options::recursive);
  }
  const auto dir = tmp / "db";
  // The copy brought the lock files along; they are removed so that the reader has to create them
  // itself.
  for (const auto& name : store::pagewal::reader_lock_names()) std::filesystem::remove(dir / name);
  auto reader = must(open_snapshot_reader(dir, kReaderConfig, 1));
  EXPECT_TRUE(reader_has(*reader, c, "b"));
  for (const auto& name : store::pagewal::reader_lock_names()) EXPECT_TRUE(std::filesystem::exists(dir / name));
  EXPECT_EQ(slot_of(*reader), 0u);

  auto writer = must(open_database(dir, kReaderConfig));
  must(writer->put(c, "c", {{"n", 3}}));
  must(writer->commit());
  EXPECT_FALSE(reader_has(*reader, c, "c"));
  EXPECT_TRUE(reader_has(*must(open_snapshot_reader(dir, kReaderConfig, 1)), c, "c"));
  // The reader opened before this writer existed still blocks its fold, since both use the same
  // slot files.
  EXPECT_FALSE(must(store::lift(writer->store().checkpoint())));
  reader.reset();
  EXPECT_TRUE(must(store::lift(writer->store().checkpoint())));
}

TEST(SnapshotReader, ItsDatabaseRefusesEveryWrite) {
  Served s;
  s.put("a");
  auto reader = s.reader();
  Database& db = *reader->database;
  EXPECT_EQ(db.mode(), AccessMode::ReadOnly);
  EXPECT_EQ(outcome(db.begin_store_write()), "ReadOnly");
  EXPECT_EQ(outcome(db.put(s.c, "x", {{"n", 1}})), "ReadOnly");
  EXPECT_EQ(outcome(db.create_collection("public", "d", {})), "ReadOnly");
  EXPECT_EQ(outcome(db.commit()), "ReadOnly");
  // The store refuses on its own account as well, as the Kernel wrapping of the error shows, so
  // going around the Database does not open a way to write.
  EXPECT_EQ(outcome(store::lift(db.store().checkpoint())), "Kernel(ReadOnly)");
  EXPECT_EQ(outcome(store::lift(db.store().put(std::vector<uint8_t>{1}, std::vector<uint8_t>{2}))),
            "Kernel(ReadOnly)");
  EXPECT_TRUE(reader_has(*reader, s.c, "a"));
  // A new reader looks at the newest commit, so it would find "x" had the refused put left
  // anything behind.
  EXPECT_FALSE(reader_has(*s.reader(), s.c, "x"));
}

}  // namespace
}  // namespace dravino::engine::database
