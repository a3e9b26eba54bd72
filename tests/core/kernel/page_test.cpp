/*
 * Checks a 4096-byte slotted page: a 40-byte header, then an array of 4-byte slots growing
 * upwards, and records growing downwards from the page's end. Tests hold a page as a plain byte
 * array and lay a Page or PageView over it, so a byte changed through the array shows at once
 * through the view. Many start from a sealed sample of three records, damage chosen bytes and
 * compare the text of the error. The later ones follow inserts, removals, holes and compaction,
 * and compare the result with exact offsets, with a page built another way or with a plain list.
 */
#include "core/kernel/page.h"

#include <array>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kernel/crc32c.h"
#include "core/kernel/fault.h"
#include "support/bytes.h"

namespace dravino::kernel {
namespace {

using testing::bytes_of;

using Buffer = std::array<uint8_t, PAGE_SIZE>;

std::string text_of(std::span<const uint8_t> b) { return std::string(b.begin(), b.end()); }

// Writes straight into the bytes, past Page's own methods, so a test can give a header field or a
// slot a value those methods would refuse. The stored checksum is not brought up to date.
void set16(Buffer& b, size_t at, uint16_t v) { store_u16(b.data() + at, v); }
void set32(Buffer& b, size_t at, uint32_t v) { store_u32(b.data() + at, v); }

// A sealed leaf page 7 holding "alpha", "beta" and "gamma".
Buffer sample_page() {
  // Records fill the page from its end: alpha takes bytes 4091 to 4095, beta 4087 to 4090 and
  // gamma 4082 to 4086, which leaves the free pointer at 4082. The slots sit at 40, 44 and 48,
  // each an offset followed by a length, and their array ends at 52. Tests that write to fixed
  // positions count on this layout.
  Buffer b{};
  Page page = Page::init(b, PageKind::Leaf, 3, 7);
  for (std::string_view r : {"alpha", "beta", "gamma"}) {
    EXPECT_TRUE(page.insert_record(page.entry_count(), bytes_of(r)));
  }
  page.seal_for_write(1);
  return b;
}

// The default page number is the sample's. The checksum is not checked by default because the
// sample is sealed before a test damages it, and a mismatch could otherwise hide the rule under
// test.
std::string verify_error(const Buffer& b, uint32_t expected = 7, bool check_checksum = false) {
  auto r = Page::verify(b, expected, check_checksum);
  return r ? "ok" : r.error().debug();
}

TEST(Page, InitWritesAFreshHeader) {
  Buffer b;
  // Starting from noise shows that init clears the whole page and does not only set the header
  // fields.
  b.fill(0xAB);
  Page page = Page::init(b, PageKind::Interior, 9, 42);
  const uint8_t on_disk_magic[] = {'2', 'V', 'R', 'D'};
  EXPECT_EQ(std::memcmp(b.data(), on_disk_magic, 4), 0);
  EXPECT_EQ(page.page_format(), 1);
  EXPECT_EQ(page.kind(), PageKind::Interior);
  EXPECT_EQ(page.tree_id(), 9);
  EXPECT_EQ(page.page_no(), 42u);
  EXPECT_EQ(page.entry_count(), 0);
  EXPECT_EQ(page.free_pointer(), 4096);
  EXPECT_EQ(page.disk_format(), 2);
  EXPECT_EQ(page.link(), 0u);
  EXPECT_EQ(page.stamp(), 0u);
  EXPECT_EQ(page.stored_checksum(), 0u);
  // An empty page offers its 4096 bytes less the 40 of the header; each record later costs its
  // length plus 4 bytes for its slot.
  EXPECT_EQ(page.free_space(), 4056u);
  for (size_t i = 20; i < PAGE_SIZE; ++i) ASSERT_EQ(b[i], 0) << i;
}

// The checksum field takes bytes 36 to 39. What lies before and after it, 4092 bytes in all, must
// give the same CRC32C, so storing the checksum does not alter the value it was computed from.
TEST(Page, ChecksumCoversAllButItsOwnField) {
  Buffer b = sample_page();
  std::vector<uint8_t> joined(b.begin(), b.begin() + 36);
  joined.insert(joined.end(), b.begin() + 40, b.end());
  EXPECT_EQ(page_checksum(b), crc32c::value(joined));
  EXPECT_EQ(PageView(b).stored_checksum(), page_checksum(b));

  uint32_t before = page_checksum(b);
  for (size_t i = 36; i < 40; ++i) b[i] ^= 0x5A;
  EXPECT_EQ(page_checksum(b), before);
  // Byte 100 lies in the unused gap between the slot array and the free pointer, so the checksum
  // covers the gap too.
  b[100] ^= 1;
  EXPECT_NE(page_checksum(b), before);
}

TEST(Page, SealStampsThenChecksums) {
  Buffer b = sample_page();
  Page page(b);
  // With the field cleared, the 2 found below can only come from sealing. The final check passes
  // only if the checksum is computed after the format and the stamp are written, since it covers
  // both.
  set16(b, page_offset::disk_format, 0);
  page.seal_for_write(99);
  EXPECT_EQ(page.disk_format(), 2);
  EXPECT_EQ(page.stamp(), 99u);
  EXPECT_EQ(verify_error(b, 7, true), "ok");
}

// Each rule in order: a page broken in one way fails with that rule's text.
TEST(Page, VerifyRulesAndMessages) {
  struct Case {
    const char* name;
    // Each damage gets a fresh sample, so the cases do not affect one another and can stand in any
    // order.
    std::function<void(Buffer&)> damage;
    std::string expected;
  };
  const Case cases[] = {
      {"valid", [](Buffer&) {}, "ok"},
      {"magic", [](Buffer& b) { b[0] ^= 1; }, R"(Corrupt { page_no: 7, why: "bad magic" })"},
      {"page format", [](Buffer& b) { set16(b, 4, 2); },
       R"(Corrupt { page_no: 7, why: "unknown format version" })"},
      {"disk format", [](Buffer& b) { set16(b, 18, 3); }, "UnsupportedFormat { found: 3 }"},
      {"disk format before page number",
       [](Buffer& b) {
         // With two faults at once, the one reported shows the order of the rules: page number 8
         // goes unmentioned because the disk format is tested first.
         set16(b, 18, 1);
         set32(b, 12, 8);
       },
       "UnsupportedFormat { found: 1 }"},
      {"page number", [](Buffer& b) { set32(b, 12, 8); }, R"(Corrupt { page_no: 7, why: "page_no mismatch" })"},
      {"kind", [](Buffer& b) { set16(b, 6, 5); }, R"(Corrupt { page_no: 7, why: "unknown page kind" })"},
      {"1015 entries", [](Buffer& b) { set16(b, 10, 1015); },
       R"(Corrupt { page_no: 7, why: "nentries exceeds page" })"},
      {"free pointer 4097", [](Buffer& b) { set16(b, 16, 4097); },
       R"(Corrupt { page_no: 7, why: "free pointer is outside the page payload area" })"},
      {"free pointer inside the slot array", [](Buffer& b) { set16(b, 16, 51); },
       R"(Corrupt { page_no: 7, why: "free pointer is outside the page payload area" })"},
      {"free pointer at the slot array's end",
       [](Buffer& b) {
         // Three slots end the array at 40 + 3 * 4 = 52, so 52 is the lowest free pointer allowed
         // and 51 is one too low. The slots all move onto it and then share bytes, which
         // verification accepts: it tests the bounds of each slot, not overlap.
         set16(b, 16, 52);
         set16(b, 40, 52);
         set16(b, 44, 52);
         set16(b, 48, 52);
       },
       "ok"},
      {"slot below the free pointer", [](Buffer& b) { set16(b, 44, 100); },
       R"(Corrupt { page_no: 7, why: "slot out of bounds" })"},
      {"slot ending at 4096", [](Buffer& b) { set16(b, 42, static_cast<uint16_t>(4096 - load_u16(b.data() + 40))); },
       "ok"},
      {"slot ending at 4097", [](Buffer& b) { set16(b, 42, static_cast<uint16_t>(4097 - load_u16(b.data() + 40))); },
       R"(Corrupt { page_no: 7, why: "slot out of bounds" })"},
      {"slot at the free pointer",
       [](Buffer& b) {
         // An empty record may start exactly at the free pointer, which is 4082 here.
         set16(b, 46, 0);
         set16(b, 44, load_u16(b.data() + 16));
       },
       "ok"},
  };
  for (const auto& c : cases) {
    Buffer b = sample_page();
    c.damage(b);
    Buffer before = b;
    EXPECT_EQ(verify_error(b), c.expected) << c.name;
    EXPECT_EQ(b, before) << c.name << ": verification changed the buffer";
  }
}

// The slot test over a page of many slots: one slot out of bounds, wherever
// it lies among them and in whichever way, fails the page.
TEST(Page, VerifyFindsAnyOneSlotOutOfBounds) {
  // 37 is not a multiple of four or eight, and the slots tried include the first, both sides of
  // the boundary at four and the last two. A check that takes slots in groups is thus tested
  // inside a group, at its edge and in the remainder.
  constexpr size_t kSlots = 37;
  Buffer sound{};
  Page page = Page::init(sound, PageKind::Leaf, 3, 7);
  for (size_t i = 0; i < kSlots; ++i) ASSERT_TRUE(page.insert_record(i, bytes_of("record " + std::to_string(i))));
  ASSERT_EQ(verify_error(sound), "ok");
  const uint16_t free_pointer = PageView(sound).free_pointer();
  for (size_t slot : {size_t{0}, size_t{1}, size_t{3}, size_t{4}, size_t{17}, kSlots - 2, kSlots - 1}) {
    const size_t at = PAGE_HEADER_SIZE + PAGE_SLOT_SIZE * slot;
    // A slot one byte below the free pointer still ends inside the page, so only the lower bound
    // can refuse it. The longest length tests the width of the sum: slot 0 starts at 4088, and
    // 4088 + 65535 = 69623, which cut to 16 bits would be 4087 and seem to fit.
    const std::pair<const char*, std::function<void(Buffer&)>> damages[] = {
        {"below the free pointer", [&](Buffer& b) { set16(b, at, free_pointer - 1); }},
        {"at offset 0", [&](Buffer& b) { set16(b, at, 0); }},
        {"past the page's end",
         [&](Buffer& b) { set16(b, at + 2, static_cast<uint16_t>(4097 - load_u16(b.data() + at))); }},
        {"longest length", [&](Buffer& b) { set16(b, at + 2, 0xFFFF); }},
    };
    for (const auto& [name, damage] : damages) {
      Buffer b = sound;
      damage(b);
      EXPECT_EQ(verify_error(b), R"(Corrupt { page_no: 7, why: "slot out of bounds" })")
          << "slot " << slot << " " << name;
    }
    Buffer edge = sound;
    // For slots after the first this stretches the record over its neighbours, yet it passes. With
    // 4097 refused above, the upper bound is fixed to the byte.
    set16(edge, at + 2, static_cast<uint16_t>(4096 - load_u16(edge.data() + at)));
    EXPECT_EQ(verify_error(edge), "ok") << "slot " << slot << " ending at 4096";
  }
}

TEST(Page, VerifyEntryCountLimitAndLength) {
  Buffer b{};
  Page page = Page::init(b, PageKind::Leaf, 1, 7);
  // Empty records cost only their slots, so (4096 - 40) / 4 = 1014 of them fill the page, and the
  // slot array meets the free pointer at 4096. One more is refused although it brings no bytes.
  for (size_t i = 0; i < PAGE_MAX_ENTRIES; ++i) ASSERT_TRUE(page.insert_record(i, {}));
  EXPECT_EQ(page.free_space(), 0u);
  EXPECT_EQ(verify_error(b), "ok");
  EXPECT_FALSE(page.insert_record(0, {}));

  auto shorter = Page::verify(std::span<const uint8_t>(b.data(), PAGE_SIZE - 1), 7, false);
  ASSERT_FALSE(shorter);
  EXPECT_EQ(shorter.error().why(), "wrong buffer length");
}

TEST(Page, ChecksumRuleComesBeforeDiskFormat) {
  Buffer b = sample_page();
  set16(b, 18, 3);  // stale checksum and a newer disk format
  EXPECT_EQ(verify_error(b, 7, true), R"(Corrupt { page_no: 7, why: "checksum mismatch" })");
  EXPECT_EQ(verify_error(b, 7, false), "UnsupportedFormat { found: 3 }");
  EXPECT_EQ(Page::verify(b, 7, false).error().display(), "dravino disk format 3; this build reads v2");

  Buffer stale = sample_page();
  // Byte 4000 lies between the slots and the records, where no structural rule looks, so only the
  // checksum can tell that the page changed.
  stale[4000] ^= 1;
  EXPECT_EQ(verify_error(stale, 7, false), "ok");
  EXPECT_EQ(verify_error(stale, 7, true), R"(Corrupt { page_no: 7, why: "checksum mismatch" })");
}

TEST(Page, VerifyHeaderChecksOnlyTheHeader) {
  // The damage piles up without repair, and each new fault is reported in place of the older ones:
  // the disk format comes before the page number, and the magic before both. The count of 2000
  // passes, so slots must not be relied on after this check alone.
  Buffer b = sample_page();
  set16(b, 10, 2000);  // a count that full verification refuses
  EXPECT_TRUE(Page::verify_header(PageView(b), 7));
  set32(b, 12, 9);
  EXPECT_EQ(Page::verify_header(PageView(b), 7).error().why(), "page_no mismatch");
  set16(b, 18, 4);
  EXPECT_EQ(Page::verify_header(PageView(b), 7).error().kind(), KernelError::Kind::UnsupportedFormat);
  b[1] ^= 1;
  EXPECT_EQ(Page::verify_header(PageView(b), 7).error().why(), "bad magic");
}

TEST(Page, InsertPlacesRecordsAndSlots) {
  Buffer b{};
  Page page = Page::init(b, PageKind::Leaf, 1, 7);
  // An insert shifts the slots from its index onwards and leaves the other records' bytes in
  // place. The order becomes "bb", then "a" "bb", then "a" "bb" "ccc", and finally "a", empty,
  // "bb", "ccc".
  ASSERT_TRUE(page.insert_record(0, bytes_of("bb")));
  ASSERT_TRUE(page.insert_record(0, bytes_of("a")));
  ASSERT_TRUE(page.insert_record(2, bytes_of("ccc")));
  ASSERT_TRUE(page.insert_record(1, {}));
  EXPECT_EQ(page.entry_count(), 4);
  EXPECT_EQ(page.free_pointer(), 4096 - 6);
  EXPECT_EQ(page.free_space(), 4096u - 6 - 40 - 16);
  EXPECT_EQ(text_of(page.slot(0)), "a");
  EXPECT_EQ(text_of(page.slot(1)), "");
  EXPECT_EQ(page.slot_extent(1).offset, page.free_pointer());  // an empty record sits at the free pointer
  EXPECT_EQ(text_of(page.slot(2)), "bb");
  EXPECT_EQ(text_of(page.slot(3)), "ccc");
  // The range is half open: slots 1, 2 and 3 are copied, and slot 4 does not exist.
  auto copies = page.copy_records(1, 4);
  ASSERT_EQ(copies.size(), 3u);
  EXPECT_EQ(text_of(copies[2]), "ccc");
}

// Records appended at once land byte for byte where inserts at the end
// put them one by one, whether they come in runs that lie one below the
// other (a page's records in slot order), broken by holes, from two pages
// in turn, in the opposite order or with empty records among them.
TEST(Page, AppendedRecordsLandWhereInsertsAtTheEndPutThem) {
  std::mt19937 random(3);
  Buffer source_a{};
  Buffer source_b{};
  Page a = Page::init(source_a, PageKind::Leaf, 1, 5);
  Page b = Page::init(source_b, PageKind::Leaf, 1, 6);
  for (size_t i = 0; i < 40; ++i) {
    ASSERT_TRUE(a.insert_record(i, std::vector<uint8_t>(1 + random() % 40, uint8_t('a' + i % 26))));
    ASSERT_TRUE(b.insert_record(i, std::vector<uint8_t>(1 + random() % 40, uint8_t('A' + i % 26))));
  }
  // Going from slot 35 down to slot 7 keeps a removal from shifting the indexes still to come. The
  // 35 records that remain have holes between them, because removal does not move bytes.
  for (size_t i = 35; i > 0; i -= 7) a.remove_slot(i);
  using Records = std::vector<std::span<const uint8_t>>;
  auto slots = [](Page& page) {
    Records out;
    for (size_t i = 0; i < page.entry_count(); ++i) out.push_back(page.slot(i));
    return out;
  };
  const Records in_order = slots(b);
  const Records with_holes = slots(a);
  Records alternating, reversed(in_order.rbegin(), in_order.rend()), with_empty = in_order;
  // The source page changes after every three records. The 30 taken stay within the 35 records of
  // one page and the 40 of the other.
  for (size_t i = 0; i < 30; ++i) alternating.push_back((i / 3) % 2 ? in_order[i] : with_holes[i]);
  // The first empty record points to the end of record 10, which is where record 9 begins, so it
  // lies exactly between two neighbours of a run. The second has no address at all.
  with_empty.insert(with_empty.begin() + 10, std::span<const uint8_t>(in_order[10].data() + in_order[10].size(), 0));
  with_empty.insert(with_empty.begin() + 20, std::span<const uint8_t>());
  const Records* cases[] = {&in_order, &with_holes, &alternating, &reversed, &with_empty};
  for (size_t c = 0; c < std::size(cases); ++c) {
    const Records* records = cases[c];
    Buffer appended{};
    Buffer inserted{};
    Page together = Page::init(appended, PageKind::Leaf, 1, 7);
    Page one_by_one = Page::init(inserted, PageKind::Leaf, 1, 7);
    // A first record on both pages makes the append continue from a slot and a free pointer
    // already in use.
    ASSERT_TRUE(together.insert_record(0, bytes_of("first")));
    ASSERT_TRUE(one_by_one.insert_record(0, bytes_of("first")));
    ASSERT_TRUE(together.append_records(*records));
    for (const auto& record : *records) ASSERT_TRUE(one_by_one.insert_record(one_by_one.entry_count(), record));
    EXPECT_EQ(appended, inserted) << "case " << c;
  }
}

TEST(Page, InsertRefusalsLeaveThePageUntouched) {
  Buffer b{};
  Page page = Page::init(b, PageKind::Leaf, 1, 7);
  ASSERT_TRUE(page.insert_record(0, std::vector<uint8_t>(3000, 1)));
  size_t room = page.free_space();  // 4056 - 3004
  // A new slot takes 4 of the 1052 free bytes, so 1048 bytes fit exactly and 1049 are one too
  // many.
  std::vector<uint8_t> exact(room - 4, 2);
  std::vector<uint8_t> one_too_many(room - 3, 2);

  Buffer before = b;
  auto refused = page.insert_record(1, one_too_many);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), KernelError::Kind::TooLarge);
  EXPECT_FALSE(page.insert_record(2, bytes_of("x")));  // past n
  EXPECT_EQ(b, before);

