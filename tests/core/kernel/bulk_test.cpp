/*
 * Drives the bulk loader, which builds a tree from sorted records or extends an existing tree at
 * its right edge, against a real store in a temporary directory, along with the spill files it
 * uses for scratch data. A vector-backed source feeds records in, and the resulting tree is judged
 * by its page layout, by a structural check and by scanning it back, in some tests after a commit
 * and reopen. Because append can move the root, callers carry the returned root into the next
 * step. Input that breaks the ordering or size rules must leave the store poisoned. The spill
 * tests write, seal and reread records, then damage the file to see that reading reports an error.
 */
#include "core/kernel/bulk.h"

#include <fstream>
#include <iterator>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/engine/store/pagewal/store_open.h"
#include "core/kernel/spill.h"
#include "support/bytes.h"
#include "support/temp_dir.h"
#include "support/tree_fixture.h"

namespace dravino::kernel {
namespace {

using engine::store::pagewal::open_writer_store;
using engine::store::pagewal::PageWalStore;
using engine::store::pagewal::StoreConfig;
using testing::bytes;
using testing::TempDir;

using Entries = std::vector<std::pair<std::string, std::string>>;

// Hands out the entries in order, one per call, then nullopt on each later call. Since the
// position moves with each pull, a caller can tell whether a loader consumed anything.
class VectorSource final : public BulkSource {
 public:
  explicit VectorSource(const Entries& entries) : entries_(entries) {}
  std::optional<BulkRecord> next() override {
    if (at_ == entries_.size()) return std::nullopt;
    const auto& [k, v] = entries_[at_++];
    return BulkRecord{bytes(k), bytes(v)};
  }

 private:
  // Held by reference, so the entries must outlive the source. A temporary passed to Loaded::load
  // lasts until the end of the full expression, which covers the build.
  const Entries& entries_;
  size_t at_ = 0;
};

// A fresh writer store in its own temporary directory. The members are destroyed in reverse order,
// so the store is closed before the directory that holds its files goes away; keep dir declared
// first.
struct Loaded {
  TempDir dir;
  std::unique_ptr<PageWalStore> store;

  Loaded() {
    auto s = open_writer_store(dir / "db", StoreConfig{});
    EXPECT_TRUE(s);
    store = std::move(*s);
  }
  KResult<BulkResult> load(const Entries& entries, uint16_t tree_id = 5) {
    VectorSource source(entries);
    return BulkLoader::build(*store, tree_id, source, {dir.path(), "spill"});
  }
  // Collects the tree in key order, starting from an empty seek key. The cursor's result has two
  // layers: a failed outer result is an error and is recorded by EXPECT_TRUE, while an empty inner
  // value is the normal end. Both stop the loop, so a broken page cannot make it spin.
  Entries scan(uint16_t tree_id, uint32_t root) {
    Entries out;
    auto cursor = store->tree(tree_id, root).seek({});
    EXPECT_TRUE(cursor);
    while (true) {
      auto e = cursor->next();
      EXPECT_TRUE(e);
      if (!e || !*e) break;
      out.emplace_back(testing::text((*e)->key), testing::text((*e)->value));
    }
    return out;
  }
  // Copies the page into the caller's buffer so that the view stays readable after the pin is
  // released on return. The view points into keep, so a second call with the same buffer
  // invalidates the first view.
  PageView page(uint32_t page_no, std::vector<uint8_t>& keep) {
    auto pin = store->pool().read_pin(page_no);
    EXPECT_TRUE(pin);
    auto b = pin->page().bytes();
    keep.assign(b.begin(), b.end());
    return PageView(PageBytes(keep.data(), PAGE_SIZE));
  }
};

std::string padded(std::string head, size_t length, char fill) {
  // Taking the larger of the two lengths means a head longer than the requested length is kept
  // whole; resize alone would cut it and could make distinct keys equal.
  head.resize(std::max(length, head.size()), fill);
  return head;
}

// Root 0 stands for "no tree" here, and the unchanged page count shows that not even an empty leaf
// was allocated.
TEST(BulkLoad, EmptyInputAllocatesNothing) {
  Loaded l;
  uint32_t pages = l.store->pool().page_count();
  auto r = l.load({});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->root, 0u);
  EXPECT_EQ(r->records, 0u);
  EXPECT_EQ(l.store->pool().page_count(), pages);
}

TEST(BulkLoad, LoadedTreeEqualsTheInsertedOneAndSurvivesReopen) {
  Loaded l;
  Entries entries;
  // With its slot a record takes about 226 bytes, so some 16 fit in a leaf and 6000 of them need
  // about 375 leaves. That is far more than one interior page of 200-byte separators can address,
  // hence a depth of at least 3.
  for (int i = 0; i < 6000; ++i) {
    entries.emplace_back(padded(fmt::format("key{:06}", i), 200, 'k'), std::string(1 + i % 40, 'v'));
  }
  // Sorts after the "key" entries, as the input must be ascending. At about 4013 bytes with its
  // slot it exceeds the 3650-byte fill of a leaf yet is below the record limit, so it has to be
  // accepted in a leaf alone.
  entries.emplace_back("zzz-big", std::string(4000, 'b'));
  auto r = l.load(entries, 5);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->records, entries.size());
  auto shape = testing::check_tree(l.store->pool(), r->root, 5, false);
  EXPECT_EQ(shape.error, "");
  EXPECT_EQ(shape.entries, entries.size());
  EXPECT_GE(shape.depth, 3u);

