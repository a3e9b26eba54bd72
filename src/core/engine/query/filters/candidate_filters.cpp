/*
 * Decides whether one candidate or one stored row satisfies a query's filters, going through them
 * in list order and stopping at the first failure. Two visitors share the field tests.
 * CandidateTest may fetch the row, probe the scalar index or use the driver's posting, so it
 * answers yes or no; RowTest has just the row and the built sets, so it can also answer none. Both
 * entry points check that the run has one membership slot per filter before indexing by position.
 * The row slot carries a fetched row from one filter to the later ones.
 */
#include "core/engine/query/filters/candidate_filters.h"

#include <algorithm>

#include "core/engine/catalog/stored_layout.h"
#include "core/engine/database/database.h"
#include "core/engine/index/scalar/scalar_postings.h"
#include "core/engine/query/cursors/point_admission.h"
#include "core/engine/query/filters/text_verification.h"
#include "core/engine/query/index_field_values.h"
#include "core/engine/store/dense_row_reader.h"

namespace dravino::engine::query::filters {
namespace {

using cursors::PreparedFilter;
using run::QueryError;
using run::QueryResult;
using store::BudgetResource;

// A stored row and the layout it decodes by, borrowed.
struct RowView {
  const store::Layout& layout;
  std::span<const uint8_t> bytes;
};

// A built set's answer; none for a slot that holds no built set.
std::optional<bool> built_answer(const membership::MembershipSet& set, uint64_t sequence) {
  // Overflow and a slot that was never built both fall through to none, which tells the caller to
  // find other evidence. The unchecked dereference below relies on contains() giving an answer for
  // a List or a Bitmap.
  if (!std::holds_alternative<membership::MembershipSet::List>(set.value) &&
      !std::holds_alternative<membership::MembershipSet::Bitmap>(set.value)) {
    return std::nullopt;
  }
  return *set.contains(sequence);
}

// Unlike built_answer, this passes on the error of a set that cannot answer, because a boolean
// filter has no row or posting test to fall back on.
QueryResult<bool> boolean_answer(const membership::MembershipSet& set, uint64_t sequence) {
  auto member = set.contains(sequence);
  if (!member) return std::unexpected(QueryError::database(std::move(member.error())));
  return *member;
}

// One field of the row, counted as a decode.
QueryResult<store::FieldValue> decode_field(run::BudgetMeter& meter, RowView row, std::string_view name) {
  // Counted before the read, so a decode that fails is counted too.
  meter.used().count_row_decode();
  auto field = store::read_row_field(row.layout, row.bytes, name);
  if (!field) return std::unexpected(QueryError::database(std::move(field.error())));
  return std::move(*field);
}

// Turns a storage-level Result into a QueryResult by wrapping its error as a database error; the
// value passes through unchanged.
template <typename T>
QueryResult<T> lifted(Result<T> r) {
  if (!r) return std::unexpected(QueryError::database(std::move(r.error())));
  return std::move(*r);
}

// The tests that read nothing but one field of the row.
QueryResult<bool> scalar_field_test(FilterRun& run, const PreparedFilter::Scalar& f, RowView row) {
  auto field = decode_field(run.meter, row, f.index.field);
  if (!field) return std::unexpected(std::move(field.error()));
  // The view borrows the index's expression, or holds null when the index is on the plain field.
  // The run's scratch key is passed along so that its buffer is reused between rows.
  const ScalarIndexView view{f.index.kind, f.index.expression ? &*f.index.expression : nullptr};
  return lifted(scalar_filter_matches(*field, view, f.range, run.scratch.key));
}

QueryResult<bool> json_field_test(FilterRun& run, const PreparedFilter::JsonEquality& f, RowView row) {
  auto field = decode_field(run.meter, row, f.field);
  if (!field) return std::unexpected(std::move(field.error()));
  return lifted(json_field_equals(*field, f.value));
}

QueryResult<bool> geometry_field_test(FilterRun& run, const PreparedFilter::Geometry& f, RowView row) {
  auto field = decode_field(run.meter, row, f.index.field);
  if (!field) return std::unexpected(std::move(field.error()));
  auto shape = geometry_field_value(*field);
  if (!shape) return std::unexpected(std::move(shape.error()));
  // Two layers are opened here: the result was checked above, and an empty optional inside it
  // means the row has no shape, which fails the filter without running the predicate.
  return *shape && f.predicate.test(**shape);
}

QueryResult<bool> key_field_test(FilterRun& run, const PreparedFilter::Key& f, RowView row) {
  auto field = decode_field(run.meter, row, catalog::KEY_COLUMN);
  if (!field) return std::unexpected(std::move(field.error()));
  return lifted(external_key_matches(*field, f.range));
}

// The row's point, after one SpatialPostings; a row without one fails.
QueryResult<bool> point_field_test(FilterRun& run, const PreparedFilter::Point& f, RowView row) {
  // The charge comes before the decode, so a run whose budget is spent stops without touching the
  // row.
  if (auto ok = charge_one(run.meter, run.step, BudgetResource::SpatialPostings); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  auto field = decode_field(run.meter, row, f.index.field);
  if (!field) return std::unexpected(std::move(field.error()));
  auto point = point_field_value(*field);
  if (!point) return std::unexpected(QueryError::database(std::move(point.error())));
  if (!*point) return false;
  return cursors::point_filter_admits(f.filter, (*point)->lon, (*point)->lat);
}

// The point a Spatial or Nearest walk stood on, when it walked this index.
std::optional<geometry::Position> driver_point(const DriverCandidate& candidate, uint64_t index) {
  if (!candidate.posting) return std::nullopt;
  if (const auto* p = std::get_if<DriverPosting::Point>(&candidate.posting->value); p && p->index == index) {
    return geometry::Position{p->lon, p->lat};
  }
  if (const auto* p = std::get_if<DriverPosting::Nearest>(&candidate.posting->value); p && p->index == index) {
    return geometry::Position{p->lon, p->lat};
  }
  return std::nullopt;
}

// A slot outside `reach`, or one holding no result, counts as not reached, so the candidate fails
// the filter.
bool reached(const FilterRun& run, uint64_t slot, store::EntityId entity) {
  if (slot >= run.reach.size() || !run.reach[slot]) return false;
  const auto& entities = run.reach[slot]->entities;
  // Must be the order the entities are already sorted in, or the binary search misses members.
  // Collection comes first: (collection 1, sequence 9) sorts before (collection 2, sequence 1).
  const auto order = [](const store::EntityId& a, const store::EntityId& b) {
    return std::pair(a.collection.value, a.sequence) < std::pair(b.collection.value, b.sequence);
  };
  return std::binary_search(entities.begin(), entities.end(), entity, order);
}

// One filter of the candidate test.
class CandidateTest {
 public:
  CandidateTest(FilterRun& run, RowReader& reader, const DriverCandidate& candidate, RowSlot& row,
                std::optional<std::vector<uint8_t>>& handed)
      : run_(run), reader_(reader), candidate_(candidate), row_(row), handed_(handed) {}

  // Overload resolution on the filter's alternative picks the private test below. The position
  // indexes both the filters and the membership slots, which is valid because check_slots ran
  // first.
  QueryResult<bool> test(uint64_t position) {
    const auto& slot = run_.memberships[position];
    return std::visit([&](const auto& f) { return test(f, slot); }, run_.filters[position].value);
  }

 private:
  uint64_t sequence() const { return candidate_.entity.sequence; }

  // After success row_ is filled, so the pointer stays good for as long as the caller leaves the
  // slot alone. A second filter needing the row gets the same one back with no further read.
  QueryResult<const CandidateRow*> fetched() {
    if (auto ok = fetch_candidate_row(run_.db, reader_, sequence(), candidate_.entity.collection.value, row_, handed_,
                                      run_.meter, run_.step);
        !ok) {
      return std::unexpected(std::move(ok.error()));
    }
    return &*row_;
  }

  template <typename Filter, typename FieldTest>
  QueryResult<bool> on_row(const Filter& f, FieldTest field_test) {
    auto row = fetched();
    if (!row) return std::unexpected(std::move(row.error()));
    return field_test(run_, f, RowView{*(*row)->layout, (*row)->bytes});
  }

  QueryResult<bool> test(const PreparedFilter::Boolean&, const membership::MembershipSet& slot) {
    return boolean_answer(slot, sequence());
  }
  QueryResult<bool> test(const PreparedFilter::Scalar& f, const membership::MembershipSet& slot) {
    // Evidence is tried in order of cost: the built set, then one index posting, then the field.
    // The probe is used just when no row is in hand, since a fetched or handed row can be decoded
    // without another read. So if an earlier JSON filter has loaded the row, a later exact scalar
    // filter decodes its field and skips the probe.
    if (auto built = built_answer(slot, sequence())) return *built;
    const auto* exact = std::get_if<ScalarKeyRange::Exact>(&f.range.span());
    if (!row_ && !handed_ && f.exact_probe && exact) {
      return scalar_posting_exists(run_.db, f.index, exact->key, sequence(), run_.meter, run_.step);
    }
    return on_row(f, scalar_field_test);
  }
  // Passes without a read or a charge, whatever the candidate; the filter's condition is not
  // evaluated here.
  QueryResult<bool> test(const PreparedFilter::Folded&, const membership::MembershipSet&) { return true; }
  QueryResult<bool> test(const PreparedFilter::JsonEquality& f, const membership::MembershipSet&) {
    return on_row(f, json_field_test);
  }
  QueryResult<bool> test(const PreparedFilter::Graph& f, const membership::MembershipSet&) {
    // Looks up the filter's own recorded position, the same one under which drive_aggregate_inputs
    // stores a graph result.
    return reached(run_, f.position, candidate_.entity);
  }
  QueryResult<bool> test(const PreparedFilter::Point& f, const membership::MembershipSet& slot) {
    if (auto built = built_answer(slot, sequence())) return *built;
    // A point taken from the driver's posting saves the row fetch, the decode and the
    // SpatialPostings charge that point_field_test would make.
    if (auto point = driver_point(candidate_, f.index.id)) {
      return cursors::point_filter_admits(f.filter, point->lon, point->lat);
    }
    return on_row(f, point_field_test);
  }
  QueryResult<bool> test(const PreparedFilter::Geometry& f, const membership::MembershipSet&) {
    return on_row(f, geometry_field_test);
  }
  QueryResult<bool> test(const PreparedFilter::Text& f, const membership::MembershipSet&) {
    // The row slot and the handed bytes go in by reference, so a row loaded while verifying the
    // text is there for later filters.
    auto score = verify_text_candidate(run_.db, reader_, f.query, sequence(), candidate_.entity.collection.value,
                                       candidate_.text_frequencies, row_, handed_, run_.scratch.text, run_.meter,
                                       run_.step);
    if (!score) return std::unexpected(std::move(score.error()));
    // The presence of a score is the match, not its size: a score of 0 would still pass.
    return score->has_value();
  }
  QueryResult<bool> test(const PreparedFilter::Key& f, const membership::MembershipSet&) {
    return on_row(f, key_field_test);
  }

  FilterRun& run_;
  RowReader& reader_;
  const DriverCandidate& candidate_;
  RowSlot& row_;
  std::optional<std::vector<uint8_t>>& handed_;
};

// One filter of the row test: none where the row alone cannot tell.
class RowTest {
 public:
  RowTest(FilterRun& run, uint64_t sequence, RowView row) : run_(run), sequence_(sequence), row_(row) {}

  QueryResult<std::optional<bool>> test(uint64_t position) {
    const auto& slot = run_.memberships[position];
    return std::visit([&](const auto& f) { return test(f, slot); }, run_.filters[position].value);
  }

 private:
  using Verdict = QueryResult<std::optional<bool>>;

  // Widens a definite yes or no into a verdict, keeping errors as errors, so the field tests can
  // serve both visitors.
  static Verdict decided(QueryResult<bool> r) {
    if (!r) return std::unexpected(std::move(r.error()));
    return std::optional<bool>(*r);
  }

  Verdict test(const PreparedFilter::Boolean&, const membership::MembershipSet& slot) {
    return decided(boolean_answer(slot, sequence_));
  }
  Verdict test(const PreparedFilter::Scalar& f, const membership::MembershipSet& slot) {
    if (auto built = built_answer(slot, sequence_)) return built;
    // Left undecided although the row is in hand, unlike CandidateTest, which decodes the field in
    // that case. The caller has to settle this filter by other means, such as
    // scalar_posting_exists.
    if (f.exact_probe && std::holds_alternative<ScalarKeyRange::Exact>(f.range.span())) return std::nullopt;
    return decided(scalar_field_test(run_, f, row_));
  }
  Verdict test(const PreparedFilter::Folded&, const membership::MembershipSet&) { return std::optional(true); }
  Verdict test(const PreparedFilter::JsonEquality& f, const membership::MembershipSet&) {
    return decided(json_field_test(run_, f, row_));
  }
  // Undecided even when the run holds a traversal result, because this visitor does not consult
  // `reach`.
  Verdict test(const PreparedFilter::Graph&, const membership::MembershipSet&) { return std::nullopt; }
  Verdict test(const PreparedFilter::Point& f, const membership::MembershipSet& slot) {
    // There is no driver posting to consult here, so without a built set the point comes from the
    // row and costs one SpatialPostings.
    if (auto built = built_answer(slot, sequence_)) return built;
    return decided(point_field_test(run_, f, row_));
  }
  Verdict test(const PreparedFilter::Geometry& f, const membership::MembershipSet&) {
    return decided(geometry_field_test(run_, f, row_));
  }
  Verdict test(const PreparedFilter::Text&, const membership::MembershipSet&) { return std::nullopt; }
  Verdict test(const PreparedFilter::Key& f, const membership::MembershipSet&) {
    return decided(key_field_test(run_, f, row_));
  }

  FilterRun& run_;
  uint64_t sequence_;
  RowView row_;
};

// A slot for every filter, or the run was put together wrongly.
QueryResult<void> check_slots(const FilterRun& run) {
  // The visitors index memberships by filter position without a bounds check. With 3 filters and 2
  // slots, position 2 would read past the span.
  if (run.memberships.size() == run.filters.size()) return {};
  return std::unexpected(QueryError::database(Error::corrupt("query membership slots do not match its filters")));
}

}  // namespace

QueryResult<bool> candidate_passes_filters(FilterRun& run, RowReader& reader, const DriverCandidate& candidate,
                                           RowSlot& row, std::optional<std::vector<uint8_t>>& handed) {
  if (auto ok = check_slots(run); !ok) return std::unexpected(std::move(ok.error()));
  CandidateTest test(run, reader, candidate, row, handed);
  for (uint64_t i = 0; i < run.filters.size(); ++i) {
    // Runs ahead of the skip below, so a cancelled or expired run also stops at the position the
    // driver has already proved.
    if (auto ok = run.meter.check(run.step); !ok) return std::unexpected(std::move(ok.error()));
    if (candidate.proved_filter == i) continue;
    auto passed = test.test(i);
    // One return covers both an error and a plain false, so later filters cost nothing once the
    // outcome is known.
    if (!passed || !*passed) return passed;
  }
  return true;
}

QueryResult<bool> scalar_posting_exists(database::Database& db, const catalog::IndexDescriptor& index,
                                        std::span<const uint8_t> key, uint64_t sequence, run::BudgetMeter& meter,
                                        run::BudgetMeter::Step step) {
  if (auto ok = charge_one(meter, step, BudgetResource::ScalarPostings); !ok) return std::unexpected(std::move(ok.error()));
  // The sequence is part of the key, so one point lookup answers for exactly this entity, with no
  // scan over the others that share the value.
  auto value = db.index_get(index, index::scalar::scalar_posting_key(index.id, key, sequence));
  if (!value) return run::query_failure(std::move(value.error()));
  if (!*value) return false;
  // A posting carries all its information in its key. Value bytes mean the entry is damaged, so it
  // is reported and not counted as a match.
  if (!(*value)->empty()) return std::unexpected(QueryError::database(Error::corrupt("scalar index entry")));
  return true;
}

QueryResult<std::optional<bool>> row_passes_filters(FilterRun& run, std::optional<uint64_t> skip, uint64_t sequence,
                                                    std::span<const uint8_t> row) {
  // Resolved before the loop, so a row with an unreadable header fails even when there are no
  // filters. This local also keeps the layout alive while the RowView borrows it.
  auto layout = resolve_row_layout(run.db, row);
  if (!layout) return run::query_failure(std::move(layout.error()));
  if (auto ok = check_slots(run); !ok) return std::unexpected(std::move(ok.error()));
  RowTest test(run, sequence, RowView{**layout, row});
  for (uint64_t i = 0; i < run.filters.size(); ++i) {
    if (auto ok = run.meter.check(run.step); !ok) return std::unexpected(std::move(ok.error()));
    // An empty `skip` equals no position, so then every filter is tested.
    if (skip == i) continue;
    auto verdict = test.test(i);
    // Stops on an error, on none and on false, and the checks must keep this order because each
    // one guards the next dereference. With a text filter at 0 and a failing key filter at 1 the
    // answer is none; with the two swapped it is false.
    if (!verdict || !*verdict || !**verdict) return verdict;
  }
  return std::optional(true);
}

}  // namespace dravino::engine::query::filters