  ASSERT_TRUE(page.insert_record(1, exact));
  EXPECT_EQ(page.free_space(), 0u);
  EXPECT_EQ(verify_error(b), "ok");
}

TEST(Page, RemoveLeavesHolesUntilCompact) {
  Buffer b{};
  Page page = Page::init(b, PageKind::Leaf, 1, 7);
  for (std::string_view r : {"one", "two22", "three", "4"}) {
    ASSERT_TRUE(page.insert_record(page.entry_count(), bytes_of(r)));
  }
  size_t free_before = page.free_space();
  uint16_t pointer_before = page.free_pointer();
  // The later slots move down, but the 5 bytes of "two22" stay behind as a hole. Free space counts
  // only the gap between the slot array and the free pointer, so the hole adds nothing to it.
  page.remove_slot(1);
  EXPECT_EQ(page.entry_count(), 3);
  EXPECT_EQ(page.free_pointer(), pointer_before);
  EXPECT_EQ(page.free_space(), free_before + 4);  // only the slot comes back
  EXPECT_EQ(text_of(page.slot(1)), "three");

  page.compact();
  // Compaction lays the records out again in slot order from the page's end: "one" at 4093,
  // "three" at 4088 and "4" at 4087. The hole has then become part of the gap.
  EXPECT_EQ(page.free_space(), 4096u - 40 - 4 * 3 - (3 + 5 + 1));
  EXPECT_EQ(page.slot_extent(0).offset + page.slot_extent(0).length, 4096);
  EXPECT_EQ(page.slot_extent(1).offset + 5, page.slot_extent(0).offset);
  EXPECT_EQ(page.slot_extent(2).offset + 1, page.slot_extent(1).offset);
  EXPECT_EQ(page.free_pointer(), page.slot_extent(2).offset);
  EXPECT_EQ(text_of(page.slot(0)), "one");
  EXPECT_EQ(text_of(page.slot(1)), "three");
  EXPECT_EQ(text_of(page.slot(2)), "4");
  EXPECT_EQ(verify_error(b), "ok");

  while (page.entry_count() > 0) page.remove_slot(0);
  page.compact();
  EXPECT_EQ(page.free_pointer(), 4096);
}

