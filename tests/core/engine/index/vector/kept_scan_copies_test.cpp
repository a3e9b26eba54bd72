// The scans' entries kept copied on the Database: a database that keeps
// them (and the sidecars its reranks found matching) and one whose copies
// never fit take the same writes, and after each every scan, searched
// three times (a walk, the walk that copies, then the copy), must give the
// same outcome, hits to the bit and charges in both.
#include "core/engine/index/vector/kept_scan_copies.h"

#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <random>

#include <fmt/format.h>

#include "core/engine/index/vector/exact_scan.h"
#include "core/engine/index/vector/quantized_search.h"
#include "support/vector_collection.h"
#include "support/work_calls.h"

namespace dravino::engine::index::vector {
namespace {

using catalog::IndexFamily;
using store::lift;
using testing::Lanes;
using testing::must;
using testing::VectorCollection;

constexpr size_t kDimension = 5;

Lanes random_lanes(std::mt19937_64& rng) {
  std::normal_distribution<float> lane(0.0f, 1.0f);
  Lanes v(kDimension);
  for (float& x : v) x = lane(rng);
  return v;
}

template <class T>
std::string described(const Result<T>& r, const testing::WorkCalls& calls) {
  std::string out;
  if (!r) {
    out = testing::outcome(r);
  } else {
    const std::vector<VectorCandidate>* hits = nullptr;
    if constexpr (std::is_same_v<T, QuantizedSearchResult>) {
      hits = &r->hits;
      out += "scored " + std::to_string(r->work) + " reranked " + std::to_string(r->reranked);
    } else {
      hits = &*r;
    }
    for (const VectorCandidate& hit : *hits) {
      out += " " + std::to_string(hit.entity.sequence) + "@" + std::to_string(std::bit_cast<uint64_t>(hit.distance));
    }
  }
  out += " |";
  for (const auto& [kind, amount] : calls) out += " " + std::to_string(kind) + ":" + std::to_string(amount);
  return out;
}

// Every scan the copies serve, each three times in a row.
std::vector<std::string> answers(VectorCollection& c, const Lanes& query) {
  const RowTest odd = [](uint64_t s) { return s % 2 == 1; };
  std::vector<std::string> out;
  for (int pass = 0; pass < 3; ++pass) {
    for (VectorMetric metric : {VectorMetric::L2, VectorMetric::Cosine}) {
      const struct {
        QuantizedRestriction restriction;
        uint64_t max_examined;
      } shapes[] = {{{}, UINT64_MAX}, {&odd, UINT64_MAX}, {{}, 300}};
      for (const auto& shape : shapes) {
        QuantizedSearchRequest r;
        r.index = c.index(IndexFamily::QuantizedVector);
        r.query = query;
        r.metric = metric;
        r.k = 5;
        r.ef = 20;
        r.restriction = shape.restriction;
        r.max_examined = shape.max_examined;
        testing::WorkCalls calls;
        out.push_back(described(quantized_search(c.db(), r, testing::recording_work(calls)), calls));
      }
      for (uint64_t limit : {uint64_t{UINT64_MAX}, uint64_t{300}}) {
        testing::WorkCalls calls;
        double norm = 0;
        for (float x : query) norm += double{x} * x;
        out.push_back(described(exact_vector_scan(c.db(), c.descriptor(IndexFamily::ExactVector), query, metric,
                                                  norm, 5, std::nullopt, limit, limit, testing::recording_work(calls)),
                                calls));
      }
    }
  }
  return out;
}

TEST(KeptScanCopies, ScansGiveWhatTheirWalksGiveAcrossWritesRollbacksAndDrops) {
  VectorCollection kept(kDimension, {IndexFamily::ExactVector, IndexFamily::QuantizedVector});
  VectorCollection walked(kDimension, {IndexFamily::ExactVector, IndexFamily::QuantizedVector});
  limit_kept_scan_copies(walked.db(), 0);
  std::mt19937_64 rng(11);
  for (uint64_t s = 1; s <= 700; ++s) {
    const Lanes v = random_lanes(rng);
    for (VectorCollection* c : {&kept, &walked}) must(c->put(s, v));
  }
  for (VectorCollection* c : {&kept, &walked}) must(c->commit());

  const Lanes query = random_lanes(rng);
  const Lanes near = {query[0] + 0.01f, query[1], query[2], query[3], query[4]};
  const uint64_t quantized = kept.index(IndexFamily::QuantizedVector);
  const struct {
    const char* write;
    std::function<void(VectorCollection&)> run;
  } steps[] = {
      {"none", [](VectorCollection&) {}},
      {"a row moves next to the query", [&](VectorCollection& c) { must(c.put(400, near)); }},
      {"a new row", [&](VectorCollection& c) { must(c.put(701, query)); }},
      {"a commit", [](VectorCollection& c) { must(c.commit()); }},
      {"a row removed", [](VectorCollection& c) { must(c.remove(701)); }},
      {"a rollback", [](VectorCollection& c) { must(c.db().rollback()); }},
      {"an entry written behind the index",
       [&](VectorCollection& c) {
         auto entry = *must(lift(c.store().get(quantized_vector_key(quantized, 2))));
         entry[5] = 0;  // the locator now names the key column
         must(lift(c.store().put(quantized_vector_key(quantized, 2), entry)));
       }},
      {"a rollback of it", [](VectorCollection& c) { must(c.db().rollback()); }},
      {"a shortlisted row's vector written behind the index",
       [&](VectorCollection& c) {
         c.write_row_only(400, c.document_of(Lanes{query[0] + 1, query[1], query[2], query[3], query[4]}));
       }},
      {"a rollback of that", [](VectorCollection& c) { must(c.db().rollback()); }},
      {"a row without its vector", [](VectorCollection& c) { must(c.put(3, std::nullopt)); }},
      {"the quantized index dropped",
       [&](VectorCollection& c) { must(c.db().begin_drop_index(c.index(IndexFamily::QuantizedVector))); }},
      {"the drop rolled back", [](VectorCollection& c) { must(c.db().rollback()); }},
  };
  for (const auto& [write, run] : steps) {
    SCOPED_TRACE(write);
    run(kept);
    run(walked);
    EXPECT_EQ(answers(kept, query), answers(walked, query));
  }
  EXPECT_NE(KeptScanCopies::of(kept.db()).quantized(kept.db(), quantized), nullptr) << "the copy was never kept";
  EXPECT_EQ(KeptScanCopies::of(walked.db()).quantized(walked.db(), quantized), nullptr);
}

// A search of `c`'s quantized index whose k is its ef: the whole
// shortlist, reranked, comes back.
QuantizedSearchRequest whole_shortlist(VectorCollection& c, const Lanes& query, VectorMetric metric, uint64_t ef) {
  QuantizedSearchRequest r;
  r.index = c.index(IndexFamily::QuantizedVector);
  r.query = query;
  r.metric = metric;
  r.k = ef;
  r.ef = ef;
  return r;
}

// Search `r` three times in a row on a collection that keeps copies and on
// one that walks its leaves: hits, bits, counts and charges must agree.
void expect_sweeps_as_walked(VectorCollection& kept, VectorCollection& walked, const QuantizedSearchRequest& r) {
  std::vector<std::string> out[2];
  for (int pass = 0; pass < 3; ++pass) {
    for (int d = 0; d < 2; ++d) {
      testing::WorkCalls calls;
      out[d].push_back(
          described(quantized_search((d == 0 ? kept : walked).db(), r, testing::recording_work(calls)), calls));
    }
  }
  EXPECT_EQ(out[0], out[1]);
}

// A sweep of the copy holds the entries its screen keeps over many chunks
// before scoring them: at every shortlist size, from one entry to all of
// them, and with or without a row test, it must shortlist what the walk
// does.
TEST(KeptScanCopies, ASweepShortlistsWhatTheWalkDoesAtEveryEf) {
  VectorCollection kept(kDimension, {IndexFamily::QuantizedVector});
  VectorCollection walked(kDimension, {IndexFamily::QuantizedVector});
  limit_kept_scan_copies(walked.db(), 0);
  std::mt19937_64 rng(5);
  for (uint64_t s = 1; s <= 1000; ++s) {
    const Lanes v = random_lanes(rng);
    for (VectorCollection* c : {&kept, &walked}) must(c->put(s, v));
  }
  for (VectorCollection* c : {&kept, &walked}) must(c->commit());
  const RowTest thirds = [](uint64_t s) { return s % 3 != 0; };
  for (int q = 0; q < 6; ++q) {
    const Lanes query = random_lanes(rng);
    for (VectorMetric metric : {VectorMetric::L2, VectorMetric::Cosine, VectorMetric::NegativeDot}) {
      for (uint64_t ef : {1, 10, 45, 200, 1000}) {
        for (bool tested : {false, true}) {
          SCOPED_TRACE(fmt::format("query {} metric {} ef {} tested {}", q, int(metric), ef, tested));
          QuantizedSearchRequest r = whole_shortlist(kept, query, metric, ef);
          if (tested) r.restriction = &thirds;
          expect_sweeps_as_walked(kept, walked, r);
        }
      }
    }
  }
  EXPECT_NE(KeptScanCopies::of(kept.db()).quantized(kept.db(), kept.index(IndexFamily::QuantizedVector)), nullptr);
}

// A sweep sums first the entries whose lower bounds are the ef least, then
// those whose bounds do not pass the shortlist's bound. Rows that share
// their largest lane and a query one of whose lanes dwarfs the rest leave
// the int8 screen's bounds far looser than the gaps between the distances,
// so the ef least bounds are seldom the ef nearest entries: the sweep must
// still shortlist what the walk does.
TEST(KeptScanCopies, ASweepShortlistsWhatTheWalkDoesWhenTheBoundsAreLoose) {
  VectorCollection kept(kDimension, {IndexFamily::QuantizedVector});
  VectorCollection walked(kDimension, {IndexFamily::QuantizedVector});
  limit_kept_scan_copies(walked.db(), 0);
  std::mt19937_64 rng(6);
  for (uint64_t s = 1; s <= 400; ++s) {
    Lanes v = random_lanes(rng);
    v[0] = 8.0f;
    for (VectorCollection* c : {&kept, &walked}) must(c->put(s, v));
  }
  for (VectorCollection* c : {&kept, &walked}) must(c->commit());
  for (int q = 0; q < 4; ++q) {
    Lanes query = random_lanes(rng);
    query[0] = 1e6f;
    for (VectorMetric metric : {VectorMetric::L2, VectorMetric::NegativeDot}) {
      for (uint64_t ef : {1, 7, 40}) {
        SCOPED_TRACE(fmt::format("query {} metric {} ef {}", q, int(metric), ef));
        expect_sweeps_as_walked(kept, walked, whole_shortlist(kept, query, metric, ef));
      }
    }
  }
}

}  // namespace
}  // namespace dravino::engine::index::vector
