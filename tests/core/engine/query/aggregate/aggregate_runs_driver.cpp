// Driver of the aggregate run check (aggregate_runs_vs_postgres.py). Loads
// random rows into a collection t (k Int and s Text keys, indexed, with
// nulls; x Int, indexed, and r Real inputs, with nulls and missing fields)
// and a collection days (k Int microseconds from year 1 to 9999, indexed),
// prints them ("t", seq, k, x, r, s; "day", k), then runs each named case
// to its end through collect_aggregate_rows and prints it ("case", name,
// then one "row" line of cells per group). A cell is m (Missing), n (Null),
// i:DEC, r:HEX (the f64 bits) or t:HEX (UTF-8 bytes). A case whose plan did
// not run the strategy it names fails the driver.
#include <bit>
#include <cmath>
#include <cinttypes>
#include <cstdio>
#include <iostream>
#include <random>
#include <string>

#include "core/engine/query/aggregate/admission.h"
#include "lang/lower/aggregate_rows.h"
#include "support/catalog_fixture.h"
#include "support/text_table.h"

namespace aggregate_runs_driver {

namespace {

using namespace dravino;
using namespace dravino::engine::query::aggregate;
using dravino::lang::compile::AggregateOutput;
using dravino::lang::lower::KeyRendering;
using dravino::lang::value::RowValue;
using engine::store::Kind;

// Hex keeps tabs, spaces and newlines in a text from breaking the tab-separated output. The loop
// variable must be unsigned: a negative char would widen to eight digits, and the three-byte
// buffer would cut c3 to ff.
std::string runs_hex(const std::string& bytes) {
  std::string out;
  char buf[3];
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    out += buf;
  }
  return out;
}

// Reals are printed as their bits, so the checker gets the exact double with no decimal rounding:
// 1.0 becomes r:3ff0000000000000. A kind outside the format is marked with a question mark so that
// it stands out.
std::string runs_cell(const RowValue& v) {
  char buf[40];
  switch (v.kind()) {
    case RowValue::Kind::Missing: return "m";
    case RowValue::Kind::Null: return "n";
    case RowValue::Kind::Int: return "i:" + std::to_string(v.as_int());
    case RowValue::Kind::Float:
      std::snprintf(buf, sizeof buf, "r:%016" PRIx64, std::bit_cast<uint64_t>(v.as_float()));
      return buf;
    case RowValue::Kind::Text: return "t:" + runs_hex(v.as_text());
    default: return "?" + v.debug();
  }
}

// Encodes an input field the way runs_cell encodes a result, so both sides of the comparison share
// one notation. An absent field and an explicit null stay distinct. Floats must be caught before
// the last line, which would read them as integers.
std::string runs_json_cell(const JsonValue& doc, const char* field) {
  const auto it = doc.find(field);
  if (it == doc.end()) return "m";
  if (it->is_null()) return "n";
  if (it->is_string()) return "t:" + runs_hex(it->get<std::string>());
  if (it->is_number_float()) return runs_cell(RowValue::floating(it->get<double>()));
  return "i:" + std::to_string(it->get<int64_t>());
}

// One named run. The shape is what the plan must report once it has run, not merely what admission
// chose, and a nonzero cap also means that the posting join must have fallen back.
struct RunsCase {
  const char* name;
  AggregateShape shape;
  AggregateRequest request;
  std::vector<AggregateOutput> columns;
  KeyRendering rendering = KeyRendering::Integer;
  uint64_t cap = 0;  // 0: admission's
};

// The two overloads differ in the input type alone, which lets runs_six build the same list over a
// field or over an index id.
AccumulatorSpec runs_acc(AggregateFunction f, AggregateInput::Field field) { return {AggregateInput{field}, f}; }
AccumulatorSpec runs_acc(AggregateFunction f, uint64_t index) {
  return {AggregateInput{AggregateInput::Index{index}}, f};
}

// count(*), count, sum, min, max, avg over one input.
template <typename Input>
std::vector<AccumulatorSpec> runs_six(Input input) {
  using F = AggregateFunction;
  // The positions matter to the callers: HAVING and order refer to accumulators by number, so 0
  // must stay count(*).
  return {{std::nullopt, F::CountStar}, runs_acc(F::Count, input), runs_acc(F::Sum, input),
          runs_acc(F::Min, input),      runs_acc(F::Max, input),   runs_acc(F::Avg, input)};
}

// The key, when there is one, comes first and the accumulators follow in request order. The
// SkipScan cases have no accumulators and print the key alone.
std::vector<AggregateOutput> runs_columns(bool key, uint64_t accumulators) {
  std::vector<AggregateOutput> columns;
  if (key) columns.push_back({AggregateOutput::Kind::GroupKey, 0});
  for (uint64_t i = 0; i < accumulators; ++i) columns.push_back({AggregateOutput::Kind::Accumulator, i});
  return columns;
}

// Writes the input rows first and the cases after them, all to standard output, and returns 1 at
// the first case that fails, with the reason on standard error.
int run() {
  dravino::testing::CatalogFixture fixture;
  // A fixed seed repeats the same draws from run to run, so a mismatch can be reproduced. The rows
  // are also printed, so the checker never has to generate them itself.
  std::mt19937_64 rng(49);
  dravino::testing::TextTable t(fixture, "t", {{"k", Kind::Int}, {"x", Kind::Int}, {"r", Kind::Real}, {"s", Kind::Text}});
  const uint64_t k_idx = fixture.add_scalar_index(t.collection(), "k_idx", "k", Kind::Int);
  const uint64_t x_idx = fixture.add_scalar_index(t.collection(), "x_idx", "x", Kind::Int);
  const uint64_t s_idx = fixture.add_scalar_index(t.collection(), "s_idx", "s", Kind::Text);
  static const char* const pieces[] = {"a", "A", "b", "z", "~", "\xc3\xa9", " "};
  for (int i = 0; i < 700; ++i) {
    JsonValue doc = JsonValue::object();
    // One row in ten gets a null key, the others a value from -30 to 30. That makes at most 62
    // groups, far above the caps of 2 and 3 used to force the fallback.
    doc["k"] = rng() % 10 == 0 ? JsonValue(nullptr) : JsonValue(static_cast<int64_t>(rng() % 61) - 30);
    // Of 100 draws, 0 to 14 leave the field out, 15 to 24 store null and the rest store a value
    // from -1000 to 1000.
    if (const uint64_t pick = rng() % 100; pick >= 15) {
      doc["x"] = pick < 25 ? JsonValue(nullptr) : JsonValue(static_cast<int64_t>(rng() % 2001) - 1000);
    }
    // The same split as for x. A value is an integer from 2^52 up to 2^53, which a double holds
    // exactly, scaled by 2^-60 to 2^-41, so it lies between 2^-8 and 2^12 with all its mantissa
    // bits in play.
    if (const uint64_t pick = rng() % 100; pick >= 15) {
      // Positive, so that a relative bound on the sums means something.
      doc["r"] = pick < 25 ? JsonValue(nullptr)
                           : JsonValue(std::ldexp(static_cast<double>(rng() % (1ull << 52) + (1ull << 52)),
                                                  static_cast<int>(rng() % 20) - 60));
    }
    std::string text;
    // Joins zero, one or two pieces, so the empty string occurs beside null as a key of its own.
    // There can be 1 + 7 + 49 different texts. The modulus has to match the length of pieces.
    for (uint64_t n = rng() % 3; n > 0; --n) text += pieces[rng() % 7];
    doc["s"] = rng() % 10 == 0 ? JsonValue(nullptr) : JsonValue(text);
    const uint64_t seq = dravino::testing::must(t.insert(doc));
    std::cout << "t\t" << seq;
    for (const char* field : {"k", "x", "r", "s"}) std::cout << "\t" << runs_json_cell(doc, field);
    std::cout << "\n";
  }
  dravino::testing::TextTable days(fixture, "days", {{"k", Kind::Int}});
  const uint64_t day_idx = fixture.add_scalar_index(days.collection(), "day_idx", "k", Kind::Int);
  // 0001-01-01T00:00:00 and 9999-12-31T23:59:59.999999 in microseconds.
  const int64_t first = -62135596800000000, last = 253402300799999999;
  // The ends of the range and the instants around day boundaries: -1 is the last microsecond of
  // 1969, -86400000000 the first of 1969-12-31, and 86400000000 - 1 the last of 1970-01-01.
  std::vector<int64_t> instants = {first, last, -1, 0, 1, -86400000000, 86400000000 - 1};
  // The span is about 3.2e17, which fits int64_t, and the remainder is smaller than the span, so
  // the sum stays below last and cannot overflow.
  for (int i = 0; i < 400; ++i) instants.push_back(first + static_cast<int64_t>(rng() % static_cast<uint64_t>(last - first)));
  for (int64_t k : instants) {
    JsonValue doc = JsonValue::object();
    doc["k"] = JsonValue(k);
    dravino::testing::must(days.insert(doc));
    std::cout << "day\t" << k << "\n";
  }
  // Indexes are marked ready and the rows committed before the first case is admitted.
  for (uint64_t index : {k_idx, x_idx, s_idx, day_idx}) t.set_ready(index);
  dravino::testing::must(fixture.db().commit());

  using F = AggregateFunction;
  auto request = [&](uint32_t collection, GroupKeySpec key, std::vector<AccumulatorSpec> accs) {
    AggregateRequest r;
    r.collection = collection;
    r.group_key = std::move(key);
    r.accumulators = std::move(accs);
    return r;
  };
  using engine::query::QueryFilter;
  using engine::query::ScalarFilter;
  // The stored x values stop at 1000, so x = 5000 matches no row.
  const QueryFilter no_row{QueryFilter::Scalar{x_idx, ScalarFilter{ScalarFilter::Eq{int64_t{5000}}}}};
  std::vector<RunsCase> cases;
  // Takes the request by value, so a block can go on changing its own r for the next case without
  // touching the ones already added.
  auto add = [&](const char* name, AggregateShape shape, AggregateRequest r, bool key, uint64_t cap = 0,
                 KeyRendering rendering = KeyRendering::Integer) {
    // The count is read before r is moved into the case, because the columns are built from it in
    // the same expression.
    const uint64_t n = r.accumulators.size();
    cases.push_back({name, shape, std::move(r), runs_columns(key, n), rendering, cap});
  };
  {
    // GROUP BY k HAVING count(*) > 8 LIMIT 20, three ways.
    AggregateRequest r = request(t.collection(), {GroupKeySpec::Index{k_idx}}, runs_six(AggregateInput::Field{"x"}));
    r.having = {{0, 8.0, HavingComparison::Gt}};
    r.group_limit = 20;
    add("grouped_stream", AggregateShape::Streaming, r, true);
    r.accumulators = runs_six(x_idx);
    add("grouped_join", AggregateShape::PostingJoin, r, true);
    // The same request as grouped_join with the groups cap cut to 3, so the join starts, gives way
    // and the streaming fold has to print the same rows.
    add("grouped_fallback", AggregateShape::Streaming, r, true, 3);
    // Keying by the field instead of the index leaves no sorted walk to follow, which selects the
    // hashed fold.
    r.group_key = {GroupKeySpec::Field{"k"}};
    r.accumulators = runs_six(AggregateInput::Field{"x"});
    add("grouped_hashed", AggregateShape::Hashed, r, true);
  }
  {
    AggregateRequest r = request(t.collection(), {GroupKeySpec::Index{k_idx}}, runs_six(x_idx));
    add("all_join", AggregateShape::PostingJoin, r, true);
    add("all_fallback", AggregateShape::Streaming, r, true, 2);
  }
  {
    AggregateRequest r = request(t.collection(), {GroupKeySpec::Index{k_idx}},
                                 {{std::nullopt, F::CountStar}, runs_acc(F::Sum, AggregateInput::Field{"x"})});
    // Ordering by an accumulator needs the groups' totals before the first row can be given out,
    // so this is a hashed fold in spite of the indexed key.
    r.group_order = {GroupOrder::Kind::Accumulator, true, 0};
    r.group_limit = 10;
    add("top_counts", AggregateShape::Hashed, r, true);
    r.group_order = {GroupOrder::Kind::Accumulator, false, 1};
    r.having = {{1, 0.0, HavingComparison::Ne}};
    // Clears the limit of top_counts, which would otherwise carry over and cut this case to ten
    // rows.
    r.group_limit = std::nullopt;
    add("by_sum_asc", AggregateShape::Hashed, r, true);
  }
  {
    AggregateRequest r = request(t.collection(), {GroupKeySpec::Field{"s"}}, runs_six(AggregateInput::Field{"r"}));
    r.having = {{0, 2.0, HavingComparison::Ge}};
    add("text_key_real_sums", AggregateShape::Hashed, r, true);
    r.having = {};
    // The same text key, now walked through its index, gives a streaming fold. HAVING is cleared
    // first, so groups of one row are printed too.
    r.group_key = {GroupKeySpec::Index{s_idx}};
    add("text_index_real_sums", AggregateShape::Streaming, r, true);
  }
  // Keys below zero make the rounding of the division visible: -1 / 7 is group 0 if it truncates
  // and group -1 if it floors.
  add("divided", AggregateShape::Streaming,
      request(t.collection(), {GroupKeySpec::Divided{k_idx, 7}}, runs_six(AggregateInput::Field{"x"})), true);
  add("distinct_k", AggregateShape::SkipScan, request(t.collection(), {GroupKeySpec::Index{k_idx}}, {}), true);
  add("distinct_s", AggregateShape::SkipScan, request(t.collection(), {GroupKeySpec::Index{s_idx}}, {}), true);
  // The 0 leaves the cap to admission and is there to reach the rendering parameter after it.
  add("days", AggregateShape::SkipScan, request(days.collection(), {GroupKeySpec::Index{day_idx}}, {}), true, 0,
      KeyRendering::Date);
  {
    AggregateRequest r = request(t.collection(), {}, runs_six(AggregateInput::Field{"x"}));
    r.filters = {no_row};
    add("keyless_no_row", AggregateShape::Streaming, r, false);
    r.having = {{0, 0.0, HavingComparison::Gt}};
    add("keyless_no_row_having", AggregateShape::Streaming, r, false);
    r.having = {};
    r.group_limit = 0;
    add("keyless_no_row_limit_0", AggregateShape::Streaming, r, false);
    // Assigns a whole new request, which drops the filter and the limit of 0 set above. Without a
    // filter the count covers all 700 rows, so the HAVING of > 1000 below must remove the group.
    r = request(t.collection(), {}, {{std::nullopt, F::CountStar}});
    add("live_count", AggregateShape::Streaming, r, false);
    r.having = {{0, 1000.0, HavingComparison::Gt}};
    add("live_count_having", AggregateShape::Streaming, r, false);
    r.having = {};
    r.group_limit = 0;
    add("live_count_limit_0", AggregateShape::Streaming, r, false);
  }

  for (RunsCase& c : cases) {
    auto plan = admit_aggregate(fixture.db(), c.request);
    if (!plan) {
      std::cerr << c.name << ": " << plan.error().display() << "\n";
      return 1;
    }
    if (c.cap != 0) plan->groups_cap = c.cap;
    auto rows = lang::lower::collect_aggregate_rows(*plan, c.columns, c.rendering);
    if (!rows) {
      std::cerr << c.name << ": " << rows.error().display() << "\n";
      return 1;
    }
    // Checked after the run, since a fallback changes the shape in the plan. The shape alone
    // cannot tell a forced fallback from a plan admitted as streaming, so the note must be present
    // exactly when a cap was set.
    if (plan->shape != c.shape || (c.cap != 0) != plan->fallback_note.has_value()) {
      std::cerr << c.name << ": ran " << aggregate_shape_name(plan->shape) << "\n";
      return 1;
    }
    // Printed once the checks have passed, and printed even when there are no rows, so the checker
    // can tell an empty result from a case that did not run.
    std::cout << "case\t" << c.name << "\n";
    for (const auto& row : *rows) {
      std::cout << "row";
      for (const RowValue& v : row) std::cout << "\t" << runs_cell(v);
      std::cout << "\n";
    }
  }
  return 0;
}

}  // namespace

// Hands the result of run() back unchanged: 0 when the cases all ran as named, 1 otherwise. The
// arguments are ignored.
int driver_main(int, char**) { return run(); }

}  // namespace aggregate_runs_driver