// A leaf filled with 20-byte records "r00".."rNN" and then without the
// records of the slots in `gone` (from the last), so that each leaves a hole.
Buffer holed_page(std::vector<size_t> gone) {
  // A record and its slot take 24 bytes, so 4056 / 24 = 169 records fill the page exactly, in
  // slots 0 to 168, and record k starts at 4096 - 20 * (k + 1).
  Buffer b{};
  Page page = Page::init(b, PageKind::Leaf, 1, 7);
  for (size_t k = 0; page.free_space() >= 24; ++k) {
    EXPECT_TRUE(page.insert_record(k, bytes_of(std::string(20, char('A' + k % 26)))));
  }
  // `gone` must be in rising order: walking it backwards keeps each removal from shifting the
  // slots still to be removed.
  for (size_t g = gone.size(); g-- > 0;) page.remove_slot(gone[g]);
  return b;
}

// A record goes into the page's one hole, at its start, only when it fits
// there and beside a new slot; every refusal leaves the page as it was.
TEST(Page, InsertIntoHoleTakesTheOneHoleOrNothing) {
  struct Case {
    const char* name;
    std::vector<size_t> gone;
    size_t length;
    bool placed;
  };
  const Case cases[] = {
      {"a record of the hole's length", {40}, 20, true},
      {"a shorter record, at the hole's start", {40}, 7, true},
      {"a longer record", {40}, 21, false},
      {"two holes, adjacent, as one", {40, 41}, 40, true},
      {"two holes apart", {10, 90}, 20, false},
      {"the record at the page's end gone", {0}, 20, true},
      {"the record at the free pointer gone", {168}, 20, true},
      {"no hole at all", {}, 1, false},
  };
  for (const Case& c : cases) {
    Buffer b = holed_page(c.gone);
    Page page(b);
    const Buffer before = b;
    const uint16_t free_pointer = page.free_pointer();
    const size_t n = page.entry_count();
    // The last removed slot has the lowest record, where the hole starts: 4096 - 20 * 42 = 3256
    // for slots 40 and 41, and 716, the free pointer itself, for slot 168.
    const size_t hole_at = c.gone.empty() ? 0 : PAGE_SIZE - 20 * (c.gone.back() + 1);
    const std::vector<uint8_t> record(c.length, 'x');
    ASSERT_EQ(page.insert_into_hole(3, record), c.placed) << c.name;
    if (!c.placed) {
      EXPECT_EQ(b, before) << c.name;
      continue;
    }
    EXPECT_EQ(page.entry_count(), n + 1) << c.name;
    EXPECT_EQ(page.free_pointer(), free_pointer) << c.name;
    EXPECT_EQ(page.slot_extent(3).offset, hole_at) << c.name;
    EXPECT_EQ(text_of(page.slot(3)), std::string(c.length, 'x')) << c.name;
    EXPECT_EQ(verify_error(b), "ok") << c.name;
  }

  Buffer b = holed_page({40});
  Page page(b);
  while (page.free_space() >= 4) ASSERT_TRUE(page.insert_record(0, {}));
  // The hole of 20 bytes is still there, but the empty records have used up the free bytes for
  // their slots, so the refusal comes from the slot array.
  const Buffer full = b;
  EXPECT_FALSE(page.insert_into_hole(0, std::vector<uint8_t>(20, 'x'))) << "no room for the slot";
  EXPECT_EQ(b, full);
  Buffer past = holed_page({40});
  Page past_page(past);
  EXPECT_FALSE(past_page.insert_into_hole(past_page.entry_count() + 1, bytes_of("x"))) << "past n";
}

