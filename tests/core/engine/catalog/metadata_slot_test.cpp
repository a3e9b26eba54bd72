/*
 * Tests the fixed-size slot that metadata records are sealed in, and the rule for reading a record
 * kept in three copies. A slot holds the magic, a 2-byte length at offset 8, the payload from
 * offset 10, padding and a checksum over what comes before it. The slot tests damage sealed bytes
 * and look at which check answers; the copy tests store mixtures of good and bad slots and read
 * them back through one call.
 */
#include "core/engine/catalog/metadata_slot.h"

#include <gtest/gtest.h>

#include "core/engine/catalog/counter_records.h"
#include "core/engine/catalog/three_copies.h"
#include "core/kernel/crc32c.h"
#include "core/kernel/le_bytes.h"
#include "support/catalog_fixture.h"

namespace dravino::engine::catalog {
namespace {

using testing::CatalogFixture;
using testing::outcome;

std::vector<uint8_t> slot_of(size_t payload_size) {
  std::vector<uint8_t> payload(payload_size, 0xA5);
  return *MetadataSlot::encode(magic::SEQUENCE, payload);
}

// Makes the checksum match again after deliberate damage, so that the later length and padding
// checks are reached.
void reseal(std::vector<uint8_t>& slot) {
  kernel::store_u32(slot.data() + MetadataSlot::CRC_AT,
                    kernel::crc32c::value(std::span(slot).first(MetadataSlot::CRC_AT)));
}

// The checksum is joined over the padding rather than read through it: the
// slot's own full read must accept it at every padding length.
TEST(MetadataSlot, ChecksumHoldsAtEveryPaddingLength) {
  // The sizes run from padding alone up to 2067, the largest payload allowed.
  for (const size_t payload : {size_t{0}, size_t{1}, size_t{8}, size_t{1000}, size_t{2066}, size_t{2067}}) {
    auto slot = slot_of(payload);
    EXPECT_EQ(kernel::load_u32(slot.data() + MetadataSlot::CRC_AT),
              kernel::crc32c::value(std::span(slot).first(MetadataSlot::CRC_AT)))
        << payload;
    EXPECT_TRUE(MetadataSlot::check(slot, magic::SEQUENCE)) << payload;
  }
}

TEST(MetadataSlot, PayloadFillsTheSlotUpTo2067Bytes) {
  auto full = slot_of(2067);
  ASSERT_EQ(full.size(), MetadataSlot::SIZE);
  auto payload = MetadataSlot::check(full, magic::SEQUENCE);
  ASSERT_TRUE(payload) << payload.error().display();
  EXPECT_EQ(payload->size(), 2067u);

  std::vector<uint8_t> too_large(2068);
  EXPECT_EQ(outcome(MetadataSlot::encode(magic::SEQUENCE, too_large)), "InvalidInput(\"metadata too large\")");
  EXPECT_EQ(slot_of(0).size(), MetadataSlot::SIZE);
}

TEST(MetadataSlot, CheckRefusesDamageInItsOrder) {
  struct Case {
    const char* what;
    // A plain function pointer takes only lambdas without captures, so each damage works on the
    // slot alone.
    void (*damage)(std::vector<uint8_t>&);
    const char* error;
  };
  // The payload is 8 bytes, so offset 18 is the first byte of padding. 08 14 is 2068, one above
  // the limit. The last row damages padding without resealing, and the checksum error shows that
  // this check comes before the padding one.
  const Case cases[] = {
      {"one byte short", [](auto& s) { s.pop_back(); }, "metadata checksum/magic/size"},
      {"another magic", [](auto& s) { s[6] = '2'; reseal(s); }, "metadata checksum/magic/size"},
      {"a flipped payload bit", [](auto& s) { s[12] ^= 0x10; }, "metadata checksum/magic/size"},
      {"a flipped checksum bit", [](auto& s) { s[2080] ^= 0x01; }, "metadata checksum/magic/size"},
      {"a byte after the payload", [](auto& s) { s[10 + 8] = 1; reseal(s); }, "metadata length/padding"},
      {"a length of 2068", [](auto& s) { s[8] = 0x08; s[9] = 0x14; reseal(s); }, "metadata length/padding"},
      {"padding damaged and the checksum too", [](auto& s) { s[100] = 1; }, "metadata checksum/magic/size"},
  };
  for (const auto& c : cases) {
    auto slot = slot_of(8);
    c.damage(slot);
    EXPECT_EQ(outcome(MetadataSlot::check(slot, magic::SEQUENCE)), fmt::format("Corrupt(\"{}\")", c.error)) << c.what;
  }
}

// Copies under the sequence record's keys, read by the three-copy rule.
TEST(ThreeCopies, OneIntactCopySufficesAndIntactCopiesMustAgree) {
  // Zero is a slot with a good checksum whose value the sequence decoder refuses, so it counts as
  // damaged, just like Garbage.
  enum Copy { Missing, Garbage, Zero, Five, Six };
  struct Case {
    Copy copies[3];
    const char* expected;
  };
  // There is no vote: two copies of 5 against one of 6 are a conflict. A single intact copy is
  // enough, wherever it stands.
  const Case cases[] = {
      {{Missing, Missing, Five}, "5"},
      {{Garbage, Five, Five}, "5"},
      {{Zero, Six, Missing}, "6"},
      {{Five, Five, Six}, "Corrupt(\"conflicting metadata copies\")"},
      {{Six, Five, Missing}, "Corrupt(\"conflicting metadata copies\")"},
      {{Missing, Missing, Missing}, "Corrupt(\"all metadata copies missing or damaged\")"},
      {{Garbage, Zero, Garbage}, "Corrupt(\"all metadata copies missing or damaged\")"},
  };
  CatalogFixture fixture;
  // Each case takes a new collection id, since a Missing copy writes nothing and would otherwise
  // expose a slot left by an earlier case.
  uint32_t collection = 100;
  for (const auto& c : cases) {
    const auto keys = sequence_copy_keys(++collection);
    for (int i = 0; i < 3; ++i) {
      std::vector<uint8_t> bytes;
      switch (c.copies[i]) {
        // Goes on to the next copy of the outer loop, skipping the put below.
        case Missing: continue;
        case Garbage: bytes.assign(MetadataSlot::SIZE, 0x5A); break;
        case Zero: bytes = *MetadataSlot::encode(magic::SEQUENCE, std::vector<uint8_t>(8, 0)); break;
        case Five: {
          const auto slot = encode_sequence_record(5);
          bytes.assign(slot.begin(), slot.end());
          break;
        }
        case Six: {
          const auto slot = encode_sequence_record(6);
          bytes.assign(slot.begin(), slot.end());
          break;
        }
      }
      ASSERT_TRUE(fixture.store().put(keys[i], bytes));
    }
    auto read = read_three_copies<uint64_t>(fixture.store(), keys, decode_sequence_record);
    EXPECT_EQ(read ? std::to_string(*read) : read.error().display(), c.expected)
        << "copies " << c.copies[0] << c.copies[1] << c.copies[2];
  }
}

}  // namespace
}  // namespace dravino::engine::catalog
