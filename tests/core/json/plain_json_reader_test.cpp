/*
 * Holds the quick JSON reader against the JSON library and against random values. A random value
 * is spelled out as text with varied white space and escapes, and the quick reader must give the
 * same value back. Texts that were then damaged may be declined, but whatever is accepted must
 * read as the library reads it. The reader that hands over an array of objects member by member is
 * checked against a read of the whole text. All helpers draw from the calling test's seeded
 * generator, so one added or removed draw changes every later text.
 */
#include "core/json/plain_json_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "core/json/json_value.h"
#include "support/random_json.h"

namespace dravino::json {
namespace {

// Equal values in equal forms: an unsigned integer is not a signed one here.
bool same_value(const JsonValue& a, const JsonValue& b) {
  // Comparing types first is what makes this stricter than json_values_equal, which lets signed 1
  // equal unsigned 1.
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    return std::ranges::equal(a.get_ref<const JsonValue::array_t&>(), b.get_ref<const JsonValue::array_t&>(),
                              same_value);
  }
  if (a.is_object()) {
    // Walks both objects in step, which relies on them keeping their members in the same order.
    return std::ranges::equal(a.get_ref<const JsonValue::object_t&>(), b.get_ref<const JsonValue::object_t&>(),
                              [](const auto& x, const auto& y) { return x.first == y.first && same_value(x.second, y.second); });
  }
  return json_values_equal(a, b);
}

// The JSON library's own document reader, integers put in normal form; none
// where it refuses the text.
std::optional<JsonValue> library_read(const std::string& text) {
  // The last argument turns exceptions off, so refused text comes back as a discarded value.
  JsonValue v = JsonValue::parse(text, nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  // same_value tells signed from unsigned, so a non-negative integer held as signed would
  // otherwise look like a disagreement.
  normalize_json_integers(v);
  return v;
}

// The quick reader either declines or agrees with the library, and never
// accepts what the library refuses.
void expect_agreement(const std::string& text) {
  const auto plain = read_plain_json(text, kJsonTextMaxDepth);
  // Declining is no failure here. A test that needs the text accepted has to check that itself.
  if (!plain) return;
  const auto library = library_read(text);
  // A failed ASSERT leaves only this helper; the caller's loop carries on with its next text.
  ASSERT_TRUE(library) << "accepted a text the library refuses: " << text;
  ASSERT_TRUE(same_value(*plain, *library)) << text << " read as " << render_json(*plain);
}

void append_escaped(std::string& out, char32_t code) {
  char buf[16];
  if (code >= 0x10000) {
    // Splits the code into a surrogate pair. U+1F600 less 0x10000 is 0xF600; its upper bits 0x3D
    // give D83D, and its low ten bits 0x200 give DE00. The first half is written with capital hex
    // digits and the second with small ones, so both cases get read.
    code -= 0x10000;
    std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(0xD800 + (code >> 10)));
    out += buf;
    code = 0xDC00 + (code & 0x3FF);
  }
  std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(code));
  out += buf;
}

// JSON text of `v` spelled at random: white space between tokens, string
// characters raw or escaped (surrogate pairs beyond the first plane).
void spell(std::mt19937_64& rng, const JsonValue& v, std::string& out) {
  static constexpr const char* kSpace[] = {"", "", " ", "\n", "\t\r ", "  \n"};
  const auto space = [&] { out += kSpace[rng() % 6]; };
  const auto string = [&](const std::string& s) {
    out += '"';
    for (size_t i = 0; i < s.size();) {
      const auto c = static_cast<unsigned char>(s[i]);
      // The lead byte alone gives the width, so the string must be well-formed UTF-8 and i must
      // stay on a character's first byte.
      const size_t width = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      // The mask keeps the lead byte's payload bits. For C3 A9 it is 0x7F >> 2 = 0x1F, leaving 3,
      // and 3 << 6 | 0x29 is U+00E9.
      char32_t code = width == 1 ? c : c & (0x7F >> width);
      for (size_t k = 1; k < width; ++k) code = code << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
      // Control characters, quotes and backslashes may not stand raw in a JSON string; any other
      // character is escaped about one time in four.
      if (c < 0x20 || c == '"' || c == '\\' || rng() % 4 == 0) {
        if ((c == '/' || c == '"' || c == '\\') && rng() % 2) {
          out += '\\';
          out += static_cast<char>(c);
        } else {
          append_escaped(out, code);
        }
      } else {
        out.append(s, i, width);
      }
      i += width;
    }
    out += '"';
  };
  space();
  if (v.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& [name, member] : v.items()) {
      if (!first) out += ',';
      first = false;
      space();
      string(name);
      space();
      out += ':';
      // The nested call writes its own white space on both sides, so none is added here.
      spell(rng, member, out);
    }
    space();
    out += '}';
  } else if (v.is_array()) {
    out += '[';
    for (size_t i = 0; i < v.size(); ++i) {
      if (i > 0) out += ',';
      spell(rng, v[i], out);
    }
    space();
    out += ']';
  } else if (v.is_string()) {
    string(v.get_ref<const std::string&>());
  } else {
    out += render_json(v);
  }
  space();
}

TEST(PlainJsonReader, ReadsEverySpellingOfAValueAsTheLibraryDoes) {
  std::mt19937_64 rng(77);
  for (int i = 0; i < 4000; ++i) {
    const JsonValue v = testing::random_json(rng, 4);
    std::string text;
    spell(rng, v, text);
    const auto plain = read_plain_json(text, kJsonTextMaxDepth);
    // Unlike in expect_agreement, declining fails here: the quick reader has to take each of these
    // spellings itself.
    ASSERT_TRUE(plain) << "declined " << text;
    ASSERT_TRUE(same_value(*plain, v)) << text << " read as " << render_json(*plain);
    expect_agreement(text);
  }
}