// Random moves (a removal, then an insert, as an index entry moved to a new
// key), removals and inserts of records of a few lengths, each insert taking
// the gap, else the hole, else a compaction, as the tree's leaves do: the
// page stays valid, its records never share a byte, and each slot holds what
// a plain list says.
TEST(Page, RecordsPlacedInHolesStayWholeAndApart) {
  Buffer b{};
  Page page = Page::init(b, PageKind::Leaf, 1, 7);
  std::vector<std::string> model;
  std::mt19937 random(17);
  uint64_t into_holes = 0;
  const auto insert = [&](size_t i, const std::string& record) {
    // `used` is what the live records and their slots need. Compaction is tried only if all the
    // remaining bytes together are enough, so the insert after it must succeed. A record that does
    // not fit even then is skipped, and the list stays as it is.
    size_t used = 0;
    for (const auto& r : model) used += r.size() + 4;
    if (page.free_space() >= record.size() + 4) {
      ASSERT_TRUE(page.insert_record(i, bytes_of(record)));
    } else if (page.insert_into_hole(i, bytes_of(record))) {
      ++into_holes;
    } else if (PAGE_SIZE - PAGE_HEADER_SIZE - used >= record.size() + 4) {
      page.compact();
      ASSERT_TRUE(page.insert_record(i, bytes_of(record)));
    } else {
      return;
    }
    model.insert(model.begin() + static_cast<std::ptrdiff_t>(i), record);
  };
  while (page.free_space() >= 16) ASSERT_NO_FATAL_FAILURE(insert(model.size() / 2, std::string(12, 'f')));
  // The filling stops at 253 records of 16 bytes each with their slots, which leaves 8 bytes free,
  // so the steps begin on a page that is almost full.
  for (int step = 0; step < 6000; ++step) {
    const size_t lengths[] = {12, 12, 12, 12, 12, 13, 5, 40};
    const std::string record(lengths[random() % 8], char('a' + step % 26));
    const unsigned op = random() % 10;
    if (op < 8 && !model.empty()) {
      const size_t i = random() % model.size();
      page.remove_slot(i);
      model.erase(model.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (op != 8) {
      ASSERT_NO_FATAL_FAILURE(insert(random() % (model.size() + 1), record));
    }
    ASSERT_EQ(verify_error(b), "ok") << "step " << step;
    ASSERT_EQ(page.entry_count(), model.size());
    // Verification accepts records that overlap, so each byte is marked when a record claims it,
    // and a second claim shows that a live record was written over.
    std::vector<bool> taken(PAGE_SIZE, false);
    for (size_t k = 0; k < model.size(); ++k) {
      ASSERT_EQ(text_of(page.slot(k)), model[k]) << "step " << step << " slot " << k;
      const SlotExtent e = page.slot_extent(k);
      for (size_t at = e.offset; at < size_t{e.offset} + e.length; ++at) {
        ASSERT_FALSE(taken[at]) << "step " << step << ": byte " << at << " held twice";
        taken[at] = true;
      }
    }
  }
  // Without this, a run that hardly ever used a hole would pass and prove little.
  EXPECT_GT(into_holes, 500u);
}

TEST(Page, ContractViolationsAreFatal) {
  Buffer b = sample_page();
  Page page(b);
  EXPECT_THROW(page.remove_slot(3), InternalFault);
  EXPECT_THROW(page.slot(1014), InternalFault);  // slot array ends at the page's end
  set16(b, 40, 4095);                            // record "alpha" now reaches past the page
  EXPECT_THROW(page.slot(0), InternalFault);
  set16(b, 6, 5);
  EXPECT_THROW(page.kind(), InternalFault);

  Buffer shared = sample_page();
  Page sharing(shared);
  for (size_t i = 0; i < 3; ++i) {  // three slots over one 4000-byte span
    set16(shared, 40 + 4 * i, 96);
    set16(shared, 42 + 4 * i, 4000);
  }
  // Each slot alone is within bounds, 96 + 4000 = 4096, but together they claim 12000 bytes where
  // a page has room for 4056, so compaction has to stop.
  set16(shared, 16, 96);
  EXPECT_THROW(sharing.compact(), InternalFault);
}

}  // namespace
}  // namespace dravino::kernel
