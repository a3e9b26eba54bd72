// Driver of the independent check of the membership producers
// (members_vs_sqlite.py). Fills a collection with random rows (an Int field
// that is sometimes NULL or missing, short external keys that share
// prefixes, points at the poles, on the antimeridian and anywhere), then
// prints the rows and, for random ranges and areas, the sets that the
// producers collect. Lines, fields separated by spaces:
//   row SEQ KEYHEX VALUE|null|missing LON LAT
//   scalar LOWKIND LOW HIGHKIND HIGH = SEQ...
//   key LOWKIND LOWHEX HIGHKIND HIGHHEX = SEQ...
//   radius LON LAT METRES = SEQ...
//   bbox WEST EAST SOUTH NORTH = SEQ...
// A kind is "in", "ex" or "open" (whose value is written as 0 or "-").
#include <fmt/format.h>

#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "core/engine/query/membership/point_members.h"
#include "core/engine/query/membership/range_members.h"
#include "core/engine/query/scalar_filter.h"
#include "core/engine/store/scalar_key.h"
#include "core/json/json_value.h"
#include "support/catalog_fixture.h"
#include "support/spatial_index.h"
#include "support/text_table.h"

namespace members_driver {

namespace {

using namespace dravino;
using namespace dravino::engine;
using query::KeyBound;
using query::ScalarKeyRange;
using query::membership::MembershipSet;

// Counts the puts that are tried, not the rows printed: a put that returns no id prints nothing.
constexpr int kRows = 400;
// One engine with a fixed seed feeds every draw in the driver, so a run can be repeated. An added,
// removed or reordered draw changes all the rows and queries that come after it.
std::mt19937_64 rng(37);

// Draws from the half-open range, so hi itself is not expected; callers that need an exact edge
// such as 180 or 90 set it by hand. pick below includes both ends.
double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); }
int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

// An empty string becomes "-", since an empty field would shift the columns of a line split on
// spaces. Reading the bytes as unsigned char keeps 0xc3 as "c3" where a signed char could print as
// a negative number.
std::string hex(std::string_view bytes) {
  std::string text;
  for (unsigned char c : bytes) text += fmt::format("{:02x}", c);
  return text.empty() ? "-" : text;
}

// Joins one to four pieces. "ab" can come from one piece or from "a" and "b", so repeated keys and
// keys that are prefixes of others turn up often. The two-byte piece brings in bytes above 0x7f,
// where signed and unsigned comparison disagree.
std::string random_key() {
  static const char* const pieces[] = {"a", "b", "ab", "\xc3\xa9", "z"};
  std::string key;
  for (int n = pick(1, 4); n > 0; --n) key += pieces[pick(0, 4)];
  return key;
}

// One draw in six lies on a pole with an arbitrary longitude, one exactly on the antimeridian, one
// within ten degrees west of it near the equator, and the other three anywhere.
std::pair<double, double> random_point() {
  switch (pick(0, 5)) {
    case 0: return {uniform(-180, 180), pick(0, 1) ? 90.0 : -90.0};
    case 1: return {pick(0, 1) ? 180.0 : -180.0, uniform(-89, 89)};
    case 2: return {uniform(170, 180), uniform(-5, 5)};
    default: return {uniform(-180, 180), uniform(-90, 90)};
  }
}

// Probes the sequences from 1 up to but not including span, so the output is ascending whatever
// form the set has. The set must be a built one, because the result of contains is dereferenced
// unchecked. An empty set gives just "=".
std::string members(const MembershipSet& set, uint64_t span) {
  std::string text = "=";
  for (uint64_t s = 1; s < span; ++s) {
    if (*set.contains(s)) text += " " + std::to_string(s);
  }
  return text;
}

const char* kind_word(KeyBound::Kind kind) {
  return kind == KeyBound::Kind::Included ? "in" : kind == KeyBound::Kind::Excluded ? "ex" : "open";
}

// Relies on the three kinds having the values 0 to 2; a change to the enum has to be matched here.
KeyBound::Kind random_kind() { return static_cast<KeyBound::Kind>(pick(0, 2)); }

// Unwraps a query result by moving the value out, or throws with the error's display text, so a
// failed collector cannot pass for an empty set.
template <typename T>
T must(run::QueryResult<T> r) {
  if (!r) throw std::runtime_error(r.error().display());
  return std::move(*r);
}

}  // namespace

