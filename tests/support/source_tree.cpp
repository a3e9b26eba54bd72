/*
 * Finds the string literals in C++ sources with a small hand-written scanner. `messages_of` lists
 * the files, and `scan` walks each text once, keeping the current line number and one open message
 * that adjacent literals extend. Spaces and comments leave that message open; other code closes
 * it.
 */
#include "support/source_tree.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace dravino::testing {

// The macro must name the tests folder without a trailing slash, since `parent_path` of "a/tests/"
// is "a/tests" and not "a".
std::filesystem::path source_root() { return std::filesystem::path(DRAVINO_TESTS_DIR).parent_path(); }

std::string read_file(const std::filesystem::path& path) {
  // A file that cannot be opened yields an empty string, not an error.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

namespace {

// Appends the messages of one file's text.
void scan(const std::string& s, const std::string& name, std::vector<Message>& out) {
  size_t i = 0;
  size_t line = 1;
  std::optional<Message> open;  // the run of literals being joined
  // Moves forward only, counting the newlines passed over; setting `i` directly would lose lines.
  auto advance_to = [&](size_t j) {
    line += std::count(s.begin() + i, s.begin() + j, '\n');
    i = j;
  };
  auto close = [&] {
    if (open) out.push_back(std::move(*open));
    open.reset();
  };
  auto literal = [&](size_t start, std::string body) {
    // The line is taken before `advance_to` moves on, so a message points at its first literal
    // even when that literal spans lines.
    if (!open) open = Message{"", name + ":" + std::to_string(line)};
    open->text += body;
    advance_to(start);
  };
  while (i < s.size()) {
    const char c = s[i];
    if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
      const size_t end = s.find('\n', i);
      advance_to(end == std::string::npos ? s.size() : end);
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      const size_t end = s.find("*/", i + 2);
      advance_to(end == std::string::npos ? s.size() : end + 2);
    } else if (c == 'R' && i + 1 < s.size() && s[i + 1] == '"' && (i == 0 || !std::isalnum(static_cast<unsigned char>(s[i - 1])))) {
      const size_t paren = s.find('(', i + 2);
      const std::string delimiter = ")" + s.substr(i + 2, paren - i - 2) + "\"";
      const size_t end = s.find(delimiter, paren);
      const size_t stop = end == std::string::npos ? s.size() : end + delimiter.size();
      literal(stop, s.substr(paren + 1, (end == std::string::npos ? s.size() : end) - paren - 1));
    } else if (c == '"') {
      // A backslash skips two characters, so an escaped quote does not end the literal. That step
      // can overshoot the end of the text, hence the `min` below.
      size_t j = i + 1;
      while (j < s.size() && s[j] != '"' && s[j] != '\n') j += s[j] == '\\' ? 2 : 1;
      literal(std::min(j + 1, s.size()), s.substr(i + 1, j - i - 1));
    } else if (c == '\'') {
      // A character literal, or a digit separator, which ends at once.
      size_t j = i + 1;
      // In 1'000 the quote stands between two hex digits and is passed alone; read as a character
      // literal, it would swallow the code after it.
      if (i > 0 && std::isxdigit(static_cast<unsigned char>(s[i - 1])) && j < s.size() &&
          std::isxdigit(static_cast<unsigned char>(s[j]))) {
        advance_to(j);
        continue;
      }
      while (j < s.size() && s[j] != '\'' && s[j] != '\n') j += s[j] == '\\' ? 2 : 1;
      close();
      advance_to(std::min(j + 1, s.size()));
    } else if (std::isspace(static_cast<unsigned char>(c))) {
      advance_to(i + 1);
    } else {
      // A comma is enough to end a run: f("a", "b") gives two messages, while "a" "b" gives the
      // one message ab.
      close();
      advance_to(i + 1);
    }
  }
  // Closes per file, so literals of two files never join.
  close();
}

}  // namespace

std::vector<Message> messages_of(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const auto ext = entry.path().extension();
    if (entry.is_regular_file() && (ext == ".cpp" || ext == ".h")) files.push_back(entry.path());
  }
  // Directory iteration has no specified order; sorting makes the result repeatable.
  std::ranges::sort(files);
  std::vector<Message> out;
  const auto root = source_root();
  for (const auto& file : files) scan(read_file(file), std::filesystem::relative(file, root).string(), out);
  return out;
}

}  // namespace dravino::testing
