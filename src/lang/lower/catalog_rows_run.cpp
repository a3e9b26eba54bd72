// The run and EXPLAIN of a compiled catalog statement: the rows were built
// at prepare, so neither reads the database.
#include <fmt/format.h>

#include <fmt/ranges.h>

#include "lang/compile/catalog_select.h"

namespace dravino::lang::compile {

// The method is const, so columns and rows are copied into the answer and stay in place for a
// later run or explain.
value::RowAnswer CatalogRows::run() const { return value::RowAnswer{columns, rows}; }

// Every heading is printed even when its part is absent, with a placeholder such as "(none)", so
// the layout keeps its order.
std::string CatalogRows::explain() const {
  std::string out = fmt::format("statement: {}\ndriver: {}\n", statement, driver);
  out += fmt::format("columns: {}\n", columns.empty() ? std::string("(none)") : fmt::format("{}", fmt::join(columns, ", ")));
  if (filters.empty()) {
    out += "filters: (none)\n";
  } else {
    out += "filters:\n";
    for (const std::string& f : filters) out += fmt::format("  {}\n", f);
  }
  out += fmt::format("order: {}\n", order ? *order : std::string("catalog order"));
  out += fmt::format("distinct: {}\n", distinct ? "true" : "false");
  // The inner format makes both arms strings: a limit of 10 prints "10", an unset one "none".
  out += fmt::format("limit: {}\n", limit ? fmt::format("{}", *limit) : std::string("none"));
  out += fmt::format("rows: {}\n", rows.size());
  out += "work: candidates = the rows above; no index is opened, no row is read, and the list is built once at "
         "prepare from the catalog readers (QL_CONTRACT §1, row \"catalog\")\n";
  return out;
}

}  // namespace dravino::lang::compile
