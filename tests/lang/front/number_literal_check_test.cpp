// Number literals against two independent readers: the C library's strtod in
// the C locale, and Python's float() and int() through number_literals.py.
#include <gtest/gtest.h>

#include <bit>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "lang/front/lexer.h"
#include "support/temp_dir.h"

namespace dravino::lang::front {
namespace {

// 1 to 40 digits, an optional fraction, an optional exponent up to +-350.
std::vector<std::string> random_literals(size_t count) {
  // The fixed seed repeats the same literals on each run with one standard library, so a failure
  // can be reproduced.
  std::mt19937_64 rng(20261214);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto digits = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s.push_back(static_cast<char>('0' + pick(0, 9)));
    return s;
  };
  std::vector<std::string> out;
  for (size_t i = 0; i < count; ++i) {
    std::string s = digits(pick(1, 40));
    // Shape 0 is digits alone, 1 adds a fraction, 2 an exponent and 3 both. The fraction may have
    // no digits, which also yields forms such as `12.` and `12.e5`.
    int shape = pick(0, 3);
    if (shape == 1 || shape == 3) s += "." + digits(pick(0, 20));
    if (shape >= 2) s += fmt::format("{}{}", "eE"[pick(0, 1)], std::array{"", "+", "-"}[pick(0, 2)]) +
                         std::to_string(pick(0, 350));
    out.push_back(std::move(s));
  }
  // Halfway and boundary cases that a reader rounding twice gets wrong.
  for (const char* edge : {"9007199254740993", "18446744073709551615", "18446744073709551616",
                           "2.2250738585072011e-308", "4.9406564584124654e-324", "2.4703282292062327e-324",
                           "1.7976931348623157e308", "1.7976931348623159e308", "0.1", ".5", "1.", "0e999"}) {
    out.emplace_back(edge);
  }
  return out;
}

struct Reference {
  std::string bits;   // hexadecimal bits of the double, or "inf"
  std::string exact;  // decimal integer, or "-"
};

// Writes one literal per line, runs the script on that file and reads one line back per literal,
// in the same order. If the pipe cannot be opened, the list is empty and the caller's size check
// fails.
std::vector<Reference> python_reference(const std::vector<std::string>& literals) {
  testing::TempDir dir;
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the script opens the file.
  std::ofstream(dir / "literals.txt") << fmt::format("{}\n", fmt::join(literals, "\n"));
  const auto script = std::filesystem::path(DRAVINO_TESTS_DIR) / "lang" / "front" / "number_literals.py";
  const std::string command = fmt::format("python3 '{}' '{}'", script.string(), (dir / "literals.txt").string());
  std::vector<Reference> out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char line[256];
  while (fgets(line, sizeof line, pipe)) {
    std::istringstream fields(line);
    Reference r;
    fields >> r.bits >> r.exact;
    out.push_back(r);
  }
  EXPECT_EQ(pclose(pipe), 0);
  return out;
}

TEST(NumberLiteralCheck, MatchesStrtodAndPython) {
  const std::vector<std::string> literals = random_literals(3000);
  const std::vector<Reference> python = python_reference(literals);
  // Both lists are read by the same index below, so a missing or extra line would compare a
  // literal with another one's answer.
  ASSERT_EQ(python.size(), literals.size()) << "python3 did not answer every literal";
  locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  for (size_t i = 0; i < literals.size(); ++i) {
    const std::string& text = literals[i];
    auto tokens = tokenize(text);
    // Where Python overflows to infinity the lexer must refuse the literal, so there is no value
    // to compare and strtod is skipped.
    if (python[i].bits == "inf") {
      ASSERT_FALSE(tokens) << text;
      EXPECT_EQ(tokens.error().text(), "number literal is out of range") << text;
      continue;
    }
    ASSERT_TRUE(tokens) << text << ": " << tokens.error().display();
    // The number and End: the lexer must take the whole literal as one token.
    ASSERT_EQ(tokens->size(), 2u) << text;
    const NumberValue& n = (*tokens)[0].number();
    const double libc = strtod_l(text.c_str(), nullptr, c_locale);
    // Comparing bits demands the exact double, with no tolerance for an error in the last place.
    EXPECT_EQ(std::bit_cast<uint64_t>(n.value), std::bit_cast<uint64_t>(libc)) << text;
    EXPECT_EQ(fmt::format("{:016x}", std::bit_cast<uint64_t>(n.value)), python[i].bits) << text;
    EXPECT_EQ(n.integer, python[i].exact != "-") << text;
    if (!n.integer) continue;
    const std::string& exact = python[i].exact;
    // Equal-length decimal strings order as their numbers do, so only 20-digit values need
    // comparing: 18446744073709551616 sorts after the limit and is beyond, and 21 digits are
    // beyond at once. This relies on exact having no leading zeros.
    const bool beyond = exact.size() > 20 || (exact.size() == 20 && exact > "18446744073709551615");
    EXPECT_EQ(n.exact.beyond, beyond) << text;
    if (!beyond) {
      EXPECT_EQ(std::to_string(n.exact.magnitude), exact) << text;
    }
  }
  freelocale(c_locale);
}

}  // namespace
}  // namespace dravino::lang::front
