// The membership set algebra beside CRoaring, and the candidate filter test
// per candidate on its three roads.
//
// Set algebra: union, intersection and complement of two bitmaps of
// 8,388,608 bytes (the largest a run may hold, every other bit of one set,
// every third of the other), and of ascending lists (two of 500,000 for the
// union, whose merged million must still fit the run's 8 MiB; two of
// 1,000,000 for the intersection; a full bitmap less 1,000,000 listed for
// the complement); CRoaring does the same with roaring_bitmap_or, _and and
// _andnot over the same members. Each operation makes a new set and leaves
// its inputs, as both are used here. Read the pairs as ratios of their
// medians (three repetitions).
//
// Candidate test: one scalar equality per candidate, decided by a built
// list, by one index posting, or by reading and decoding the row.
#include <roaring/roaring.h>

#include <numeric>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/engine/database/database.h"
#include "core/engine/query/cursors/prepared_filter.h"
#include "core/engine/query/filters/candidate_filters.h"
#include "core/engine/query/membership/set_operations.h"
#include "core/engine/store/scalar_key.h"
#include "support/engine_setup.h"
#include "support/setup.h"
#include "support/temp_dir.h"

namespace set_algebra_bench {

using namespace dravino::engine;
using namespace dravino::bench;
using dravino::json::JsonValue;
using query::membership::MembershipByteAccount;
using query::membership::MembershipSet;
using query::membership::MembershipSpan;

const MembershipSpan kSpan = MembershipSpan::of(67'108'864);  // 8,388,608 bytes, bitmaps allowed

// The members 1, 1 + step, 1 + 2 step, ..., `count` of them.
struct Progression {
  uint64_t step = 1;
  uint64_t count = 0;
};

std::vector<uint64_t> listed(Progression p) {
  std::vector<uint64_t> s(p.count);
  for (uint64_t i = 0; i < p.count; ++i) s[i] = 1 + i * p.step;
  return s;
}

MembershipSet bitmap_of(Progression p) {
  std::vector<uint8_t> bytes(kSpan.bitmap_bytes, 0);
  for (uint64_t i = 0; i < p.count; ++i) (void)MembershipSet::insert(bytes, 1 + i * p.step);
  return MembershipSet::bitmap(std::move(bytes));
}

roaring_bitmap_t* roaring_of(Progression p) {
  roaring_bitmap_t* r = roaring_bitmap_from_range(1, 1 + p.count * p.step, static_cast<uint32_t>(p.step));
  roaring_bitmap_run_optimize(r);
  return r;
}

enum Operation : int64_t { Union, Intersect, Complement };

struct Operands {
  Progression a, b;
};

// Bitmaps: every 2nd and every 3rd sequence of the span. Lists: as the
// header says; the complement's universe is the full bitmap.
Operands operands(bool bitmaps, Operation op) {
  if (bitmaps) return {{2, kSpan.span / 2}, {3, kSpan.span / 3}};
  if (op == Union) return {{2, 500'000}, {3, 500'000}};
  if (op == Intersect) return {{2, 1'000'000}, {3, 1'000'000}};
  return {{1, kSpan.span}, {5, 1'000'000}};
}

void BM_MembershipAlgebra(benchmark::State& state) {
  const auto op = static_cast<Operation>(state.range(0));
  const bool bitmaps = state.range(1) != 0;
  const Operands in = operands(bitmaps, op);
  const MembershipSet a = bitmaps || op == Complement ? bitmap_of(in.a) : MembershipSet::list(listed(in.a));
  const MembershipSet b = bitmaps ? bitmap_of(in.b) : MembershipSet::list(listed(in.b));
  for (auto _ : state) {
    MembershipByteAccount account;
    auto r = op == Union       ? query::membership::membership_union(a, b, kSpan, account)
             : op == Intersect ? query::membership::membership_intersect(a, b, kSpan, account)
                               : query::membership::membership_complement(a, b, kSpan, account);
    if (!r) std::abort();
    benchmark::DoNotOptimize(r);
  }
}

void BM_RoaringAlgebra(benchmark::State& state) {
  const auto op = static_cast<Operation>(state.range(0));
  const Operands in = operands(state.range(1) != 0, op);
  roaring_bitmap_t* a = roaring_of(in.a);
  roaring_bitmap_t* b = roaring_of(in.b);
  for (auto _ : state) {
    roaring_bitmap_t* r = op == Union       ? roaring_bitmap_or(a, b)
                          : op == Intersect ? roaring_bitmap_and(a, b)
                                            : roaring_bitmap_andnot(a, b);
    benchmark::DoNotOptimize(r);
    roaring_bitmap_free(r);
  }
  roaring_bitmap_free(a);
  roaring_bitmap_free(b);
}

void algebra_args(benchmark::internal::Benchmark* b) {
  for (int64_t op : {Union, Intersect, Complement}) {
    for (int64_t bitmaps : {1, 0}) b->Args({op, bitmaps});
  }
  b->ArgNames({"op", "bitmaps"})->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_MembershipAlgebra)->Apply(algebra_args);
BENCHMARK(BM_RoaringAlgebra)->Apply(algebra_args);

constexpr uint64_t kRows = 20'000;

// public.t {n Int} under a scalar index, n = sequence mod 10.
struct Rows {
  dravino::testing::TempDir dir;
  std::unique_ptr<database::Database> db = open_unsynced(dir.path());
  uint32_t collection = must(db->create_collection("public", "t", {{{"n", store::Kind::Int}}}), "create");
  uint64_t index = add_scalar_index(*db, collection, "by_n", "n");