  // The reference tree goes into the same store under another tree id, built by ordinary inserts.
  // The scans are compared rather than the pages, since the two ways of building pack leaves
  // differently.
  auto inserted = BTree::create(l.store->pool(), 6);
  ASSERT_TRUE(inserted);
  BTree tree = l.store->tree(6, inserted->root());
  for (const auto& [k, v] : entries) ASSERT_TRUE(tree.insert(bytes(k), bytes(v)));
  EXPECT_EQ(l.scan(5, r->root), l.scan(6, tree.root()));
  ASSERT_TRUE(l.store->commit());

  uint32_t root = r->root;
  // The first store has to be closed before the same path is opened again for writing. The root
  // number was copied out beforehand and is what finds the tree afterwards.
  l.store.reset();
  auto reopened = open_writer_store(l.dir / "db", StoreConfig{});
  ASSERT_TRUE(reopened);
  l.store = std::move(*reopened);
  EXPECT_EQ(l.scan(5, root), entries);
  auto got = l.store->tree(5, root).get(bytes(entries[4321].first));
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(testing::text(**got), entries[4321].second);
}

TEST(BulkLoad, LeavesFillTo3650BytesAndChainLeftToRight) {
  // Compact records of an 8-byte key: K + 2 + V bytes, plus 4 for the slot.
  for (auto [last_record, leaves] : {std::pair{46, 1u}, std::pair{47, 2u}}) {
    SCOPED_TRACE(last_record);
    Loaded l;
    Entries entries;
    // Each of these records takes 8 + 2 + 76 + 4 = 90 bytes, so 40 of them use 3600 and leave
    // exactly 50 below the limit.
    for (int i = 0; i < 40; ++i) entries.emplace_back(fmt::format("k{:07}", i), std::string(86 - 10, 'v'));
    // A last record of 46 bytes plus its 4-byte slot lands on 3650 and still fits; 47 makes 3651
    // and starts a second leaf. The limit is therefore inclusive.
    entries.emplace_back("k9999999", std::string(last_record - 10, 'w'));
    auto r = l.load(entries);
    ASSERT_TRUE(r);
    std::vector<uint8_t> keep;
    PageView root = l.page(r->root, keep);
    // An interior page's link is its leftmost child, while a leaf's link is its right neighbour,
    // with 0 ending the chain. Everything needed from root is read before the loop below, which
    // reuses keep and so overwrites the bytes root points at.
    uint32_t first_leaf = leaves == 1 ? r->root : root.link();
    EXPECT_EQ(root.raw_kind(), leaves == 1 ? 2 : 3);
    uint32_t count = 0;
    for (uint32_t p = first_leaf; p != 0; ++count) p = l.page(p, keep).link();
    EXPECT_EQ(count, leaves);
  }
}

