// The one-line debug text of parsed values, as refusals and EXPLAIN show
// them: `Variant`, `Variant(a, b)`, `Record { field: value, ... }`, lists in
// brackets, texts quoted with escapes, floats in their shortest exact digits.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/kernel/debug_text.h"
#include "lang/box.h"

namespace dravino::lang {

void debug_str(std::string_view text, std::string& out);
void debug_bool(bool value, std::string& out);
using kernel::debug_f64;

// The debug text of any value that has an fmt_debug.
template <typename T>
std::string debug_text(const T& value) {
  std::string out;
  fmt_debug(value, out);
  return out;
}

namespace debug_detail {
template <typename T>
struct Shape {
  static constexpr int kind = 0;
};
template <typename T>
struct Shape<std::optional<T>> {
  static constexpr int kind = 1;
};
template <typename T>
struct Shape<std::vector<T>> {
  static constexpr int kind = 2;
};
template <typename T>
struct Shape<Box<T>> {
  static constexpr int kind = 3;
};
}  // namespace debug_detail

// One field value: texts quoted, bools, integers, floats, None/Some(..),
// lists in brackets, boxes by their content, any other type by its fmt_debug.
template <typename T>
void debug_value(const T& value, std::string& out) {
  constexpr int kind = debug_detail::Shape<T>::kind;
  if constexpr (std::is_same_v<T, bool>) {
    debug_bool(value, out);
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    debug_str(value, out);
  } else if constexpr (std::is_same_v<T, double>) {
    debug_f64(value, out);
  } else if constexpr (std::is_integral_v<T>) {
    out += std::to_string(value);
  } else if constexpr (kind == 1) {
    if (!value) {
      out += "None";
      return;
    }
    out += "Some(";
    debug_value(*value, out);
    out += ")";
  } else if constexpr (kind == 2) {
    out += "[";
    for (size_t i = 0; i < value.size(); ++i) {
      if (i > 0) out += ", ";
      debug_value(value[i], out);
    }
    out += "]";
  } else if constexpr (kind == 3) {
    debug_value(*value, out);
  } else {
    fmt_debug(value, out);
  }
}

// `Name(a, b)`
template <typename... Fields>
void debug_tuple(std::string_view name, std::string& out, const Fields&... fields) {
  out += name;
  out += "(";
  bool first = true;
  ((out += first ? "" : ", ", first = false, debug_value(fields, out)), ...);
  out += ")";
}

// `Name { a: x, b: y }`, written field by field and closed by close().
class DebugRecord {
 public:
  DebugRecord(std::string_view name, std::string& out) : out_(out) { out_ += name; }

  template <typename T>
  DebugRecord& field(std::string_view name, const T& value) {
    out_ += first_ ? " { " : ", ";
    first_ = false;
    out_ += name;
    out_ += ": ";
    debug_value(value, out_);
    return *this;
  }
  void close() { out_ += " }"; }

 private:
  std::string& out_;
  bool first_ = true;
};

}  // namespace dravino::lang