// A few edits with the bytes that matter to the grammar.
void damage(std::mt19937_64& rng, std::string& text) {
  static constexpr std::string_view kBytes =
      std::string_view("{}[]\",:\\/-+.eE019tfnlu \t\n\r\f\0\x1f\x7f\x80\xBF\xC3\xE0\xED\xF0\xF4\xFF", 40);
  // Makes one to three edits, and stops once the text is empty, because the position is drawn
  // modulo its size.
  for (int edits = 1 + static_cast<int>(rng() % 3); edits > 0 && !text.empty(); --edits) {
    const size_t at = rng() % text.size();
    const char byte = kBytes[rng() % kBytes.size()];
    switch (rng() % 3) {
      case 0: text[at] = byte; break;
      case 1: text.insert(text.begin() + static_cast<ptrdiff_t>(at), byte); break;
      default: text.erase(at, 1 + rng() % 3);
    }
  }
}

TEST(PlainJsonReader, NeverAcceptsWhatTheLibraryRefuses) {
  std::mt19937_64 rng(78);
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    spell(rng, testing::random_json(rng, 3), text);
    damage(rng, text);
    // Some damaged texts are still valid JSON, perhaps with another value, so the library's
    // reading is the measure and not the value that was spelled.
    expect_agreement(text);
  }
}

// The members an object-array read hands over, put back into the objects
// they came from; none where the read declines.
std::optional<JsonValue> objects_handed_over(const std::string& text) {
  JsonValue rows = JsonValue::array();
  const auto count = read_plain_json_object_array(text, kJsonTextMaxDepth,
                                                  [&](size_t index, std::string&& name, JsonValue&& value) {
                                                    while (rows.size() <= index) rows.push_back(JsonValue::object());
                                                    // An object without members causes no call, so the
                                                    // rows skipped before this index are first filled in
                                                    // as empty objects. Empty ones at the end are known
                                                    // only from the returned count: [{"a":1},{}] gives
                                                    // one call and a count of 2.
                                                    rows[index][std::move(name)] = std::move(value);
                                                    return true;
                                                  });
  if (!count) return std::nullopt;
  while (rows.size() < *count) rows.push_back(JsonValue::object());
  return rows;
}

TEST(PlainJsonReader, HandsOverAnArrayOfObjectsMemberByMember) {
  std::mt19937_64 rng(79);
  for (int i = 0; i < 8000; ++i) {
    JsonValue rows = JsonValue::array();
    for (size_t n = rng() % 4; n > 0; --n) {
      JsonValue row = testing::random_json(rng, 3);
      // Each row has to be an object, so any other value is wrapped as the member "v".
      if (!row.is_object()) row = JsonValue::object({{"v", std::move(row)}});
      rows.push_back(std::move(row));
    }
    std::string text;
    spell(rng, rows, text);
    // Even rounds stay valid and show that rows are handed over; odd ones test when the read
    // declines.
    if (i % 2) damage(rng, text);
    const auto whole = read_plain_json(text, kJsonTextMaxDepth);
    const bool objects = whole && whole->is_array() &&
                         std::ranges::all_of(*whole, [](const JsonValue& row) { return row.is_object(); });
    const auto handed = objects_handed_over(text);
    // Both ways round: the read must succeed for an array holding only objects, the empty array
    // included, and decline for anything else the whole read gives or refuses.
    ASSERT_EQ(handed.has_value(), objects) << text;
    if (handed) {
      ASSERT_TRUE(same_value(*handed, *whole)) << text;
    }
  }
  EXPECT_EQ(objects_handed_over(R"([{"a":1,"a":[2]},{}])"), JsonValue::parse(R"([{"a":[2]},{}])"))
      << "a repeated name is handed over again";
  // A callback that returns false makes the whole read decline, though the text itself is valid.
  EXPECT_FALSE(read_plain_json_object_array(R"([{"a":1}])", kJsonTextMaxDepth,
                                            [](size_t, std::string&&, JsonValue&&) { return false; }));
}

TEST(PlainJsonReader, LeavesRareValidFormsToTheFullReader) {
  struct Case {
    const char* text;
    const char* rendered;  // by the full reader
  };
  // The first two integers lie one past the ranges of uint64_t and int64_t, so the full reader
  // turns them into doubles; 1e-400 is too small for a double and becomes 0.0.
  const Case cases[] = {
      {"18446744073709551616", "1.8446744073709552e19"},
      {"-9223372036854775809", "-9.223372036854776e18"},
      {"[1e-400]", "[0.0]"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(read_plain_json(c.text, kJsonTextMaxDepth)) << c.text;
    auto full = parse_json(c.text);
    ASSERT_TRUE(full) << c.text;
    EXPECT_EQ(render_json(*full), c.rendered) << c.text;
  }
  // The limit counts open levels, arrays and objects alike: two pass under a limit of 2, a third
  // is declined.
  EXPECT_TRUE(read_plain_json("[[]]", 2));
  EXPECT_FALSE(read_plain_json("[[[]]]", 2));
  EXPECT_FALSE(read_plain_json("{\"a\":{\"b\":{}}}", 2));
}

}  // namespace
}  // namespace dravino::json