  Rows() {
    for (uint64_t i = 1; i <= kRows; ++i) {
      JsonValue doc = {{"n", i % 10}};
      must(db->put(collection, "k" + std::to_string(i), std::move(doc)), "put");
    }
    must(db->commit(), "commit");
  }
  static Rows& shared() {
    static Rows rows;
    return rows;
  }
};

enum Road : int64_t { BuiltSet, Posting, RowDecode };

void BM_CandidateFilterTest(benchmark::State& state) {
  Rows& rows = Rows::shared();
  const auto road = static_cast<Road>(state.range(0));
  const JsonValue three(3);
  auto key = must(store::ScalarKey::encode_value(store::Kind::Int, &three), "key");
  std::vector<query::cursors::PreparedFilter> filters;
  filters.push_back(query::cursors::PreparedFilter{query::cursors::PreparedFilter::Scalar{
      must(rows.db->index_descriptor(rows.index), "index"), query::ScalarKeyRange::Exact{key}, road == Posting}});
  std::vector<MembershipSet> slots(1);
  if (road == BuiltSet) slots[0] = MembershipSet::list(listed({10, kRows / 10}));
  query::filters::FilterScratch scratch;
  query::RowReader reader(*rows.db);
  reader.set_cursor_mode(true);
  uint64_t passed = 0;
  for (auto _ : state) {
    run::BudgetMeter meter(run::QueryBudget{});
    query::filters::FilterRun run{*rows.db, filters, slots, {}, scratch, meter, run::BudgetMeter::Step::Deadline};
    for (uint64_t s = 1; s <= kRows; ++s) {
      query::DriverCandidate candidate;
      candidate.entity = {s, {rows.collection}};
      query::filters::RowSlot row;
      std::optional<std::vector<uint8_t>> handed;
      auto r = query::filters::candidate_passes_filters(run, reader, candidate, row, handed);
      if (!r) std::abort();
      passed += *r;
    }
    reader.release();
  }
  benchmark::DoNotOptimize(passed);
  state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_CandidateFilterTest)
    ->ArgName("road")
    ->Arg(BuiltSet)
    ->Arg(Posting)
    ->Arg(RowDecode)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

}  // namespace set_algebra_bench