TEST(BulkLoad, LastSeparatorJoinsItsPageOrTakesAPartner) {
  // One record per leaf, so every key becomes a separator of 200 bytes (210
  // with its child and slot); the last separator's length decides.
  for (auto [last_key, root_records] : {std::pair{400, 18u}, std::pair{500, 1u}}) {
    SCOPED_TRACE(last_key);
    Loaded l;
    Entries entries;
    for (int i = 0; i < 19; ++i) {
      entries.emplace_back(padded(fmt::format("s{:03}", i), i == 18 ? last_key : 200, 'x'),
                           std::string(2000, 'v'));
    }
    auto r = l.load(entries);
    ASSERT_TRUE(r);
    std::vector<uint8_t> keep;
    PageView root = l.page(r->root, keep);
    EXPECT_EQ(root.entry_count(), root_records);
    if (root_records == 1) {
      // When the last separator does not fit, the 17th moves up into a new root, leaving 16 on the
      // left page and the last one on the right: 16 + 1 + 1 = 18. This avoids a right page with no
      // separator at all. Separate buffers keep root readable while its children are loaded.
      std::vector<uint8_t> keep_left, keep_right;
      EXPECT_EQ(l.page(root.link(), keep_left).entry_count(), 16u);
      EXPECT_EQ(l.page(InteriorRecord::child_of(root.slot(0)), keep_right).entry_count(), 1u);
    }
    EXPECT_EQ(testing::check_tree(l.store->pool(), r->root, 5, false).error, "");
  }
}

