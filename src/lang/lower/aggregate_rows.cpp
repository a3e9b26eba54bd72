/*
 * Drives an admitted aggregate plan page by page until it ends, either turning its groups into
 * result rows or counting them and then describing the plan. Both loops pass the same plan and run
 * to every aggregate_page call and hand over no cursor, so progress between pages rests with the
 * plan. The SELECT path borrows its plan through with_admitted_aggregate for a single call. The
 * EXPLAIN path reads shape, group counts and fallback note only after the last page, when they
 * describe the finished run.
 */
#include "lang/lower/aggregate_rows.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/engine/query/aggregate/accumulator.h"
#include "lang/lower/aggregate_admission.h"
#include "lang/value/calendar.h"
#include "lang/value/row_value_convert.h"

namespace dravino::lang::lower {

using aggregate::AccumulatorValue;
using aggregate::AggregatePlan;
using aggregate::AggregateShape;
using aggregate::GroupRow;
using aggregate::ScalarValue;
using value::RowValue;

namespace {

// Missing marks a column the row holds no value for, while Null is a value the accumulator
// produced; the bounds check must come first because the index below is unchecked.
RowValue accumulator_cell(const GroupRow& row, uint64_t index) {
  if (index >= row.values.size()) return RowValue::missing();
  return std::visit(
      [](const auto& v) -> RowValue {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, AccumulatorValue::Null>) return RowValue::null();
        else if constexpr (std::is_same_v<T, AccumulatorValue::Count>) {
          // Counts are unsigned and result integers signed, so the count is capped before the
          // cast: 9223372036854775808 shows as 9223372036854775807 instead of turning negative.
          return RowValue::integer(static_cast<int64_t>(std::min<uint64_t>(v.value, INT64_MAX)));
        } else if constexpr (std::is_same_v<T, int64_t>) return RowValue::integer(v);
        else if constexpr (std::is_same_v<T, double>) return RowValue::floating(v);
        else if constexpr (std::is_same_v<T, std::string>) return RowValue::text(v);
        else return RowValue::boolean(v);
      },
      row.values[index].value);
}

// A group without a key and a group whose key is the Null scalar both render as Null. The
// rendering matters only to the integer alternative; bool, double and string keys ignore it.
RowValue key_cell(const GroupRow& row, KeyRendering rendering) {
  if (!row.key) return RowValue::null();
  return std::visit(
      [&](const auto& v) -> RowValue {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, ScalarValue::Null>) return RowValue::null();
        else if constexpr (std::is_same_v<T, bool>) return RowValue::boolean(v);
        else if constexpr (std::is_same_v<T, double>) return RowValue::floating(v);
        else if constexpr (std::is_same_v<T, std::string>) return RowValue::text(v);
        else {
          // Integer leaves the switch and is returned as the plain number below, so the lambda has
          // a return on that path too.
          switch (rendering) {
            case KeyRendering::Timestamp: return RowValue::text(value::format_timestamp(v));
            case KeyRendering::Date: return RowValue::text(value::format_date(v));
            case KeyRendering::Integer: break;
          }
          return RowValue::integer(v);
        }
      },
      row.key->value);
}

constexpr const char* kCarriedSource = "index posting: the driving walk carries the value";
constexpr const char* kRowSource = "row (charged as primary_reads)";

// The label helper takes a list of positions, so one position is wrapped in an array; front()
// relies on a label coming back for it.
std::string accumulator_label(const AggregatePlan& plan, uint64_t position) {
  const uint64_t positions[] = {position};
  return aggregate::accumulator_labels(plan, positions).front();
}

std::string joined_labels(const AggregatePlan& plan, std::span<const uint64_t> positions) {
  return fmt::format("{}", fmt::join(aggregate::accumulator_labels(plan, positions), ", "));
}

// The comparison's numeric value picks the operator, so the table must stay in the enum's order:
// value 3 prints "<=". An enumerator added without a matching entry would index past the table.
std::string having_line(const aggregate::HavingPredicate& h) {
  static constexpr const char* kOperators[] = {"=", "<>", "<", "<=", ">", ">="};
  return fmt::format("accumulator {} {} {}", h.accumulator, kOperators[static_cast<size_t>(h.comparison)],
                     value::float_text(h.value));
}

// Yields no lines when the plan holds no posting join; otherwise one line for pass 1, then one for
// each pass 2 index in plan order.
std::vector<std::string> join_lines(const AggregatePlan& plan) {
  std::vector<std::string> lines;
  if (!plan.posting_join) return lines;
  const aggregate::PostingJoinPlan& join = *plan.posting_join;
  std::vector<uint64_t> carried;
  for (const auto& input : join.carried) carried.push_back(input.accumulator);
  // The fold clause is added only when pass 1 carries accumulators; otherwise the line ends after
  // the membership_bytes note.
  lines.push_back(fmt::format(
      "pass 1: walk the {} index in key order -- one GROUP per value, one bounded id bitmap per group (charged to "
      "membership_bytes){}",
      join.join_index.name, carried.empty() ? std::string() : "; folds " + joined_labels(plan, carried) + " off the posting"));
  for (const auto& pass : join.passes) {
    lines.push_back(fmt::format(
        "pass 2: walk the {} index in key order -- each (value, id) folds into the group whose bitmap claims the id; "
        "folds {}; the nullish key counts for nothing",
        pass.index.name, joined_labels(plan, pass.accumulators)));
  }
  return lines;
}

}  // namespace

