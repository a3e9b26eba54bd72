// Every document a message of src/ cites is in docs/, with a heading for
// every section it cites, so that no message points a reader at nothing.
//
// A citation is a path, `docs/lang/QL_CONTRACT.md`, or a document's bare
// name, `QL_CONTRACT`, which must match the file name of exactly one path
// cited somewhere in src/. Its section follows as `§4.6`, `section 6`,
// `Law 1` or, after a bare name, `4.3`; a later `§n` of the same message
// (`§2 and §4.7`, `(§6)`) cites the same document, unless another word than
// "and", "or" or "so" stands before it ("design §2.6" names no document of
// ours). A section is found by a heading that begins with its number:
// `## 4.6 Text search analyzers`, `## Law 1 ...`.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/source_tree.h"

namespace dravino::docs {

using testing::Message;
using testing::messages_of;
using testing::read_file;
using testing::source_root;
namespace {

struct Citation {
  std::string document;  // a path such as docs/lang/QL_CONTRACT.md, or a bare name
  std::string section;   // "4.6", "Law 1", or empty
  std::string where;     // file:line of the message
};

bool is_word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The word that ends just before `pos` (after spaces), empty when
// punctuation stands there.
std::string word_before(const std::string& text, size_t pos) {
  size_t end = pos;
  while (end > 0 && text[end - 1] == ' ') --end;
  size_t start = end;
  while (start > 0 && is_word_char(text[start - 1])) --start;
  return text.substr(start, end - start);
}

std::vector<Citation> citations_in(const Message& message) {
  static const std::regex document(R"((docs/[A-Za-z_/]+\.md)|\b([A-Z][A-Z_]*_(?:CONTRACT|DESIGN))\b)");
  static const std::regex section_after(R"(^\s*(?:§\s*|section\s+)(\d+(?:\.\d+)*)|^\s+(Law \d+)|^\s+(\d+\.\d+(?:\.\d+)*))");
  static const std::regex bare_section(R"(§\s*(\d+(?:\.\d+)*))");
  std::vector<Citation> out;
  const std::string& text = message.text;
  // Where each named document's own section ends: a bare § before it is
  // not read again as a later section of an earlier document.
  std::vector<std::pair<size_t, size_t>> spans;  // [start, end) of each named citation
  std::vector<std::string> names;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), document); it != std::sregex_iterator(); ++it) {
    const auto& m = *it;
    Citation c{m[1].matched ? m[1].str() : m[2].str(), "", message.where};
    size_t end = m.position() + m.length();
    std::smatch s;
    const std::string rest = text.substr(end);
    if (std::regex_search(rest, s, section_after)) {
      for (int group = 1; group <= 3; ++group) {
        if (s[group].matched) c.section = s[group].str();
      }
      end += s.length();
    }
    spans.emplace_back(m.position(), end);
    names.push_back(c.document);
    out.push_back(std::move(c));
  }
  for (auto it = std::sregex_iterator(text.begin(), text.end(), bare_section); it != std::sregex_iterator(); ++it) {
    const size_t pos = it->position();
    std::optional<size_t> owner;
    bool inside = false;
    for (size_t i = 0; i < spans.size(); ++i) {
      if (pos >= spans[i].first && pos < spans[i].second) inside = true;
      if (spans[i].first < pos) owner = i;
    }
    if (inside || !owner) continue;
    const std::string word = word_before(text, pos);
    if (!word.empty() && word != "and" && word != "or" && word != "so") continue;
    out.push_back({names[*owner], (*it)[1].str(), message.where});
  }
  return out;
}

// A bare name stands for the one cited path whose file name it is.
std::string resolve(const std::string& document, const std::set<std::string>& paths) {
  if (document.starts_with("docs/")) return document;
  std::string found;
  for (const auto& path : paths) {
    if (std::filesystem::path(path).stem() == document) {
      if (!found.empty()) return "";  // two paths: ambiguous
      found = path;
    }
  }
  return found;
}

bool has_heading(const std::string& markdown, const std::string& section) {
  std::istringstream lines(markdown);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.starts_with("#")) continue;
    size_t i = line.find_first_not_of('#');
    if (i == std::string::npos || line[i] != ' ') continue;
    std::string title = line.substr(i + 1);
    if (title.starts_with("§")) title = title.substr(std::string("§").size());
    if (title.starts_with(section) && (title.size() == section.size() || title[section.size()] == ' ')) return true;
  }
  return false;
}

TEST(Citations, EveryCitedDocumentAndSectionIsThere) {
  std::vector<Citation> all;
  for (const Message& message : messages_of(source_root() / "src")) {
    for (auto& c : citations_in(message)) all.push_back(std::move(c));
  }
  std::set<std::string> paths;
  for (const auto& c : all) {
    if (c.document.starts_with("docs/")) paths.insert(c.document);
  }
  ASSERT_FALSE(paths.empty()) << "no message cites a document: the reader of src/ is broken";

  for (const auto& c : all) {
    const std::string path = resolve(c.document, paths);
    if (path.empty()) {
      ADD_FAILURE() << c.where << " cites " << c.document
                    << ", and no single path docs/.../" << c.document << ".md is cited in src/ to say which file it is";
      continue;
    }
    const auto file = source_root() / path;
    if (!std::filesystem::exists(file)) {
      ADD_FAILURE() << c.where << " cites " << path << ", which does not exist";
      continue;
    }
    if (!c.section.empty() && !has_heading(read_file(file), c.section)) {
      ADD_FAILURE() << c.where << " cites " << path << " section " << c.section
                    << ", and the document has no heading that begins `" << c.section << " `";
    }
  }
}

// The reader itself, on the forms the messages use.
TEST(Citations, TheReaderFindsEachForm) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"see docs/lang/QL_CONTRACT.md §2; more", {"docs/lang/QL_CONTRACT.md#2"}},
      {"QL_CONTRACT §4.2 and §3: x (QL_CONTRACT §6)", {"QL_CONTRACT#4.2", "QL_CONTRACT#6", "QL_CONTRACT#3"}},
      {"QL_CONTRACT §4.1/§4.2", {"QL_CONTRACT#4.1", "QL_CONTRACT#4.2"}},
      {"GRAPH_CONTRACT 6.1 and QL_CONTRACT section 6", {"GRAPH_CONTRACT#6.1", "QL_CONTRACT#6"}},
      {"(docs/dist/OPS_CONTRACT.md Law 1)", {"docs/dist/OPS_CONTRACT.md#Law 1"}},
      {"QL_CONTRACT §4.1: the surface (§7 item 5), so §6 does not", {"QL_CONTRACT#4.1", "QL_CONTRACT#7", "QL_CONTRACT#6"}},
      {"(QL_CONTRACT §6). read it (design §2.6)", {"QL_CONTRACT#6"}},
      {"the §4.1 STRING set", {}},
      {"(docs/core/EDGE_TABLES.md); x", {"docs/core/EDGE_TABLES.md#"}},
  };
  for (const auto& [text, want] : cases) {
    std::vector<std::string> got;
    for (const auto& c : citations_in(Message{text, "case"})) got.push_back(c.document + "#" + c.section);
    EXPECT_EQ(got, want) << text;
  }
  EXPECT_TRUE(has_heading("# T\n\n## 4.6 Text search\n", "4.6"));
  EXPECT_FALSE(has_heading("## 4.6 Text search\n", "4"));
  EXPECT_TRUE(has_heading("## §4 Functions\n", "4"));
  EXPECT_TRUE(has_heading("## Law 1 Disk first\n", "Law 1"));
}

}  // namespace
}  // namespace dravino::docs
