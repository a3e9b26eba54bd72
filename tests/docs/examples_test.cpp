// Every ```sql block of docs/ runs, on a new database of its own, through
// the C interface, and answers what the document says.
//
// A block is statements, each ending with `;` at the end of a line. The
// comment lines that follow a statement say what it answers:
//   -- => [{"n":1}]     a query's rows, exactly; a write's row count; or a
//                       line of an EXPLAIN's text (one comment per line)
//   -- error: text      the call fails, and its message holds `text`
// A `-- params: [...]` line before a statement gives its parameters. A
// statement with neither comment must succeed. SELECT, SHOW and WITH go to
// dravino_query, EXPLAIN to dravino_explain, the rest to dravino_execute.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "dravino.h"
#include "support/source_tree.h"
#include "support/temp_dir.h"

namespace dravino::docs {
namespace {

using testing::read_file;
using testing::source_root;

struct Statement {
  std::string sql;
  std::string params;
  std::vector<std::string> answers;  // the `-- =>` lines
  std::string error;                 // the `-- error:` text
  int line = 0;
};

struct Block {
  std::string where;
  std::vector<Statement> statements;
};

std::string trim(std::string s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

bool starts_with_word(const std::string& sql, std::string_view word) {
  if (sql.size() < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(sql[i])) != word[i]) return false;
  }
  return sql.size() == word.size() || !std::isalnum(static_cast<unsigned char>(sql[word.size()]));
}

std::vector<Block> blocks_of(const std::filesystem::path& file, const std::string& name) {
  std::istringstream lines(read_file(file));
  std::vector<Block> blocks;
  std::string line;
  int number = 0;
  bool inside = false;
  Statement pending;
  std::string params;
  while (std::getline(lines, line)) {
    ++number;
    const std::string t = trim(line);
    if (!inside) {
      if (t == "```sql") {
        inside = true;
        blocks.push_back({name + ":" + std::to_string(number), {}});
      }
      continue;
    }
    if (t == "```") {
      inside = false;
      continue;
    }
    auto& statements = blocks.back().statements;
    if (t.starts_with("-- params:")) {
      params = trim(t.substr(10));
    } else if (t.starts_with("-- =>")) {
      if (!statements.empty()) statements.back().answers.push_back(trim(t.substr(5)));
    } else if (t.starts_with("-- error:")) {
      if (!statements.empty()) statements.back().error = trim(t.substr(9));
    } else if (t.starts_with("--") || t.empty()) {
      continue;
    } else {
      if (pending.sql.empty()) pending.line = number;
      pending.sql += (pending.sql.empty() ? "" : "\n") + line;
      if (t.ends_with(";")) {
        pending.sql = trim(pending.sql);
        pending.sql.pop_back();
        pending.params = std::exchange(params, "");
        statements.push_back(std::exchange(pending, Statement{}));
      }
    }
  }
  return blocks;
}

std::string take(char* text) {
  std::string out = text ? text : "";
  dravino_string_free(text);
  return out;
}

// Runs one statement; answers its text, or the message it failed with
// behind "error: ".
std::string run(dravino_db* db, const Statement& s) {
  const char* params = s.params.empty() ? nullptr : s.params.c_str();
  const std::string sql = s.sql;
  if (starts_with_word(sql, "SELECT") || starts_with_word(sql, "SHOW") || starts_with_word(sql, "WITH")) {
    if (char* rows = dravino_query(db, sql.c_str(), params)) return take(rows);
  } else if (starts_with_word(sql, "EXPLAIN")) {
    if (char* plan = dravino_explain(db, sql.c_str(), params)) return take(plan);
  } else {
    const int64_t rows = dravino_execute(db, sql.c_str(), params);
    if (rows >= 0) return std::to_string(rows);
  }
  return "error: " + take(dravino_last_error());
}

void check(const Block& block, const Statement& s, const std::string& answer) {
  const std::string where = block.where + ", the statement of line " + std::to_string(s.line) + ":\n" + s.sql;
  const bool failed = answer.starts_with("error: ");
  if (!s.error.empty()) {
    EXPECT_TRUE(failed && answer.find(s.error) != std::string::npos)
        << where << "\nshould fail with a message holding: " << s.error << "\nanswered: " << answer;
    return;
  }
  if (failed) {
    ADD_FAILURE() << where << "\nfailed: " << answer;
    return;
  }
  if (s.answers.empty()) return;
  if (starts_with_word(s.sql, "EXPLAIN")) {
    std::istringstream text(answer);
    std::vector<std::string> lines;
    for (std::string l; std::getline(text, l);) lines.push_back(trim(l));
    for (const auto& want : s.answers) {
      EXPECT_NE(std::ranges::find(lines, want), lines.end()) << where << "\nhas no line: " << want << "\nplan:\n" << answer;
    }
    return;
  }
  EXPECT_EQ(answer, s.answers.front()) << where;
}

TEST(DocumentExamples, EverySqlBlockAnswersAsWritten) {
  const auto root = source_root();
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root / "docs")) {
    if (entry.path().extension() == ".md") files.push_back(entry.path());
  }
  std::ranges::sort(files);
  size_t blocks = 0;
  for (const auto& file : files) {
    for (const Block& block : blocks_of(file, std::filesystem::relative(file, root).string())) {
      ++blocks;
      testing::TempDir dir;
      dravino_db* db = dravino_open((dir / "db").c_str());
      ASSERT_NE(db, nullptr) << take(dravino_last_error());
      for (const Statement& s : block.statements) check(block, s, run(db, s));
      dravino_close(db);
    }
  }
  EXPECT_GT(blocks, 0u) << "no ```sql block was found under docs/";
}

}  // namespace
}  // namespace dravino::docs