LangResult<AggregateRows> collect_aggregate_rows(AggregatePlan& plan, std::span<const AggregateOutput> columns,
                                                 KeyRendering rendering, const aggregate::AggregateRun& run) {
  AggregateRows rows;
  for (;;) {
    auto page = aggregate::aggregate_page(plan, run);
    if (!page) return std::unexpected(LangError::from_query(std::move(page.error())));
    // Rows are taken before the end test below, since the page that reports done may still bring
    // groups.
    for (const GroupRow& group : page->rows) {
      std::vector<RowValue>& out = rows.emplace_back();
      for (const AggregateOutput& column : columns) {
        // Any column that is not an accumulator shows the group key, so a key selected twice is
        // rendered twice.
        out.push_back(column.kind == AggregateOutput::Kind::Accumulator ? accumulator_cell(group, column.index)
                                                                        : key_cell(group, rendering));
      }
    }
    // An empty page ends the run even without done, so the loop cannot spin on pages that bring
    // nothing.
    if (page->done || page->rows.empty()) return rows;
  }
}

LangResult<AggregateRows> aggregate_select_rows(engine::database::Database& db,
                                                const compile::CompiledAggregate& compiled,
                                                const aggregate::AggregateRun& run) {
  return with_admitted_aggregate(db, compiled, [&](AggregatePlan& plan) {
    return collect_aggregate_rows(plan, compiled.outputs, compiled.key_rendering, run);
  });
}

LangResult<AggregateRunReport> describe_aggregate_run(AggregatePlan& plan, AggregateWorkTotal& total,
                                                      const aggregate::AggregateRun& run) {
  for (;;) {
    auto page = aggregate::aggregate_page(plan, run);
    if (!page) return std::unexpected(LangError::from_query(std::move(page.error())));
    // Work is folded before the end test, so the last page counts as well. Pages of 100, 40 and 0
    // rows add 140 rows and 3 pages to whatever total already held.
    engine::run::fold_page_work(total.work, page->work);
    total.rows += page->rows.size();
    total.pages += 1;
    if (page->done || page->rows.empty()) break;
  }

  AggregateRunReport report;
  report.query = engine::query::plan::explain_prepared_query(plan.query);
  report.shape = plan.shape;
  const aggregate::GroupKey& key = plan.group_key;
  // The key entry stays unset for an aggregate without a grouping mode or without a key input; the
  // input test also guards the dereference below.
  if (key.mode != aggregate::GroupKey::Mode::None && key.input) {
    std::string text = key.input->field;
    if (key.mode == aggregate::GroupKey::Mode::Divided) text = fmt::format("{} / {}", text, key.divisor);
    report.group_key.emplace(std::move(text), key.key_carried ? kCarriedSource : kRowSource);
  }
  // Both tests are needed: the shape says the join is what the plan now uses, and the pointer test
  // lets the search below dereference it.
  const bool joined = plan.shape == AggregateShape::PostingJoin && plan.posting_join;
  for (uint64_t position = 0; position < plan.accumulators.size(); ++position) {
    const aggregate::CompiledAccumulator& acc = plan.accumulators[position];
    std::string source;
    const bool in_pass_2 = joined && std::ranges::any_of(plan.posting_join->passes, [&](const auto& pass) {
                             return std::ranges::find(pass.accumulators, position) != pass.accumulators.end();
                           });
    // The order of the cases decides the text. count(*) reads no value, so it is answered first;
    // membership in a pass 2 list then wins over the carried flag, which settles the source only
    // for the rest.
    if (acc.function == aggregate::AggregateFunction::CountStar) source = "nothing is read: count(*) counts candidates";
    else if (in_pass_2) source = "index posting: its own scalar index, walked in pass 2";
    else source = acc.carried ? kCarriedSource : kRowSource;
    report.accumulators.emplace_back(accumulator_label(plan, position), std::move(source));
  }
  for (const aggregate::HavingPredicate& h : plan.having) report.having.push_back(having_line(h));
  report.join = join_lines(plan);
  report.group_limit = plan.group_limit;
  report.groups_cap = plan.groups_cap;
  report.groups_seen = plan.groups_seen;
  // The note keeps its default None unless the plan only counts; it then says whether a live count
  // was at hand.
  if (plan.count_only) {
    report.count_note = plan.live_count ? AggregateRunReport::CountNote::LiveRowCount
                                        : AggregateRunReport::CountNote::NoLiveRowCountRecord;
  }
  report.fallback_note = plan.fallback_note;
  return report;
}

}  // namespace dravino::lang::lower