TEST(BulkLoad, BadInputPoisonsTheStore) {
  struct Case {
    const char* name;
    Entries entries;
    KernelError error;
  };
  // A one-byte key with a value of 4053 - 3 = 4050 bytes gives a record of 1 + 2 + 4050 = 4053,
  // one byte over the limit. Each bad record comes after good ones, so the failure strikes a build
  // already under way.
  const Case cases[] = {
      {"duplicate key", {{"a", "1"}, {"b", "2"}, {"b", "3"}}, KernelError::duplicate_key()},
      {"record of 4053 bytes", {{"a", "1"}, {"b", std::string(4053 - 3, 'x')}}, KernelError::too_large()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Loaded l;
    auto r = l.load(c.entries);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_TRUE(l.store->poisoned());
    // Once poisoned, the store refuses even valid input, and with a different error from the one
    // that caused it.
    EXPECT_EQ(l.load({{"x", "y"}}).error(), KernelError::store_poisoned());
    // The parent spill directory remains after a failed build, but the scratch directory made
    // inside it must be gone.
    EXPECT_TRUE(std::filesystem::is_empty(l.dir / "spill"));
  }
  Loaded l;
  // The other side of the limit: 1 + 2 + 4049 = 4052 bytes is the largest record accepted.
  auto alone = l.load({{"a", std::string(4052 - 3, 'x')}});
  ASSERT_TRUE(alone) << alone.error().display();
}

// Entries "{prefix}{i:06}" padded to `key_bytes`, values of 1..40 bytes and
// every 97th one (under a short key) nearly a page alone.
Entries bulk_append_run(char prefix, int from, int count, size_t key_bytes) {
  Entries out;
  for (int i = from; i < from + count; ++i) {
    // The number is zero-padded so that byte order matches numeric order, letting successive runs
    // continue the same ascending sequence. Large values are withheld from long keys because 1500
    // + 3000 bytes would exceed the record limit.
    out.emplace_back(padded(fmt::format("{}{:06}", prefix, i), key_bytes, 'k'),
                     std::string(i % 97 == 0 && key_bytes < 1000 ? 3000 : 1 + i % 40, 'v'));
  }
  return out;
}

TEST(BulkAppend, GrowsTheRightEdgeOfEveryShapeOfTree) {
  // The tree before the appends: empty, one leaf, several levels bulk-loaded,
  // or put entry by entry (leaves split full rather than packed). The steps
  // are sized so that leaves, interior pages and the root all fill.
  struct Case {
    const char* name;
    int base;          // entries before the appends
    bool inserted;     // the base put by BTree::insert rather than loaded
    size_t key_bytes;  // long keys fill interior pages fast
    std::vector<int> steps;
  };
  // The one-leaf base really is one leaf: entry 0 takes 12 + 2 + 3000 + 4 = 3018 bytes and the
  // next four 20 to 23 each, 3104 in total. With 1500-byte keys a separator takes 1510 bytes, so
  // an interior page holds two at most and the tree gains levels quickly.
  const Case cases[] = {
      {"empty root leaf", 0, true, 12, {1, 2, 300}},
      {"one leaf", 5, false, 12, {1, 40, 3000}},
      {"levels loaded", 6000, false, 40, {1, 7000, 20}},
      {"levels inserted", 3000, true, 40, {2500, 1}},
      {"long keys grow the root", 30, false, 1500, {1, 200, 600}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Loaded l;
    Entries all = bulk_append_run('a', 0, c.base, c.key_bytes);
    uint32_t root;
    if (c.inserted) {
      auto created = BTree::create(l.store->pool(), 5);
      ASSERT_TRUE(created);
      BTree tree = l.store->tree(5, created->root());
      for (const auto& [k, v] : all) ASSERT_TRUE(tree.insert(bytes(k), bytes(v)));
      root = tree.root();
    } else {
      auto r = l.load(all);
      ASSERT_TRUE(r) << r.error().display();
      root = r->root;
    }
    ASSERT_TRUE(l.store->commit());
    int next = c.base;
    for (int count : c.steps) {
      const Entries step = bulk_append_run('a', next, count, c.key_bytes);
      next += count;
      VectorSource source(step);
      auto appended = BulkLoader::append(*l.store, 5, root, source);
      ASSERT_TRUE(appended) << appended.error().display();
      // The outer result reports errors; the inner optional is empty when append declines the
      // tree. Here it must have gone ahead.
      ASSERT_TRUE(*appended);
      // The count covers this append alone, not the whole tree, whereas shape.entries below is
      // compared with the running total.
      EXPECT_EQ((*appended)->records, step.size());
      // The root changes when the tree gains a level, so the next step must start from the
      // returned one.
      root = (*appended)->root;
      all.insert(all.end(), step.begin(), step.end());
      auto shape = testing::check_tree(l.store->pool(), root, 5, false);
      ASSERT_EQ(shape.error, "");
      EXPECT_EQ(shape.entries, all.size());
      ASSERT_TRUE(l.store->commit());
    }
    l.store.reset();
    auto reopened = open_writer_store(l.dir / "db", StoreConfig{});
    ASSERT_TRUE(reopened);
    l.store = std::move(*reopened);
    EXPECT_EQ(l.scan(5, root), all);
    EXPECT_EQ(testing::check_tree(l.store->pool(), root, 5, false).error, "");
    // The grown tree goes on taking puts and deletes.
    BTree tree = l.store->tree(5, root);
    // The "!" suffix puts the new key directly after the first one, at the left end, while the
    // removal hits the right edge that the appends built. The check then uses tree.root(), since
    // these changes may move the root too.
    ASSERT_TRUE(tree.insert(bytes(all.front().first + "!"), bytes("put")));
    ASSERT_TRUE(tree.remove(bytes(all.back().first)));
    EXPECT_EQ(testing::check_tree(l.store->pool(), tree.root(), 5, false).error, "");
  }
}

// Append requires keys strictly above the tree's last key, here "m". An equal key and a repeat
// within the input are both reported as duplicates, while a lower key is an I/O error with its own
// message. The base is committed first, so the poisoning comes from the append.
TEST(BulkAppend, InputNotAboveTheTreeFailsAndPoisons) {
  struct Case {
    const char* name;
    Entries input;
    KernelError::Kind error;
  };
  const Case cases[] = {
      {"the tree's last key again", {{"m", "1"}}, KernelError::Kind::DuplicateKey},
      {"below the tree's last key", {{"l", "1"}}, KernelError::Kind::Io},
      {"a repeat within the input", {{"n", "1"}, {"n", "2"}}, KernelError::Kind::DuplicateKey},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Loaded l;
    auto r = l.load({{"a", "1"}, {"m", "2"}});
    ASSERT_TRUE(r);
    ASSERT_TRUE(l.store->commit());
    VectorSource source(c.input);
    auto appended = BulkLoader::append(*l.store, 5, r->root, source);
    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.error().kind(), c.error);
    if (c.error == KernelError::Kind::Io) {
      EXPECT_EQ(appended.error().io_error().message(), "bulk input went below the keys before it");
    }
    EXPECT_TRUE(l.store->poisoned());
  }
}

TEST(BulkAppend, AFrozenRightEdgeIsLeftAloneAndNothingIsPulled) {
  Loaded l;
  auto r = l.load(bulk_append_run('a', 0, 3000, 40));
  ASSERT_TRUE(r);
  ASSERT_TRUE(l.store->commit());
  const Entries step = bulk_append_run('a', 3000, 10, 40);
  VectorSource source(step);
  // Setting the bound to the page count puts the tree's existing pages under it, including the
  // right edge that append would have to modify. Append then reports success with an empty
  // optional, which leaves the caller free to insert the records another way.
  l.store->pool().set_frozen_bound(l.store->pool().page_count());
  auto appended = BulkLoader::append(*l.store, 5, r->root, source);
  l.store->pool().set_frozen_bound(0);
  ASSERT_TRUE(appended) << appended.error().display();
  EXPECT_FALSE(*appended);
  EXPECT_EQ(source.next()->key.size(), 40u);  // the first record is still due
  // The earlier commit left nothing pending, so a count of zero shows that the declined append
  // modified no page.
  EXPECT_EQ(l.store->pool().dirty_frame_count(), 0u);
}

TEST(BulkLoad, SpillFilesArePrivateAndChecked) {
  TempDir dir;
  std::filesystem::create_directories(dir / "spill");
  // An unrelated entry in the shared parent directory. It is a link to a target that does not
  // exist, and cleanup must neither follow nor remove it.
  std::filesystem::create_symlink(dir / "elsewhere", dir / "spill" / "keep-me");
  {
    auto spill = SpillDirectory::create({dir.path(), "spill"}, "bulk-");
    ASSERT_TRUE(spill);
    auto status = std::filesystem::status((*spill)->path());
    EXPECT_EQ(status.permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
    uint32_t counter = 0;
    auto writer = SpillWriter::create(**spill, 12, counter);
    ASSERT_TRUE(writer);
    // The name is made of the process id, the number passed in and the counter, which create then
    // advances so that the next file gets another name.
    EXPECT_EQ(writer->name(), fmt::format("sep-{}-12-00000.tmp", ::getpid()));
    EXPECT_EQ(counter, 1u);
    ASSERT_TRUE(writer->push(bytes("first"), 7));
    ASSERT_TRUE(writer->push(bytes("second"), 9));
    ASSERT_TRUE(writer->seal());
    EXPECT_FALSE((*spill)->create_file(writer->name())) << "an existing file is never reused";

    auto reader = SpillReader::open(**spill, writer->name());
    ASSERT_TRUE(reader);
    auto a = reader->next(writer->longest_key());
    ASSERT_TRUE(a && *a);
    EXPECT_EQ((*a)->page_no, 7u);
    EXPECT_EQ(testing::text((*a)->key), "first");

    std::filesystem::path file = (*spill)->path() / writer->name();
    std::filesystem::permissions(file, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    // The first record takes 12 bytes of header, 5 of key and 4 of page number, and the second
    // header another 12. One more byte lands on the "e" of "second" at offset 34, so the first
    // record still reads and the second fails its checksum with its lengths intact.
    f.seekp(12 + 5 + 4 + 12 + 1);
    f.put('X');
    f.close();
    auto damaged = SpillReader::open(**spill, writer->name());
    ASSERT_TRUE(damaged);
    ASSERT_TRUE(damaged->next(writer->longest_key()));
    auto bad = damaged->next(writer->longest_key());
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().io_error().message(), "scratch record checksum mismatch");
    auto bounded = SpillReader::open(**spill, writer->name());
    ASSERT_TRUE(bounded);
    auto too_long = bounded->next(3);
    ASSERT_FALSE(too_long) << "a key longer than the bound is refused";
    EXPECT_EQ(too_long.error().io_error().message(), "scratch record length exceeds its writer's bound");
  }
  // The inner scope has ended, so the spill directory has been destroyed along with its files and
  // just the unrelated link should remain.
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir / "spill")) {
    left.push_back(e.path().filename());
  }
  EXPECT_EQ(left, std::vector<std::string>{"keep-me"});
}

