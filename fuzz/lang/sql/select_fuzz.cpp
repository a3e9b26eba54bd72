// `SELECT ` followed by the input: every outcome over a relation is a
// SelectStatement whose copy equals it and whose parts render, or an error
// that points into the text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "lang/debug_render.h"
#include "lang/front/statement.h"
#include "lang/fuzz_checks.h"
#include "lang/parse/parse_one.h"
#include "lang/sql/select_statement.h"

using namespace dravino::lang;
using namespace dravino::lang::front;
using dravino::lang::parse::parse_one;
using namespace dravino::lang::sql;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = "SELECT " + std::string(reinterpret_cast<const char*>(data), size);
  auto statement = parse_one(text);
  if (!statement) {
    check_error(statement.error(), text);
    return 0;
  }
  // A SELECT of server values and constants without FROM is a statement of
  // its own.
  if (statement->kind() == StatementKind::FromlessSelect) return 0;
  const auto* select = std::get_if<Statement::Select>(&statement->node);
  fuzz_require(select != nullptr);
  const SelectStatement copy = *select->select;
  fuzz_require(copy == *select->select);
  std::string out;
  debug_value(copy.items, out);
  debug_value(copy.conjuncts, out);
  debug_value(copy.group_by, out);
  debug_value(copy.having, out);
  debug_value(copy.order_by, out);
  fuzz_require(!out.empty());
  return 0;
}
