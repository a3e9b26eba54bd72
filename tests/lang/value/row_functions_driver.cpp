// Writes the row-function cases that PostgreSQL 15 with PostGIS answers too:
// date/time literals, formatted instants, EXTRACT, date_trunc and to_char
// over random instants of years 1 to 9999; the text functions over random
// strings of multibyte and combining characters; boolean words; and the
// binary, coordinate and GeoJSON output of random geometries. Usage:
// row_functions_driver DIR; writes the files answers-vs-postgres compares.
#include <array>
#include <charconv>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/engine/geometry/wkt.h"
#include "core/unicode/utf8_chars.h"
#include "lang/compile/geometry_output.h"
#include "lang/compile/row_eval.h"
#include "lang/value/calendar.h"
#include "lang/value/row_value_convert.h"
#include "lang/value/saturating.h"
#include "lang/value/text_predicates.h"
#include "support/pg_cases.h"
#include "support/random_shape.h"

namespace dravino::lang {
namespace {

using compile::eval_text_function;
using sql::StrFunc;
using testing::sql_quote;
using value::RowValue;

// Runs ahead of the cases. The UTC session zone matters for literals without an offset and for the
// to_char and date_trunc calls that name no zone. try_bool turns a failed cast into the text
// `error`, the same word our side writes for a refusal, so a bad word is an answer to compare and
// not a failed statement.
constexpr std::string_view kPrelude = R"(SET client_min_messages = warning;
SET TimeZone = 'UTC';
SET extra_float_digits = 3;
CREATE EXTENSION postgis;
CREATE FUNCTION try_bool(t text) RETURNS text LANGUAGE plpgsql AS
  $$ BEGIN RETURN t::boolean::text; EXCEPTION WHEN others THEN RETURN 'error'; END $$;
)";

// Whole days and the microseconds of the day: each product stays below 2^53,
// where the server's interval arithmetic in float8 is exact.
std::string instant_sql(int64_t t) {
  // Floor division keeps the microsecond part non-negative before 1970: t = -1 becomes day -1 plus
  // 86399999999 microseconds.
  return fmt::format("(TIMESTAMPTZ 'epoch' + {} * INTERVAL '1 day' + {} * INTERVAL '1 microsecond')",
                     value::floor_div(t, value::kMicrosPerDay), value::floor_mod(t, value::kMicrosPerDay));
}

// Scales the server's epoch seconds to whole microseconds, the unit in which our instants are
// printed.
std::string micros_sql(const std::string& ts) { return fmt::format("(EXTRACT(EPOCH FROM {}) * 1000000)::bigint", ts); }

// Gives our result the form in which the server prints it: booleans as `t` or `f`, other values as
// their text. Every refusal collapses to `error`, so the wording of the message is not compared.
std::string answer(const LangResult<RowValue>& r) {
  if (!r) return "error";
  return r->kind() == RowValue::Kind::Bool ? (r->as_bool() ? "t" : "f") : *value::row_value_text(*r, "answer");
}

// Adds, for each random instant, a label, the SQL that the server answers, and our own answer
// computed here. The instant reaches the server through instant_sql and not as a formatted
// literal, so a mistake in our formatting cannot hide in the question.
void date_cases(testing::PgCases& cases, std::mt19937_64& rng) {
  // The bounds are 0001-01-01 00:00:00 and the last microsecond of 9999-12-31, both UTC.
  std::uniform_int_distribution<int64_t> instants(-62'135'596'800'000'000, 253'402'300'799'999'999);
  std::uniform_int_distribution<int> offset_minutes(-14 * 60, 14 * 60);
  for (int i = 0; i < 400; ++i) {
    int64_t t = instants(rng);
    // The floor remainder also works for negative instants: -1500000 has remainder 500000 and
    // becomes -2000000.
    if (i % 3 == 0) t -= value::floor_mod(t, value::kMicrosPerSecond);  // whole seconds too
    const std::string ts = instant_sql(t);
    // The server pattern always writes six fraction digits, so the regexp drops a fraction of
    // zeros to match the form our formatter gives whole seconds.
    cases.add(fmt::format("format {}", t),
              fmt::format("SELECT regexp_replace(to_char({} AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.US\"Z\"'), "
                          "'\\.000000Z$', 'Z');",
                          ts),
              value::format_timestamp(t));
    // Each literal form we read, with an offset that keeps the year in range.
    const int minutes = offset_minutes(rng);
    const std::string utc = value::format_timestamp(t);
    // The wall clock at the offset: 10:00Z with 90 minutes reads 11:30, and `11:30+01:30` names
    // the same instant again. It is written by the UTC formatter, hence the trailing Z that is cut
    // off below.
    const std::string local = value::format_timestamp(t + minutes * value::kMicrosPerMinute);
    const std::string sign = minutes < 0 ? "-" : "+";
    // Hours and minutes come from the absolute value, since -90 would otherwise split into -1 and
    // -30; the sign is written once in front.
    const int hh = std::abs(minutes) / 60, mm = std::abs(minutes) % 60;
    const std::string body = local.substr(0, local.size() - 1);  // without the Z
    // The forms vary the separator, the offset spelling and the precision. The date alone, the one
    // cut at the minute with an hour-only offset, and the last one without a fraction need not
    // name t; that is harmless, because both sides read the same text.
    for (const std::string& literal :
         {utc, value::format_date(t), body.substr(0, 16) + fmt::format("{}{:02}", sign, hh) + "", 
          "  " + body + fmt::format("{}{:02}:{:02}", sign, hh, mm),
          body.substr(0, 10) + " " + body.substr(11) + fmt::format("{}{:02}{:02}", sign, hh, mm),
          body.substr(0, 10) + "t" + body.substr(11, 8) + "z"}) {
      auto ours = value::parse_timestamp(literal);
      cases.add("literal " + literal, fmt::format("SELECT {};", micros_sql("TIMESTAMPTZ " + sql_quote(literal))),
                ours ? std::to_string(*ours) : "error");
    }
    // Epoch is left out of this list and handled after the loop, as it is a field to extract but
    // not a unit to truncate to.
    for (value::TimeUnit unit : std::initializer_list<value::TimeUnit>{value::TimeUnit::Year, value::TimeUnit::Month, value::TimeUnit::Day, value::TimeUnit::Hour,
                      value::TimeUnit::Minute, value::TimeUnit::Second, value::TimeUnit::Dow}) {
      // The server's seconds carry a fraction while our fields are whole, so its answer is
      // floored.
      cases.add(fmt::format("extract {} {}", unit.name(), t),
                fmt::format("SELECT floor(EXTRACT({} FROM {}))::bigint;", unit.name(), ts),
                std::to_string(value::extract_field(unit, t)));
      // The server has no date_trunc for the day of the week.
      if (unit == value::TimeUnit::Dow) continue;
      cases.add(fmt::format("date_trunc {} {}", unit.name(), t),
                fmt::format("SELECT {};", micros_sql(fmt::format("date_trunc('{}', {})", unit.name(), ts))),
                std::to_string(*value::truncate_to_unit(unit, t)));
    }
    // Floor, not truncation, decides instants before 1970: half a second before the epoch is -1,
    // not 0.
    cases.add(fmt::format("epoch {}", t), fmt::format("SELECT floor(EXTRACT(EPOCH FROM {}))::bigint;", ts),
              std::to_string(value::extract_field(value::TimeUnit::Epoch, t)));
    for (const char* format : {"YYYY-MM-DD", "YYYY-MM", "YYYY", "HH24:MI", "HH24:MI:SS", "YYYY-MM-DD HH24:MI:SS"}) {
      cases.add(fmt::format("to_char {} {}", format, t), fmt::format("SELECT to_char({}, '{}');", ts, format),
                *value::to_char(t, format));
    }
  }
}

// Letters of several scripts in both cases, final-sigma contexts, combining
// marks, and the characters whose mappings grow (ß, ŉ, ǰ, İ).
const std::vector<std::string> kAlphabet = {
    "a", "B", "z", " ", " ", ",", "-", "é", "É", "ß", "ẞ", "ŉ", "ǰ", "İ", "ı", "Σ", "σ", "ς", "Ω", "ά",
    "Ж", "ж", "Ѐ", "ǅ", "Ա", "ա", "Ⴀ", "ⴀ", "\u0301", "\u0308", "\u0345", "日", "😀", "𐐀", "𐐨", "ﬁ"};

// Draws up to max_chars entries, possibly none. Whole alphabet entries are appended, so the text
// stays valid UTF-8, and a combining mark can land at the start or after any other character.
std::string random_text(std::mt19937_64& rng, size_t max_chars) {
  std::string out;
  const size_t n = std::uniform_int_distribution<size_t>(0, max_chars)(rng);
  for (size_t i = 0; i < n; ++i) out += kAlphabet[std::uniform_int_distribution<size_t>(0, kAlphabet.size() - 1)(rng)];
  return out;
}

void text_cases(testing::PgCases& cases, std::mt19937_64& rng) {
  // Negative, zero and past-the-end positions all occur, because the texts have at most 12
  // characters and are often shorter.
  std::uniform_int_distribution<int64_t> small(-8, 10);
  for (int i = 0; i < 600; ++i) {
    const std::string s = random_text(rng, 12), q = sql_quote(s);
    // The random draw merely decides between a comma and an alphabet entry chosen by i, so the
    // piece is never empty.
    const std::string piece = random_text(rng, 1).empty() ? "," : kAlphabet[i % kAlphabet.size()];
    // The length is made non-negative because the server raises an error for a negative FOR count;
    // the start may be negative.
    const int64_t a = small(rng), b = std::abs(small(rng));
    // Pairs the SQL spelling with a direct call of our function. Callers must keep the two
    // argument lists equivalent, since nothing here derives one from the other.
    auto add = [&](const std::string& label, const std::string& sql, StrFunc func, std::vector<RowValue> args) {
      cases.add(label + " " + q, "SELECT " + sql + ";", answer(eval_text_function(func, std::move(args))));
    };
    add("substring", fmt::format("substring({} FROM {} FOR {})", q, a, b), StrFunc::Substring,
        {RowValue::text(s), RowValue::integer(a), RowValue::integer(b)});
    add("substring", fmt::format("substring({} FROM {})", q, a), StrFunc::Substring,
        {RowValue::text(s), RowValue::integer(a)});
    add("left", fmt::format("left({}, {})", q, a), StrFunc::Left, {RowValue::text(s), RowValue::integer(a)});
    add("right", fmt::format("right({}, {})", q, a), StrFunc::Right, {RowValue::text(s), RowValue::integer(a)});
    // The server rejects field 0 of split_part with an error, so that position is not asked.
    if (a != 0) {
      add("split_part", fmt::format("split_part({}, {}, {})", q, sql_quote(piece), a), StrFunc::SplitPart,
          {RowValue::text(s), RowValue::text(piece), RowValue::integer(a)});
    }
    // SQL names the piece first, while our function takes the searched text first.
    add("position", fmt::format("position({} IN {})", sql_quote(piece), q), StrFunc::Position,
        {RowValue::text(s), RowValue::text(piece)});
    // Cuts at a character boundary, after half the characters: 5 characters keep 2. Odd rounds use
    // this real prefix, so that starts_with also meets texts where it must be true; even rounds
    // use the piece.
    const std::string prefix = s.substr(0, unicode::char_offset(s, unicode::char_count(s) / 2));
    add("starts_with", fmt::format("starts_with({}, {})", q, sql_quote(i % 2 ? prefix : piece)), StrFunc::StartsWith,
        {RowValue::text(s), RowValue::text(i % 2 ? prefix : piece)});
    add("trim", fmt::format("trim({})", q), StrFunc::Trim, {RowValue::text(s)});
    add("length", fmt::format("length({})", q), StrFunc::Length, {RowValue::text(s)});
    add("replace", fmt::format("replace({}, {}, 'x')", q, sql_quote(piece)), StrFunc::Replace,
        {RowValue::text(s), RowValue::text(piece), RowValue::text("x")});
    // The ICU root collation gives the server full Unicode case mapping, such as `ß` to `SS`,
    // independent of the database's own locale.
    add("lower", fmt::format("lower({} COLLATE \"und-x-icu\")", q), StrFunc::Lower, {RowValue::text(s)});
    add("upper", fmt::format("upper({} COLLATE \"und-x-icu\")", q), StrFunc::Upper, {RowValue::text(s)});
  }
}

void bool_cases(testing::PgCases& cases) {
  // Covers the unambiguous prefixes of the boolean words, mixed case, outer white space and near
  // misses. A lone `o` could begin both `on` and `off`, so the server rejects it.
  for (const char* word : {"t", "tr", "tru", "true", "TRUE", " yes ", "y", "ye", "on", "ON", "1", "f", "fa", "false",
                           "n", "no", "of", "off", "0", "o", "", "  ", "yess", "truee", "2", "01", "nope", "\ttrue",
                           "offf", "of f", "tRuE\t"}) {
    const auto ours = value::parse_bool_text(word);
    cases.add(fmt::format("bool '{}'", word), fmt::format("SELECT try_bool({});", sql_quote(word)),
              ours ? (*ours ? "true" : "false") : "error");
  }
}

// Whether some coordinate's shortest decimal ends in a 5 just after digit
// `digits`: we round that decimal text half up, PostGIS the binary value
// it stands for, so the two may differ there and the case is left out.
bool ties_at(const std::string& wkt, uint64_t digits) {
  // Takes signs and exponent letters as well, so an `E` inside a geometry keyword also starts a
  // run; the parse below then fails and skips it.
  const auto in_number = [](char c) { return std::string_view("0123456789.eE+-").find(c) != std::string_view::npos; };
  for (size_t at = 0; at < wkt.size();) {
    if (!in_number(wkt[at])) {
      ++at;
      continue;
    }
    // The run is taken as a whole, and `at` moves past it before the parse is checked, so the loop
    // advances even when the run is no number.
    size_t end = at;
    while (end < wkt.size() && in_number(wkt[end])) ++end;
    double value = 0;
    const auto read = std::from_chars(wkt.data() + at, wkt.data() + end, value);
    at = end;
    if (read.ec != std::errc() || read.ptr != wkt.data() + end) continue;  // a word of the text, not a number
    // Large enough for any double in shortest fixed form: the greatest has 309 digits before the
    // point, and the smallest need fewer than 350 characters in all.
    char text[400];
    const auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed).ptr;
    const std::string_view decimal(text, static_cast<size_t>(written - text));
    const size_t point = decimal.find('.');
    // A whole number has no fraction to round.
    if (point == std::string_view::npos) continue;
    const std::string_view fraction = decimal.substr(point + 1);
    // With 2 digits, 0.125 has the fraction `125`, three long and ending in 5, so it ties. 0.1251
    // is longer and 0.12 shorter, and neither does.
    if (fraction.size() == digits + 1 && fraction.back() == '5') return true;
  }
  return false;
}

