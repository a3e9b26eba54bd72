// Parses `SELECT * FROM GRAPH_TABLE (g ` followed by the input: GQL bodies,
// path patterns, expressions and the outer clauses after the relation.
#include <cstddef>
#include <cstdint>
#include <string>

#include "lang/front/statement.h"
#include "lang/fuzz_checks.h"
#include "lang/gql/graph_table.h"
#include "lang/parse/parse_one.h"

using namespace dravino::lang;
using namespace dravino::lang::front;
using dravino::lang::parse::parse_one;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text = "SELECT * FROM GRAPH_TABLE (g ";
  text.append(reinterpret_cast<const char*>(data), size);
  auto statement = parse_one(text);
  if (!statement) {
    check_error(statement.error(), text);
    return 0;
  }
  fuzz_require(statement->kind() == StatementKind::GraphTable);
  Statement copy = *statement;
  const auto& original = std::get<Statement::GraphTable>(statement->node).select;
  fuzz_require(*std::get<Statement::GraphTable>(copy.node).select == *original);
  fuzz_require(!original->body.parts.empty());
  return 0;
}