// Creates both indexes before the first put, so that the document writes fill them, then commits
// and runs four batches of queries against data that no longer changes.
int driver_main(int, char**) {
  dravino::testing::CatalogFixture fixture;
  dravino::testing::TextTable table(fixture, "things", {{"n", store::Kind::Int}, {"p", store::Kind::Point}});
  auto& db = fixture.db();
  const uint32_t things = table.collection();
  const uint64_t number = fixture.add_scalar_index(things, "n_index", "n", store::Kind::Int, true);
  const uint64_t place = dravino::testing::must(dravino::testing::add_point_index(db, things, "p_index", "p", false));

  for (int i = 0; i < kRows; ++i) {
    const auto [lon, lat] = random_point();
    std::string value = "missing";
    std::string field;
    // One row in ten lacks the field, one in ten holds null, and the rest draw from 61 integers.
    // With 400 tries that is about five rows for a value, so ranges meet runs of equal keys.
    switch (pick(0, 9)) {
      case 0: break;
      case 1: value = "null"; break;
      default: value = std::to_string(pick(-30, 30));
    }
    // The fragment carries its own trailing comma, so the document is valid JSON with or without
    // it. The word null goes in unquoted and is parsed as a JSON null.
    if (value != "missing") field = fmt::format(R"("n": {}, )", value);
    // Seventeen significant digits bring a double back unchanged, so the stored point and the
    // printed row are the same number.
    auto doc = json::parse_json(fmt::format(R"({{{}"p": {{"type": "Point", "coordinates": [{:.17g}, {:.17g}]}}}})",
                                            field, lon, lat));
    const std::string key = random_key();
    auto id = db.put(things, key, std::move(*doc));
    if (!id) continue;  // a key drawn twice replaces the earlier row
    std::cout << fmt::format("row {} {} {} {:.17g} {:.17g}\n", id->sequence, hex(key), value, lon, lat);
  }
  dravino::testing::must(db.commit());
  const uint64_t span = dravino::testing::must(db.read_sequence_record(things));
  const auto index = dravino::testing::must(db.index_descriptor(number));
  const auto points = dravino::testing::must(db.index_descriptor(place));
  // A single meter serves all 460 queries and its charges add up, so the default budget has to
  // cover the whole run and not just one query.
  run::BudgetMeter meter(run::QueryBudget{});
  constexpr auto step = run::BudgetMeter::Step::Deadline;

  for (int i = 0; i < 150; ++i) {
    // Bounds reach five past the stored values on both sides, so some ranges begin or end outside
    // the data. They are not sorted: low 10 with high 5 is passed on as an inverted range.
    const int64_t low = pick(-35, 35), high = pick(-35, 35);
    const auto low_kind = random_kind(), high_kind = random_kind();
    const auto bound = [](KeyBound::Kind kind, int64_t v) {
      return query::ScalarBound{kind, query::ScalarValue{v}};
    };
    const auto range = must(query::compile_scalar_filter(
        store::Kind::Int, {query::ScalarFilter::Range{bound(low_kind, low), bound(high_kind, high)}}));
    const auto set = must(query::membership::collect_scalar_range_members(db, index, range, meter, step));
    std::cout << fmt::format("scalar {} {} {} {} {}\n", kind_word(low_kind), low, kind_word(high_kind), high,
                             members(set, span));
  }
  // Computed once, as the collection no longer changes. The external-key collector takes these
  // figures from its caller, while the scalar and point collectors are called without them.
  const auto span_figures = query::membership::MembershipSpan::of(span);
  for (int i = 0; i < 150; ++i) {
    const std::string low = random_key(), high = random_key();
    const auto low_kind = random_kind(), high_kind = random_kind();
    const auto bound = [](KeyBound::Kind kind, const std::string& key) {
      return kind == KeyBound::Kind::Unbounded ? KeyBound::unbounded()
                                               : KeyBound{kind, std::vector<uint8_t>(key.begin(), key.end())};
    };
    const auto range = ScalarKeyRange::from_bounds(bound(low_kind, low), bound(high_kind, high));
    const auto set =
        must(query::membership::collect_external_key_members(db, things, range, span_figures, meter, step));
    std::cout << fmt::format("key {} {} {} {} {}\n", kind_word(low_kind), hex(low), kind_word(high_kind), hex(high),
                             members(set, span));
  }
  for (int i = 0; i < 80; ++i) {
    const auto [lon, lat] = random_point();
    // A quarter of the circles stay under 20 km and the rest reach up to 3000 km, so both small
    // and very wide areas are searched.
    const double metres = pick(0, 3) == 0 ? uniform(0, 2e4) : uniform(0, 3e6);
    const auto set = must(query::membership::collect_radius_members(
        db, points, {index::spatial::PointFilter::Radius{metres, lon, lat}}, meter, step));
    std::cout << fmt::format("radius {:.17g} {:.17g} {:.17g} {}\n", lon, lat, metres, members(set, span));
  }
  for (int i = 0; i < 80; ++i) {
    // One edge in five is put exactly on 180 or -180. West and east are left unsorted on purpose:
    // a west of 170 with an east of -170 means the 20 degrees across the antimeridian.
    double west = pick(0, 4) == 0 ? 180.0 * (pick(0, 1) ? 1 : -1) : uniform(-180, 180);
    double east = pick(0, 4) == 0 ? 180.0 * (pick(0, 1) ? 1 : -1) : uniform(-180, 180);
    double south = uniform(-90, 90), north = uniform(-90, 90);
    // Latitudes do not wrap as longitudes do, so these are put in order. Raising north to 90
    // afterwards cannot break that order, and it brings rows stored at the north pole into the
    // box.
    if (south > north) std::swap(south, north);
    if (pick(0, 5) == 0) north = 90;
    const auto set = must(query::membership::collect_radius_members(
        db, points, {index::spatial::PointFilter::Bbox{{west, east, south, north}}}, meter, step));
    std::cout << fmt::format("bbox {:.17g} {:.17g} {:.17g} {:.17g} {}\n", west, east, south, north,
                             members(set, span));
  }
  return 0;
}

}  // namespace members_driver
