/*
 * Writes shapes as well-known text and parses that text back, with an optional SRID prefix.
 * Reading trims the text, splits off the prefix and hands the rest to a recursive-descent parser
 * that keeps one byte offset and goes from the type word through nested lists down to single
 * numbers. The lists share one routine, which is given the reader of its items. The first failed
 * step records a message with the offset and unwinds through false or an empty result. Writing is
 * one visit over the variant with nested list writers.
 */
#include "core/engine/geometry/wkt.h"

#include <charconv>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "core/engine/geometry/coordinate_text.h"
#include "core/engine/geometry/joined_text.h"
#include "core/unicode/unicode.h"
#include "core/unicode/utf8_chars.h"

namespace dravino::engine::geometry {
namespace {

constexpr int kWktDecimals = 15;

void write_position(std::string& out, const Position& p) {
  out += coordinate_text(p.lon, kWktDecimals);
  out += ' ';
  out += coordinate_text(p.lat, kWktDecimals);
}

void write_positions(std::string& out, const PositionList& list) {
  write_joined(out, '(', ')', list, [&](const Position& p) { write_position(out, p); });
}

// Rings are closed on the way out: an open ring a, b, c is written (a,b,c,a), while a closed one
// gets nothing added.
void write_rings(std::string& out, const PositionLists& rings) {
  write_joined(out, '(', ')', rings, [&](const PositionList& ring) {
    write_closed_ring(out, '(', ')', ring, [&](const Position& p) { write_position(out, p); });
  });
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
// Looser than a number: it only marks how far a run of characters reaches, and is_decimal() judges
// the run. "1-2" is thus one bad number, not two.
bool is_number_char(char c) { return is_digit(c) || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E'; }

// An optional sign, digits with at most one point (digits may be absent on
// one side of it), then an optional exponent with its own optional sign.
bool is_decimal(std::string_view run) {
  size_t i = 0;
  auto digits = [&] {
    size_t start = i;
    while (i < run.size() && is_digit(run[i])) ++i;
    return i - start;
  };
  if (i < run.size() && (run[i] == '+' || run[i] == '-')) ++i;
  size_t mantissa = digits();
  if (i < run.size() && run[i] == '.') {
    ++i;
    mantissa += digits();
  }
  // At least one digit must stand on one side of the point or the other: "5." and ".5" pass, "."
  // does not.
  if (mantissa == 0) return false;
  if (i < run.size() && (run[i] == 'e' || run[i] == 'E')) {
    ++i;
    if (i < run.size() && (run[i] == '+' || run[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == run.size();
}

// For a decimal whose value is out of the f64 range: true when it is too
// large, false when it is too small (the power of ten of its leading digit is
// negative).
bool overflows(std::string_view run) {
  // Expects a run that is_decimal() accepted, as the characters of the exponent are turned into
  // digits unchecked.
  size_t e = run.find_first_of("eE");
  std::string_view mantissa = run.substr(0, e);
  int64_t exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = run.substr(e + 1);
    bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
    // The cap of 2^40 keeps a long exponent from overflowing int64_t and still outweighs the
    // digits of any shorter mantissa.
    for (char c : digits) exponent = std::min<int64_t>(exponent * 10 + (c - '0'), int64_t{1} << 40);
    if (negative) exponent = -exponent;
  }
  size_t point = mantissa.find('.');
  std::string_view whole = mantissa.substr(0, point);
  size_t lead = whole.find_first_of("123456789");
  // The power of the leading digit is the number of whole digits after it plus the exponent:
  // "12.5e400" gives 400 + 2 - 1 = 401, too large. Counting from that digit leaves out a sign and
  // leading zeros.
  if (lead != std::string_view::npos) return exponent + static_cast<int64_t>(whole.size() - lead) - 1 >= 0;
  if (point == std::string_view::npos) return false;
  std::string_view fraction = mantissa.substr(point + 1);
  size_t first = fraction.find_first_of("123456789");
  if (first == std::string_view::npos) return false;
  // Each zero after the point lowers the power: "0.001e-400" gives -400 - 2 - 1 = -403, too small.
  return exponent - static_cast<int64_t>(first) - 1 >= 0;
}

class Parser {
 public:
  explicit Parser(std::string_view text) : t_(text) {}

  std::optional<Shape> geometry() {
    std::string type = word();
    // Read before the type is judged, so "FOO EMPTY" is refused for EMPTY. A dimension mark is
    // seen only as a separate word; "POINTZ" is looked up whole and refused as no type.
    std::string second = word();
    if (!second.empty()) {
      if (second == "Z" || second == "M" || second == "ZM") {
        return refuse("a Z or M coordinate: shapes here are two-dimensional (lon, lat)");
      }
      if (second == "EMPTY") return refuse("an EMPTY geometry has no form here");
      return refuse(fmt::format("unexpected `{}`", second));
    }
    std::optional<Shape> shape = body(type);
    if (!shape) return std::nullopt;
    skip_space();
    if (pos_ < t_.size()) return refuse("text follows the geometry");
    return shape;
  }

  std::string& message() { return message_; }

 private:
  bool fail(std::string_view message) {
    // The offset is where the parser stands when the check fails, counted in the text it was
    // given, so after any SRID prefix: "SRID=4326;POINT(1)" fails at byte 7, the closing bracket.
    message_ = fmt::format("WKT at byte {}: {}", pos_, message);
    return false;
  }
  std::nullopt_t refuse(std::string_view message) {
    fail(message);
    return std::nullopt;
  }

  std::optional<Shape> body(const std::string& type) {
    auto done = [](bool ok, auto&& value) -> std::optional<Shape> {
      if (!ok) return std::nullopt;
      return std::optional<Shape>(std::in_place, std::move(value));
    };
    if (type.empty()) return refuse("expected a geometry type");
    if (type == "POINT") {
      Point v;
      // The && chain stops at the first failure, which keeps a later step from replacing its
      // message.
      return done(expect('(') && position(v.position) && expect(')'), v);
    }
    if (type == "LINESTRING") {
      LineString v;
      return done(line(v.positions), v);
    }
    if (type == "POLYGON") {
      Polygon v;
      return done(polygon(v.rings), v);
    }
    if (type == "MULTIPOINT") {
      MultiPoint v;
      return done(members(v.positions, [this](Position& p) { return point_item(p); }), v);
    }
    if (type == "MULTILINESTRING") {
      MultiLineString v;
      return done(members(v.lines, [this](PositionList& l) { return line(l); }), v);
    }
    if (type == "MULTIPOLYGON") {
      MultiPolygon v;
      return done(members(v.polygons, [this](PositionLists& r) { return polygon(r); }), v);
    }
    if (type == "GEOMETRYCOLLECTION") {
      return refuse("GEOMETRYCOLLECTION: the six shapes here are Point, LineString, Polygon and their Multi forms");
    }
    return refuse(fmt::format("`{}` is not a geometry type", type));
  }

  void skip_space() {
    while (pos_ < t_.size() && is_ascii_space(t_[pos_])) ++pos_;
  }

  bool peek(char c) {
    // White space is consumed even when the answer is no, but the character itself stays for the
    // caller to step over.
    skip_space();
    return pos_ < t_.size() && t_[pos_] == c;
  }

  std::string word() {
    skip_space();
    std::string w;
    while (pos_ < t_.size() && is_letter(t_[pos_])) {
      char c = t_[pos_++];
      // Only ASCII letters reach this, so the shift is enough to make type words match in any
      // case.
      w += c >= 'a' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return w;
  }

  bool expect(char c) {
    if (peek(c)) {
      ++pos_;
      return true;
    }
    return fail(fmt::format("expected `{}`", c));
  }

  bool number(double& value) {
    skip_space();
    size_t start = pos_;
    while (pos_ < t_.size() && is_number_char(t_[pos_])) ++pos_;
    std::string_view run = t_.substr(start, pos_ - start);
    // A run without digits means no number begins here; "nan" and "inf" end up here too, as their
    // first letters are no number characters.
    if (run.find_first_of("0123456789") == std::string_view::npos) return fail("expected a number");
    if (!is_decimal(run)) return fail(fmt::format("`{}` is not a number", run));
    // from_chars takes a leading minus but no plus.
    std::string_view digits = run.front() == '+' ? run.substr(1) : run;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec == std::errc::result_out_of_range) {
      // from_chars leaves the value alone when it is out of range and does not say which way, so
      // the text decides: "1e400" is refused, "-1e-400" becomes -0.
      if (overflows(run)) return fail("a coordinate is not finite");
      value = run.front() == '-' ? -0.0 : 0.0;
    } else if (ec != std::errc() || end != digits.data() + digits.size()) {
      return fail(fmt::format("`{}` is not a number", run));
    }
    return true;
  }

  bool position(Position& p) {
    if (!number(p.lon) || !number(p.lat)) return false;
    skip_space();
    // Without this, "1 2 3" would fail with a message about a missing bracket.
    if (pos_ < t_.size() && (is_digit(t_[pos_]) || t_[pos_] == '+' || t_[pos_] == '-' || t_[pos_] == '.')) {
      return fail("a third coordinate: shapes here are two-dimensional (lon, lat)");
    }
    return true;
  }

  // "(" item {"," item} ")": at least one item.
  template <typename List, typename Item>
  bool members(List& out, Item&& item) {
    if (!expect('(')) return false;
    for (;;) {
      // The item is parsed in place at the back of the list. One is required after the opening
      // bracket and after each comma, so "()" and "(1 2,)" both fail.
      if (!item(out.emplace_back())) return false;
      if (!peek(',')) return expect(')');
      ++pos_;
    }
  }

  bool positions(PositionList& list) {
    return members(list, [this](Position& p) { return position(p); });
  }

  bool point_item(Position& p) {
    // Decided for each item, so "(1 2,3 4)" and "((1 2),(3 4))" are both taken, and so is a mix of
    // the two.
    if (!peek('(')) return position(p);
    return expect('(') && position(p) && expect(')');
  }

  bool line(PositionList& list) {
    if (!positions(list)) return false;
    if (list.size() < 2) return fail("a line needs at least two points");
    return true;
  }

  bool ring(PositionList& list) {
    if (!positions(list)) return false;
    if (list.size() < 4) return fail("a polygon ring needs at least four points");
    // Compares parsed values, not text, so "1" matches "1.0".
    if (!(list.front() == list.back())) return fail("a polygon ring does not end where it starts");
    return true;
  }

  bool polygon(PositionLists& rings) {
    return members(rings, [this](PositionList& r) { return ring(r); });
  }

  std::string_view t_;
  size_t pos_ = 0;
  std::string message_;
};

bool starts_with_srid_word(std::string_view text) {
  constexpr std::string_view kWord = "srid=";
  if (text.size() < kWord.size()) return false;
  for (size_t i = 0; i < kWord.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kWord[i]) return false;
  }
  return true;
}

std::optional<int32_t> parse_srid(std::string_view text) {
  text = unicode::trim_white_space(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // A digit must follow the one sign taken above; from_chars would accept a minus of its own and
  // let "--5" through.
  if (text.empty() || !is_digit(text.front())) return std::nullopt;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // Negating cannot overflow, as the value is not negative here, and the wider type lets
  // -2147483648 pass the range check.
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

}  // namespace

// The text carries no SRID. An empty list leaves bare brackets, as in "LINESTRING()", a form
// read_wkt() refuses.
std::string write_wkt(const Shape& shape) {
  std::string out;
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Point>) {
          out += "POINT(";
          write_position(out, v.position);
          out += ')';
        } else if constexpr (std::is_same_v<T, LineString>) {
          out += "LINESTRING";
          write_positions(out, v.positions);
        } else if constexpr (std::is_same_v<T, Polygon>) {
          out += "POLYGON";
          write_rings(out, v.rings);
        } else if constexpr (std::is_same_v<T, MultiPoint>) {
          out += "MULTIPOINT";
          write_joined(out, '(', ')', v.positions, [&](const Position& p) {
            // Each point gets brackets of its own, one of the two forms point_item() reads.
            out += '(';
            write_position(out, p);
            out += ')';
          });
        } else if constexpr (std::is_same_v<T, MultiLineString>) {
          out += "MULTILINESTRING";
          write_joined(out, '(', ')', v.lines, [&](const PositionList& line) { write_positions(out, line); });
        } else {
          out += "MULTIPOLYGON";
          write_joined(out, '(', ')', v.polygons, [&](const PositionLists& rings) { write_rings(out, rings); });
        }
      },
      static_cast<const Shape::variant&>(shape));
  return out;
}

std::expected<SridShape, std::string> read_wkt(std::string_view text) {
  text = unicode::trim_white_space(text);
  std::optional<int32_t> srid;
  if (starts_with_srid_word(text)) {
    size_t semicolon = text.find(';');
    if (semicolon == std::string_view::npos) return std::unexpected("EWKT `SRID=n` must be followed by `;`");
    // 5 is the length of the matched "srid="; the semicolon cannot lie before it, as none of those
    // characters is one.
    std::string_view srid_text = text.substr(5, semicolon - 5);
    // Any signed 32-bit number passes and is handed back as found; comparing it with 4326 is left
    // to the caller.
    srid = parse_srid(srid_text);
    // Quoted with each ill-formed character as U+FFFD: a message is UTF-8.
    if (!srid) return std::unexpected(fmt::format("`{}` is not an SRID", unicode::lossy_utf8(srid_text)));
    text.remove_prefix(semicolon + 1);
  }
  Parser parser(text);
  std::optional<Shape> shape = parser.geometry();
  if (!shape) return std::unexpected(std::move(parser.message()));
  return SridShape{std::move(*shape), srid};
}

}  // namespace dravino::engine::geometry
