/*
 * Checks the two metadata pages at the start of a store file: how their record is laid out, what
 * is refused, and which copy counts when they differ. Images are built in memory, written to pages
 * 0 and 1 of a temporary file and read back. A copy with a bad checksum is passed over as damaged,
 * whereas two good copies must agree on identity and features before the higher covered sequence
 * wins.
 */
#include "core/engine/store/pagewal/checkpoint_meta.h"

#include <gtest/gtest.h>

#include "core/kernel/io.h"
#include "support/temp_dir.h"
#include "support/wal_builder.h"

namespace dravino::engine::store::pagewal {
namespace {

using kernel::KernelError;
using testing::TempDir;
using testing::test_identity;

CheckpointMeta meta_with(uint64_t covered, uint32_t root = 2) {
  CheckpointMeta m;
  m.identity = test_identity();
  m.covered_sequence = covered;
  m.root = root;
  m.free_head = 5;
  m.managed_bytes = 1 << 20;
  return m;
}

class MetaFile {
 public:
  MetaFile() {
    auto f = kernel::FilePager::create(dir / "data");
    EXPECT_TRUE(f);
    file = *f;
  }
  void put(uint32_t page_no, const PageImage& image) {
    ASSERT_TRUE(file->write_all_at(image, page_no * 4096));
  }
  // The page number goes into the image as well as the file position, because a copy is refused
  // when parsed as the other page.
  void put(uint32_t page_no, const CheckpointMeta& m) { put(page_no, write_checkpoint_metadata(m, page_no)); }