// Sends each shape to the server as EWKT text and gives the shape itself to our functions, so the
// written WKT must carry every coordinate exactly for the answers to agree.
void geometry_cases(testing::PgCases& cases) {
  using K = sql::GeoOutput::Kind;
  // Uses its own fixed seed, so the shapes do not depend on how many draws the date and text cases
  // make.
  testing::RandomShapes shapes(54);
  for (int i = 0; i < 300; ++i) {
    const engine::geometry::Shape shape = shapes.readable();
    const std::string g = fmt::format("ST_GeomFromEWKT({})", sql_quote("SRID=4326;" + engine::geometry::write_wkt(shape)));
    auto out = [&](sql::GeoOutput func) {
      auto r = compile::apply_geo_func(func, shape);
      return r ? *value::row_value_text(*r, "answer") : std::string("error");
    };
    // Binary output is compared as hexadecimal text, in both byte orders.
    cases.add("asbinary ndr " + std::to_string(i), fmt::format("SELECT encode(ST_AsBinary({}, 'NDR'), 'hex');", g),
              out({K::AsBinary, sql::ByteOrder::Little}));
    cases.add("asbinary xdr " + std::to_string(i), fmt::format("SELECT encode(ST_AsBinary({}, 'XDR'), 'hex');", g),
              out({K::AsBinary, sql::ByteOrder::Big}));
    cases.add("asewkb " + std::to_string(i), fmt::format("SELECT encode(ST_AsEWKB({}, 'XDR'), 'hex');", g),
              out({K::AsEwkb, sql::ByteOrder::Big}));
    cases.add("srid " + std::to_string(i), fmt::format("SELECT ST_SRID({});", g), out({K::Srid}));
    // Cycles through the precisions by index, so neighbouring shapes are rounded differently.
    const uint64_t digits = std::array<uint64_t, 6>{0, 1, 2, 3, 6, 9}[static_cast<size_t>(i) % 6];
    if (!ties_at(engine::geometry::write_wkt(shape), digits)) {
      cases.add(fmt::format("asgeojson {} digits {}", i, digits),
                fmt::format("SELECT ST_AsGeoJSON({}, {});", g, digits), out({K::AsGeoJson, {}, digits}));
    }
    // ST_X and ST_Y raise an error on the server for anything but a point.
    if (shape.kind() == engine::geometry::ShapeKind::Point) {
      cases.add("x " + std::to_string(i), fmt::format("SELECT ST_X({});", g), out({K::X}));
      cases.add("y " + std::to_string(i), fmt::format("SELECT ST_Y({});", g), out({K::Y}));
    }
  }
}

}  // namespace
}  // namespace dravino::lang

namespace row_functions_driver {

// Exits with 2 for a wrong argument count, 1 when the files cannot be written, and 0 otherwise.
// Agreement with the server is not judged here.
int driver_main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: row_functions_driver DIR\n");
    return 2;
  }
  dravino::testing::PgCases cases;
  // One generator runs through the date cases and then the text cases, so an added draw in the
  // first changes the inputs of the second. The fixed seed repeats a run with the same standard
  // library.
  std::mt19937_64 rng(54);
  dravino::lang::date_cases(cases, rng);
  dravino::lang::text_cases(cases, rng);
  dravino::lang::bool_cases(cases);
  dravino::lang::geometry_cases(cases);
  return cases.write(argv[1], dravino::lang::kPrelude) ? 0 : 1;
}

}  // namespace row_functions_driver
