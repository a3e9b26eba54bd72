/*
 * Compares row values in two ways, one for filters and one for sorting. The filter comparison
 * switches on the left kind, then the right, and reads text as a boolean or integer when the other
 * side is one. The sort comparison ranks the kinds first and falls back on the filter comparison
 * only for numbers and ids of equal rank. NaN is taken out before that fallback, so the sort never
 * sees an incomparable pair.
 */
#include "lang/value/row_compare.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>

#include "lang/value/text_predicates.h"

namespace dravino::lang::value {

namespace {

using K = RowValue::Kind;

// Uses only operator<, and calls whatever is neither less nor greater Equal. NaN would therefore
// equal every number, so callers must rule it out first.
template <typename T>
RowOrder order_of(const T& a, const T& b) {
  return a < b ? RowOrder::Less : b < a ? RowOrder::Greater : RowOrder::Equal;
}

// Turns the result of comparing b with a into that of a with b; Equal and Incomparable pass
// through unchanged.
RowOrder reversed(RowOrder r) {
  return r == RowOrder::Less ? RowOrder::Greater : r == RowOrder::Greater ? RowOrder::Less : r;
}

// An optional sign and one or more ASCII digits, nothing else, within i64.
std::optional<int64_t> decimal_integer(std::string_view text) {
  // std::from_chars accepts a leading minus but no plus, so the plus is dropped here.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  const std::string_view digits = text.front() == '-' ? text.substr(1) : text;
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  int64_t out = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // Digits alone do not prove the value fits: 9223372036854775808 passes the test above and is
  // refused here as out of range.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return out;
}

// An integer against a double, exactly; NaN is incomparable.
RowOrder int_against_float(int64_t i, double d) {
  if (std::isnan(d)) return RowOrder::Incomparable;
  // Both range tests must precede the cast below, because converting a double outside int64_t is
  // undefined. 2^63 lies above every int64_t, while -2^63 is itself one, hence >= here and a
  // strict < on the next line.
  if (d >= 9223372036854775808.0) return RowOrder::Less;
  if (d < -9223372036854775808.0) return RowOrder::Greater;
  const double floor = std::floor(d);
  const auto whole = static_cast<int64_t>(floor);
  // Comparing with the floor avoids turning i into a double, which would round above 2^53. For 3
  // against 3.5 the floor is 3 and the leftover fraction gives Less; for -3 against -3.5 the floor
  // is -4 and the result is Greater.
  if (i != whole) return order_of(i, whole);
  return d > floor ? RowOrder::Less : RowOrder::Equal;
}

// Text that is no boolean word gives Less for true and false alike. The Text against Bool case
// below also gives Less then, so neither direction can be derived by reversing the other.
RowOrder bool_against_text(bool b, const std::string& text) {
  auto read = parse_bool_text(text);
  return read ? order_of(b, *read) : RowOrder::Less;
}

// Bytes compare as unsigned char, so UTF-8 texts sort in code point order, without any locale.
RowOrder text_bytes(const std::string& a, const std::string& b) {
  const int c = std::string_view(a).compare(b);
  return c < 0 ? RowOrder::Less : c > 0 ? RowOrder::Greater : RowOrder::Equal;
}

// The place of a kind in the total order; numbers share one.
int kind_rank(K kind) {
  switch (kind) {
    case K::Bool: return 0;
    case K::Int:
    case K::Float: return 1;
    case K::Text: return 2;
    case K::Json: return 3;
    case K::Id: return 4;
    case K::Null:
    case K::Missing: return 5;
  }
  return 5;
}

// The flags order false before true, which puts NaN after the numbers and makes two NaNs equal.
// Left Incomparable, NaN would look equivalent to every number and break the sort's ordering.
RowOrder numbers_in_total(const RowValue& a, const RowValue& b) {
  const bool a_nan = a.kind() == K::Float && std::isnan(a.as_float());
  const bool b_nan = b.kind() == K::Float && std::isnan(b.as_float());
  if (a_nan || b_nan) return order_of(a_nan, b_nan);
  return compare_row_values(a, b);
}

RowOrder total_order(const RowValue& a, const RowValue& b) {
  const int ra = kind_rank(a.kind());
  const int rb = kind_rank(b.kind());
  // Past this point both sides share a rank, so the switch on a's kind also settles b's, except
  // for Int with Float and Null with Missing.
  if (ra != rb) return order_of(ra, rb);
  switch (a.kind()) {
    case K::Bool: return order_of(a.as_bool(), b.as_bool());
    case K::Int:
    case K::Float: return numbers_in_total(a, b);
    case K::Text: return text_bytes(a.as_text(), b.as_text());
    case K::Json: return text_bytes(a.sql_text(), b.sql_text());
    case K::Id: return compare_row_values(a, b);
    case K::Null:
    case K::Missing: return RowOrder::Equal;
  }
  return RowOrder::Equal;
}

}  // namespace

RowOrder compare_row_values(const RowValue& a, const RowValue& b) {
  switch (a.kind()) {
    case K::Bool:
      if (b.kind() == K::Bool) return order_of(a.as_bool(), b.as_bool());
      if (b.kind() == K::Text) return bool_against_text(a.as_bool(), b.as_text());
      return RowOrder::Incomparable;
    case K::Int:
      if (b.kind() == K::Int) return order_of(a.as_int(), b.as_int());
      if (b.kind() == K::Float) return int_against_float(a.as_int(), b.as_float());
      if (b.kind() == K::Text) {
        auto read = decimal_integer(b.as_text());
        return read ? order_of(a.as_int(), *read) : RowOrder::Incomparable;
      }
      return RowOrder::Incomparable;
    case K::Float:
      if (b.kind() == K::Int) return reversed(int_against_float(b.as_int(), a.as_float()));
      if (b.kind() == K::Float) {
        if (std::isnan(a.as_float()) || std::isnan(b.as_float())) return RowOrder::Incomparable;
        return order_of(a.as_float(), b.as_float());
      }
      return RowOrder::Incomparable;
    case K::Text:
      if (b.kind() == K::Text) return text_bytes(a.as_text(), b.as_text());
      if (b.kind() == K::Bool) {
        auto read = parse_bool_text(a.as_text());
        return read ? order_of(*read, b.as_bool()) : RowOrder::Less;
      }
      if (b.kind() == K::Int) {
        // The text "10" against 9 compares as the integer 10 and is Greater; "1.5" is no integer
        // and so Incomparable.
        auto read = decimal_integer(a.as_text());
        return read ? order_of(*read, b.as_int()) : RowOrder::Incomparable;
      }
      return RowOrder::Incomparable;
    case K::Id:
      if (b.kind() != K::Id) return RowOrder::Incomparable;
      if (a.as_id().collection != b.as_id().collection) return order_of(a.as_id().collection, b.as_id().collection);
      return order_of(a.as_id().sequence, b.as_id().sequence);
    case K::Missing:
    case K::Null:
    case K::Json: return RowOrder::Incomparable;
  }
  return RowOrder::Incomparable;
}

// `column` must be a valid index in both spans, as neither access is checked. Equal values give
// false, as a sort comparator requires.
bool compare_rows_by_column(uint64_t column, std::span<const RowValue> x, std::span<const RowValue> y) {
  return total_order(x[column], y[column]) == RowOrder::Less;
}

}  // namespace dravino::lang::value