  TempDir dir;
  std::shared_ptr<kernel::FilePager> file;
};

void expect_wal_error(const KernelError& e, std::string_view why) {
  EXPECT_EQ(e.kind(), KernelError::Kind::CorruptWal) << e.display();
  EXPECT_EQ(e.offset(), 0u);
  EXPECT_EQ(e.why(), why);
}

TEST(CheckpointMeta, PageRoundTripsAndCarriesItsShape) {
  CheckpointMeta m = meta_with(9);
  m.features = 0;
  PageImage image = write_checkpoint_metadata(m, 1);
  kernel::PageView view{image};
  EXPECT_EQ(view.raw_kind(), 1);
  EXPECT_EQ(view.tree_id(), 0);
  EXPECT_EQ(view.entry_count(), 1);
  EXPECT_EQ(view.stamp(), 1u);
  // The record is 56 bytes, with the 16-byte identity at offset 24 and the features in the last 8
  // bytes, from offset 48; the edits in the next test rely on these positions.
  EXPECT_EQ(view.slot(0).size(), 56u);
  auto parsed = parse_checkpoint_metadata(image, 1);
  ASSERT_TRUE(parsed) << parsed.error().display();
  EXPECT_EQ(*parsed, m);
  auto wrong_number = parse_checkpoint_metadata(image, 0);
  ASSERT_FALSE(wrong_number);
  EXPECT_EQ(wrong_number.error(), KernelError::corrupt(0, "page_no mismatch"));
}

TEST(CheckpointMeta, RecordRulesRefuseWithTheirTexts) {
  auto record = meta_with(1).encode();
  std::vector<uint8_t> long_record(record.begin(), record.end());
  long_record.push_back(0);
  expect_wal_error(decode_checkpoint_record(long_record).error(), "unsupported page-WAL header format");

  auto bad_features = record;
  kernel::store_u64(bad_features.data() + 48, 2);
  expect_wal_error(decode_checkpoint_record(bad_features).error(), "unsupported required page-WAL features");

  auto no_identity = record;
  std::fill(no_identity.begin() + 24, no_identity.begin() + 40, 0);
  expect_wal_error(decode_checkpoint_record(no_identity).error(), "empty database identity");

  // A one-entry page of another kind is not metadata.
  PageImage leaf{};
  // The record inside is valid and the page is sealed, which leaves the page kind as the reason
  // for the refusal.
  kernel::Page page = kernel::Page::init(leaf, kernel::PageKind::Leaf, 0, 0);
  ASSERT_TRUE(page.insert_record(0, record));
  page.seal_for_write(1);
  expect_wal_error(parse_checkpoint_metadata(leaf, 0).error(), "checkpoint metadata shape");
}

TEST(CheckpointMeta, ReadChoosesTheNewerValidCopy) {
  struct Case {
    const char* name;
    std::optional<uint64_t> page0;  // covered sequence, none: damaged
    std::optional<uint64_t> page1;
    std::optional<uint64_t> chosen;
    // The page to overwrite first, then the other. The chosen copy comes second, so it stays
    // intact while the first is written: sequences 9 and 7 give {1, 0}. Equal copies and two
    // damaged ones start with page 0.
    std::pair<uint32_t, uint32_t> overwrite_order;
  };
  const Case cases[] = {
      {"both equal", 7, 7, 7, {0, 1}},
      {"page 1 newer", 7, 9, 9, {0, 1}},
      {"page 0 newer", 9, 7, 9, {1, 0}},
      {"page 0 damaged", std::nullopt, 7, 7, {0, 1}},
      {"page 1 damaged", 7, std::nullopt, 7, {1, 0}},
      {"both damaged", std::nullopt, std::nullopt, std::nullopt, {0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MetaFile f;
    for (uint32_t p = 0; p < 2; ++p) {
      auto seq = p == 0 ? c.page0 : c.page1;
      PageImage image = write_checkpoint_metadata(meta_with(seq.value_or(0)), p);
      // The checksum is not renewed, so this flip makes the copy count as damaged.
      if (!seq) image[100] ^= 1;
      f.put(p, image);
    }
    auto read = read_checkpoint_metadata(*f.file);
    ASSERT_TRUE(read) << read.error().display();
    // Two damaged copies are not an error here: the read succeeds and holds no value.
    ASSERT_EQ(read->has_value(), c.chosen.has_value());
    if (c.chosen) {
      EXPECT_EQ((*read)->covered_sequence, *c.chosen);
    }
    auto order = choose_metadata_copy(*f.file);
    ASSERT_TRUE(order);
    EXPECT_EQ(*order, c.overwrite_order);
  }
}

TEST(CheckpointMeta, ReadRefusesDisagreeingOrShortFiles) {
  {
    MetaFile f;
    f.put(0, meta_with(3));
    // One byte short of two pages, so the good copy in page 0 does not help.
    ASSERT_TRUE(f.file->set_len(8191));
    expect_wal_error(read_checkpoint_metadata(*f.file).error(), "missing checkpoint metadata pages");
  }
  {
    MetaFile f;
    f.put(0, meta_with(7, 2));
    // Equal sequences must mean equal content; here only the root differs, 2 against 3.
    f.put(1, meta_with(7, 3));
    expect_wal_error(read_checkpoint_metadata(*f.file).error(), "checkpoint metadata histories disagree");
  }
  {
    MetaFile f;
    CheckpointMeta other = meta_with(9);
    // The higher sequence, 9 against 7, does not let a copy with another identity win.
    other.identity = test_identity(40);
    f.put(0, meta_with(7));
    f.put(1, other);
    expect_wal_error(read_checkpoint_metadata(*f.file).error(),
                     "checkpoint metadata identity/features disagree");
  }
  {
    // A copy whose checksum is good is never skipped, even when the other is fine.
    MetaFile f;
    PageImage newer_format = write_checkpoint_metadata(meta_with(7), 0);
    kernel::store_u16(newer_format.data() + 18, 3);
    // Renewed after the format number is changed. With the old checksum the copy would be skipped
    // as damaged and page 1 chosen.
    kernel::store_u32(newer_format.data() + 36, kernel::page_checksum(newer_format));
    f.put(0, newer_format);
    f.put(1, meta_with(7));
    auto read = read_checkpoint_metadata(*f.file);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), KernelError::unsupported_format(3));
  }
}

}  // namespace
}  // namespace dravino::engine::store::pagewal
