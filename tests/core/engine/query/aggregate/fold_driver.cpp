// Driver of the fold checks: reads commands on stdin, answers on stdout.
//   cmp A B            -> -1, 0 or 1: compare_scalar_values(A, B)
//   group T K V...     -> the finished values of count(*), count, sum, min,
//                         max, avg over the values (count(*), count, min,
//                         max for text lists T = t), or "err HEX"
//   sort T asc|desc    -> the keys of the finished groups of type T so far,
//                         sorted by their sum (position 2)
// A value is n (Null), i:DEC, r:HEX (the f64 bits) or t:HEX (UTF-8 bytes).
#include <bit>
#include <cinttypes>
#include <cstdio>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/engine/query/aggregate/finish_group.h"

namespace fold_driver {

using namespace dravino::engine::query::aggregate;

namespace {

// Reads each byte as unsigned char, since a negative char would be sign-extended and c3 would
// print as ffffffc3, cut to "ff" by the three-byte buffer.
std::string hex_of(const std::string& bytes) {
  std::string out;
  char buf[3];
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    out += buf;
  }
  return out;
}

std::string bytes_of(const std::string& hex) {
  std::string out;
  // Takes two digits at a time, so "c3a9" gives two bytes; writing the test as i + 1 < size keeps
  // an empty string from wrapping below zero.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

ScalarValue parse_value(const std::string& word) {
  // Has to come before substr(2), which throws on a word of one character.
  if (word == "n") return ScalarValue{ScalarValue::Null{}};
  const std::string body = word.substr(2);
  switch (word[0]) {
    case 'i': return ScalarValue{static_cast<int64_t>(std::stoll(body))};
    // The digits are the bit pattern, not a number to convert, so -0.0 (8000000000000000) and NaNs
    // arrive exactly as sent.
    case 'r': return ScalarValue{std::bit_cast<double>(static_cast<uint64_t>(std::stoull(body, nullptr, 16)))};
    default: return ScalarValue{bytes_of(body)};
  }
}

std::string show(const AccumulatorValue& v) {
  char buf[32];
  // A count has its own alternative beside int64_t, yet both print as i:, so the reader of the
  // answer can't tell them apart.
  if (const auto* c = std::get_if<AccumulatorValue::Count>(&v.value)) return "i:" + std::to_string(c->value);
  if (const auto* i = std::get_if<int64_t>(&v.value)) return "i:" + std::to_string(*i);
  if (const auto* f = std::get_if<double>(&v.value)) {
    // Prints the bits, so 1.5 becomes r:3ff8000000000000 and no rounding can hide a difference.
    std::snprintf(buf, sizeof buf, "r:%016" PRIx64, std::bit_cast<uint64_t>(*f));
    return buf;
  }
  if (const auto* t = std::get_if<std::string>(&v.value)) return "t:" + hex_of(*t);
  if (const auto* b = std::get_if<bool>(&v.value)) return *b ? "b:1" : "b:0";
  return "n";
}

std::vector<CompiledAccumulator> accumulators_for(const std::string& type) {
  using F = AggregateFunction;
  // The order here is the order of the answer's columns. Position 2, which the sort command uses,
  // is the sum in the numeric list and the min in the text list.
  const std::vector<F> fs = type == "t" ? std::vector<F>{F::CountStar, F::Count, F::Min, F::Max}
                                        : std::vector<F>{F::CountStar, F::Count, F::Sum, F::Min, F::Max, F::Avg};
  std::vector<CompiledAccumulator> out;
  for (F f : fs) {
    CompiledAccumulator acc{f, std::nullopt, false};
    // Only count(*) stays without an input; driver_main tests this to decide whether to pass the
    // value on.
    if (f != F::CountStar) acc.input = CompiledInput{std::nullopt, "x", dravino::engine::store::Kind::Int};
    out.push_back(acc);
  }
  return out;
}

}  // namespace

int driver_main(int, char**) {
  // Lives across commands: each group that finishes is kept under its type for later sort
  // commands.
  std::map<std::string, std::vector<GroupRow>> finished;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "cmp") {
      std::string a, b;
      in >> a >> b;
      const auto o = compare_scalar_values(parse_value(a), parse_value(b));
      std::cout << (o < 0 ? -1 : (o > 0 ? 1 : 0)) << "\n";
    } else if (command == "group") {
      std::string type, key, word;
      in >> type >> key;
      const auto accs = accumulators_for(type);
      OpenGroup group = open_group(accs, ScalarValue{static_cast<int64_t>(std::stoll(key))});
      std::string error;
      // The first error ends the reading of values, so a group gives one answer line, either its
      // values or the error.
      while (in >> word && error.empty()) {
        const ScalarValue v = parse_value(word);
        for (size_t a = 0; a < accs.size() && error.empty(); ++a) {
          // count(*) gets nullopt rather than the value, so it counts a row whose value is Null.
          const std::optional<ScalarValue> input = accs[a].input ? std::optional<ScalarValue>(v) : std::nullopt;
          if (auto grown = accumulate(group.states[a], input); !grown) error = grown.error().message();
        }
      }
      if (error.empty()) {
        // With no HAVING predicates a group is not dropped, so a row without an error holds a
        // GroupRow.
        auto row = finish_group(std::move(group), {});
        if (!row) {
          error = row.error().message();
        } else {
          std::cout << key;
          for (const auto& v : (*row)->values) std::cout << " " << show(v);
          std::cout << "\n";
          // Moved only after printing, because the move takes the values out of the row.
          finished[type].push_back(std::move(**row));
        }
      }
      if (!error.empty()) std::cout << "err " << hex_of(error) << "\n";
    } else if (command == "sort") {
      std::string type, direction;
      in >> type >> direction;
      // Sorts a copy, so the stored groups stay in arrival order for the next sort command.
      std::vector<GroupRow> rows = finished[type];
      sort_group_rows(GroupOrder{GroupOrder::Kind::Accumulator, direction == "desc", 2}, rows);
      for (size_t i = 0; i < rows.size(); ++i) std::cout << (i ? " " : "") << std::get<int64_t>(rows[i].key->value);
      std::cout << "\n";
    }
    // Flushes after each command, so a process that waits for one answer before sending the next
    // command gets it.
    std::cout.flush();
  }
  return 0;
}

}  // namespace fold_driver
