// The exact and quantized indexes kept in step with their rows: each row
// change writes only what changed, and the per-row builders read rows of
// older layouts.
#include <gtest/gtest.h>

#include <functional>

#include "core/engine/catalog/key_space.h"
#include "core/engine/index/vector/exact_locator.h"
#include "core/engine/index/vector/exact_upkeep.h"
#include "core/engine/index/vector/quantized_entry.h"
#include "core/engine/index/vector/quantized_upkeep.h"
#include "support/bytes.h"
#include "support/vector_collection.h"
#include "support/vector_lanes.h"

namespace dravino::engine::index::vector {
namespace {

using catalog::IndexFamily;
using store::Column;
using store::Kind;
using store::lift;
using testing::Lanes;
using testing::must;
using testing::outcome;
using testing::VectorCollection;

constexpr IndexFamily kEntryFamilies[] = {IndexFamily::ExactVector, IndexFamily::QuantizedVector};

// A store error ends in must, while a missing key comes back as nullopt, which the tests read as a
// row without an entry.
std::optional<std::vector<uint8_t>> entry_of(VectorCollection& c, IndexFamily family, uint64_t sequence) {
  const uint64_t index = c.index(family);
  return must(store::lift(c.store().get(family == IndexFamily::ExactVector ? exact_vector_key(index, sequence)
                                                                           : quantized_vector_key(index, sequence))));
}

// An exact entry holds only the locator, that is the layout and ordinal where the vector is found,
// so a new vector in the same layout leaves it alone. A quantized entry also holds the scale and
// lanes, and so changes with the vector too.
TEST(VectorEntryUpkeep, EachRowChangeWritesOnlyWhatChanged) {
  VectorCollection c(3, {IndexFamily::ExactVector, IndexFamily::QuantizedVector});
  const Lanes a{1.0f, -0.5f, 0.25f}, b{0.0f, 2.0f, -1.0f};
  // Doubling gives scale 2/127 and again the lanes 127, -64, 32, so the entry differs in its scale
  // alone and must still be rewritten.
  const Lanes doubled{2.0f, -1.0f, 0.5f};  // a's direction: the same int8 lanes, another scale
  struct Step {
    const char* what;
    std::function<void()> before;  // catalog changes ahead of the write
    uint64_t sequence;
    std::optional<Lanes> v;  // none: the row is deleted when `remove`
    bool remove;
    bool exact_writes;
    bool quantized_writes;
  };
  // The steps build on each other: each one starts from the row and layout the one before left, so
  // their order cannot be changed freely. Row 2 never has a vector, and so causes no index writes
  // even when deleted.
  const std::vector<Step> steps = {
      {"insert", {}, 1, a, false, true, true},
      {"same vector", {}, 1, a, false, false, false},
      {"another vector", {}, 1, b, false, false, true},
      {"another scale", {}, 1, doubled, false, false, true},
      {"new layout, same vector",
       [&] { c.alter({{"n", Kind::Int}, {"v", Kind::vector(3)}, {"extra", Kind::Text}}); }, 1, doubled, false,
       true, true},
      {"null", {}, 1, std::nullopt, false, true, true},
      {"null again", {}, 1, std::nullopt, false, false, false},
      {"vector back", {}, 1, a, false, true, true},
      {"fresh row without a vector", {}, 2, std::nullopt, false, false, false},
      {"delete of a row without a vector", {}, 2, std::nullopt, true, false, false},
      {"delete", {}, 1, std::nullopt, true, true, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.before) step.before();
    // Clears what the previous step's row write and the layout change left pending, so that
    // dirty() below reports the index maintenance alone.
    must(c.commit());
    auto change = must(c.change_for(step.sequence, step.v));
    database::RowChange row_change = change->change;
    // A deletion is a change with no new document, no layout and no sidecars; the old image stays
    // in place so that the maintainers can find the entry to remove.
    if (step.remove) {
      row_change.new_document = nullptr;
      row_change.layout = nullptr;
      row_change.sidecars = {};
    }
    for (IndexFamily family : kEntryFamilies) {
      must(c.maintain(family, row_change));
      const bool expected = family == IndexFamily::ExactVector ? step.exact_writes : step.quantized_writes;
      EXPECT_EQ(c.store().dirty(), expected) << (family == IndexFamily::ExactVector ? "exact" : "quantized");
      // Committed between the families, or the write of the exact index would count as one of the
      // quantized index.
      must(c.commit());
    }
    // The row is written last, so change_for and both maintain calls ran while the store still
    // held the row of the previous step.
    if (step.remove) {
      must(c.remove(step.sequence));
    } else {
      must(c.put(step.sequence, step.v));
    }
    EXPECT_EQ(testing::vector_index_faults(c.db(), c.collection()), std::vector<std::string>{});
    // An exact entry exists just when the row has a vector; a null and a deletion must both take
    // it away.
    EXPECT_EQ(entry_of(c, IndexFamily::ExactVector, step.sequence).has_value(), step.v.has_value());
  }
  EXPECT_FALSE(entry_of(c, IndexFamily::QuantizedVector, 1));
}

TEST(VectorEntryUpkeep, TheEntriesOfOneRow) {
  VectorCollection c(3, {IndexFamily::ExactVector, IndexFamily::QuantizedVector});
  must(c.put(1, Lanes{1.0f, -0.5f, 0.25f}));
  // Layout 1 holds __zq_key, n and v, so v is ordinal 2.
  EXPECT_EQ(testing::to_hex(*entry_of(c, IndexFamily::ExactVector, 1)), "00 00 00 01 00 02");
  // The entry opens with the same six locator bytes as the exact one. Eight more and one byte for
  // each of the three lanes make 17.
  EXPECT_EQ(testing::to_hex(*entry_of(c, IndexFamily::QuantizedVector, 1)),
            "00 00 00 01 00 02 08 04 02 81 40 20 80 3F 7F C0 20");
}

TEST(VectorEntryUpkeep, RefusesANewImageItCannotIndex) {
  struct Case {
    const char* what;
    std::vector<Column> columns;  // the new layout, none to keep it
    std::function<void(std::vector<store::VectorSidecar>&)> damage;
    const char* error;
  };
  // The first three cases change the layout and the last two damage the sidecar. Three lanes take
  // 12 bytes, so cutting the sidecar to 8 leaves two lanes. Both families must report the same
  // error for each case.
  const std::vector<Case> cases = {
      {"field dropped", {{"n", Kind::Int}}, {}, "Corrupt(\"current indexed vector field is absent\")"},
      {"field now an Int", {{"v", Kind::Int}}, {}, "Corrupt(\"current indexed vector field changed kind\")"},
      {"another dimension", {{"v", Kind::vector(4)}}, {}, "Corrupt(\"current indexed vector field changed kind\")"},
      {"short sidecar", {}, [](auto& s) { s[0].lanes.resize(8); }, "Corrupt(\"exact vector sidecar length\")"},
      {"NaN lane", {}, [](auto& s) { s[0].lanes = testing::sidecar_bytes({1.0f, NAN, 0.0f}); },
       "Corrupt(\"non-finite exact vector sidecar\")"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    VectorCollection c(3, {IndexFamily::ExactVector, IndexFamily::QuantizedVector});
    must(c.put(1, Lanes{1, 2, 3}));
    // The layout is replaced after the row was stored, so the old image is valid and only the new
    // one can be refused.
    if (!k.columns.empty()) c.force_layout(k.columns);
    // The layout cases pass no vector, which shows that the field's kind is checked even when the
    // row holds no value for it.
    auto change = must(c.change_for(1, k.columns.empty() ? std::optional<Lanes>(Lanes{1, 2, 3}) : std::nullopt));
    if (k.damage) {
      k.damage(change->encoded.sidecars);
      // The maintainers are given only the change, so the damaged sidecars have to be set there
      // too and not just in the encoded row.
      change->change.sidecars = change->encoded.sidecars;
    }
    for (IndexFamily family : kEntryFamilies) EXPECT_EQ(outcome(c.maintain(family, change->change)), k.error);
  }
}

TEST(VectorEntryUpkeep, ADescriptorOfAnotherFamilyIsCorrupt) {
  VectorCollection c(3, {IndexFamily::ExactVector, IndexFamily::QuantizedVector});
  auto change = must(c.change_for(1, Lanes{1, 2, 3}));
  auto exact = c.descriptor(IndexFamily::ExactVector);
  auto quantized = c.descriptor(IndexFamily::QuantizedVector);
  // The change itself is valid and only the descriptors are swapped, so the refusal comes from the
  // family check and not from the row.
  EXPECT_EQ(outcome(maintain_exact_vector_index(c.db(), quantized, change->change)),
            "Corrupt(\"exact vector descriptor family/kind\")");
  EXPECT_EQ(outcome(maintain_quantized_vector_index(c.db(), exact, change->change)),
            "Corrupt(\"quantized vector descriptor family/kind\")");
}

// The builders meet rows of every layout the collection had.
TEST(VectorEntryBuild, ReadsEachRowUnderItsOwnLayout) {
  // Rows 1 to 4 are written under layout 1, 5 under layout 2, 6 under 3, 7 under 4 and 8 under 5.
  // They are read only at the end, when layout 5 is current, so a builder that used the current
  // layout would misread the older ones.
  VectorCollection c(3, {IndexFamily::ExactVector, IndexFamily::QuantizedVector});
  const Lanes a{0.5f, 0.0f, -4.0f};
  c.write_row_only(1, c.document_of(a));
  c.write_row_only(2, c.document_of(std::nullopt));
  c.write_row_only(3, c.document_of(a));
  // Row 3 still says it has a vector while its sidecar is gone, which must be an error and not
  // pass for a row without one, such as row 2.
  must(store::lift(c.store().remove(catalog::vector_sidecar_key(c.collection(), 3, 2))));
  c.write_row_only(4, c.document_of(Lanes{1.0f, 2.0f, 3.0f}));
  // Row 4 is encoded with finite lanes first, and the infinity is then put over its sidecar in the
  // store, so that the builder is what meets it.
  must(store::lift(c.store().put(catalog::vector_sidecar_key(c.collection(), 4, 2),
                                 testing::sidecar_bytes({1.0f, INFINITY, 3.0f}))));
  c.force_layout({{"v", Kind::Int}});  // layout 2
  c.write_row_only(5, JsonValue{{"v", 5}});
  c.force_layout({{"v", Kind::vector(4)}});  // layout 3
  c.write_row_only(6, c.document_of(Lanes{1, 2, 3, 4}));
  c.force_layout({{"w", Kind::Text}});  // layout 4
  c.write_row_only(7, JsonValue{{"w", "x"}});
  // The ordinal matches layout 1, so the locators of rows 1 and 8 differ in the layout number
  // alone.
  c.force_layout({{"w", Kind::Text}, {"v", Kind::vector(3)}});  // layout 5: v at ordinal 2 again
  c.write_row_only(8, c.document_of(a));

  const std::string quantized_a =
      testing::to_hex(*quantize_vector(*exact_vector_locator(1, 2), testing::sidecar_bytes(a), 3));
  struct Case {
    uint64_t sequence;
    std::string exact;
    std::string quantized;
  };
  // An older layout without the field gives no entry, as in row 7. A field of another kind is
  // InvalidInput, while a vector of another dimension is Corrupt.
  const std::vector<Case> cases = {
      {1, "00 00 00 01 00 02", quantized_a},
      {2, "none", "none"},
      {3, "Corrupt(\"indexed vector sidecar is missing\")", "Corrupt(\"indexed vector sidecar is missing\")"},
      {4, "Corrupt(\"non-finite exact vector sidecar\")", "Corrupt(\"non-finite exact vector sidecar\")"},
      {5, "InvalidInput(\"historical vector field kind mismatch\")",
       "InvalidInput(\"historical vector field kind mismatch\")"},
      {6, "Corrupt(\"historical vector dimension mismatch\")", "Corrupt(\"historical vector dimension mismatch\")"},
      {7, "none", "none"},
      {8, "00 00 00 05 00 02",
       testing::to_hex(*quantize_vector(*exact_vector_locator(5, 2), testing::sidecar_bytes(a), 3))},
  };
  // Folds the three outcomes into one string, keeping an error apart from a row that simply has no
  // entry.
  auto show = [](const auto& r) -> std::string {
    if (!r) return r.error().display();
    return *r ? testing::to_hex(**r) : "none";
  };
  const auto exact = c.descriptor(IndexFamily::ExactVector);
  const auto quantized = c.descriptor(IndexFamily::QuantizedVector);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.sequence);
    const auto row = *must(store::lift(c.store().get(catalog::row_key(c.collection(), k.sequence))));
    EXPECT_EQ(show(build_exact_vector_entries(c.db(), exact, k.sequence, c.collection(), row)), k.exact);
    EXPECT_EQ(show(build_quantized_entries(c.db(), quantized, k.sequence, c.collection(), row)), k.quantized);
  }
  // Row 1 built cleanly above, so the errors that follow can only come from the descriptor or the
  // state of the database.
  const auto row = *must(store::lift(c.store().get(catalog::row_key(c.collection(), 1))));
  EXPECT_EQ(outcome(build_exact_vector_entries(c.db(), quantized, 1, c.collection(), row)),
            "Corrupt(\"exact vector descriptor family/kind\")");
  EXPECT_EQ(outcome(build_quantized_entries(c.db(), exact, 1, c.collection(), row)),
            "Corrupt(\"quantized vector descriptor family/kind\")");
  // Poisoning comes last, after the row and descriptors have been fetched: from here on both
  // builders fail even for input they accepted before.
  c.db().poison();
  EXPECT_EQ(outcome(build_exact_vector_entries(c.db(), exact, 1, c.collection(), row)), "Failed");
  EXPECT_EQ(outcome(build_quantized_entries(c.db(), quantized, 1, c.collection(), row)), "Failed");
}

}  // namespace
}  // namespace dravino::engine::index::vector
