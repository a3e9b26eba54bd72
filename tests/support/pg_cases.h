// The files a driver hands to tests/support/pg's comparison with a
// PostgreSQL server: DIR/cases.sql (the prelude, then one answer line of
// SQL per case), DIR/expected.txt (our answer to each case, one line each)
// and DIR/cases.txt (each case on one line, for reports).
#pragma once

#include <fstream>
#include <string>
#include <string_view>

namespace dravino::testing {

// `text` as a SQL string literal.
inline std::string sql_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    out.push_back(c);
    if (c == '\'') out.push_back('\'');
  }
  return out + "'";
}

class PgCases {
 public:
  // One case: its label, the server's SQL for it, and our answer.
  void add(const std::string& label, const std::string& sql, const std::string& ours) {
    cases_ += label + "\n";
    sql_ += sql + "\n";
    expected_ += ours + "\n";
  }

  bool write(const std::string& dir, std::string_view prelude) const {
    std::ofstream sql(dir + "/cases.sql"), expected(dir + "/expected.txt"), cases(dir + "/cases.txt");
    sql << prelude << sql_;
    expected << expected_;
    cases << cases_;
    return sql.good() && expected.good() && cases.good();
  }

 private:
  std::string sql_, expected_, cases_;
};

}  // namespace dravino::testing