TEST(BulkLoad, SpillRecordsRoundTripAndADamagedFileFailsForGood) {
  TempDir dir;
  auto spill = SpillDirectory::create({dir.path(), "spill"}, "any-");
  ASSERT_TRUE(spill);
  // A buffer smaller than most records, so that records cross its flushes.
  auto writer = SpillWriter::create(**spill, "records.dat", 16);
  ASSERT_TRUE(writer);
  EXPECT_EQ(writer->name(), "records.dat");
  const Entries records = {{"ab", "xyz"}, {"", ""}, {"key", std::string(300, 'v')}, {std::string(40, 'k'), ""}};
  // The page-number form of push stores a record whose value is the number as 4 little-endian
  // bytes, so both forms share one file format. It also counts towards the totals: 1 + 4 = 5
  // records.
  ASSERT_TRUE(writer->push(bytes("first"), 7));
  for (const auto& [k, v] : records) ASSERT_TRUE(writer->push(bytes(k), bytes(v)));
  ASSERT_TRUE(writer->seal());
  EXPECT_EQ(writer->records(), 5u);
  EXPECT_EQ(writer->longest_key(), 40u);
  EXPECT_EQ(writer->longest_value(), 300u);

  std::filesystem::path file = (*spill)->path() / writer->name();
  std::ifstream in(file, std::ios::binary);
  std::vector<uint8_t> on_disk{std::istreambuf_iterator<char>(in), {}};
  ASSERT_GE(on_disk.size(), 38u);
  // Lengths, CRC-32C and bytes of the separator, then of ("ab", "xyz").
  EXPECT_EQ(testing::to_hex(std::span(on_disk).first(38)),
            "05 00 00 00 04 00 00 00 BB 61 DD 06 66 69 72 73 74 07 00 00 00 "
            "02 00 00 00 03 00 00 00 40 CA 1B 56 61 62 78 79 7A");

  auto reader = SpillReader::open(**spill, writer->name(), 16);
  ASSERT_TRUE(reader);
  SpillRecord record;
  ASSERT_TRUE(reader->next(record, 40, 300));
  EXPECT_EQ(testing::text(record.key), "first");
  for (const auto& [k, v] : records) {
    auto more = reader->next(record, 40, 300);
    // The returned flag, not the content, says whether a record was read. That is what separates
    // the record with empty key and value from the end of the file.
    ASSERT_TRUE(more && *more);
    EXPECT_EQ(testing::text(record.key), k);
    EXPECT_EQ(testing::text(record.value), v);
  }
  for (int i = 0; i < 2; ++i) {
    auto end = reader->next(record, 40, 300);
    ASSERT_TRUE(end);
    EXPECT_FALSE(*end) << "the clean end stays clean";
  }

  // Cut in the value of ("key", 300 bytes): a reader bound to 300-byte values
  // finds it short, one bound below that refuses its header first.
  std::filesystem::resize_file(file, 38 + 12 + 12 + 3 + 100);
  const std::pair<uint64_t, std::string> cases[] = {
      {300, "failed to fill whole buffer"},
      {299, "scratch record length exceeds its writer's bound"},
  };
  for (const auto& [longest_value, error] : cases) {
    SCOPED_TRACE(longest_value);
    auto damaged = SpillReader::open(**spill, writer->name());
    ASSERT_TRUE(damaged);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(damaged->next(record, 40, longest_value));
    for (int i = 0; i < 2; ++i) {
      auto bad = damaged->next(record, 40, longest_value);
      ASSERT_FALSE(bad) << "a failure repeats, never reads as the end";
      EXPECT_EQ(bad.error().io_error().message(), error);
    }
  }
  auto separators = SpillReader::open(**spill, writer->name());
  ASSERT_TRUE(separators);
  auto first = separators->next(40);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->page_no, 7u);
  // The second record, ("ab", "xyz"), is intact but has a 3-byte value, so the separator form of
  // next rejects it, and does so again on the next call instead of moving on to a later record.
  for (int i = 0; i < 2; ++i) {
    auto bad = separators->next(40);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().io_error().message(), "separator spill record is not a 4-byte page number");
  }
}

}  // namespace
}  // namespace dravino::kernel
