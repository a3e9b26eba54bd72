// parse_one over writes, session statements and DDL (seeded with them): on
// top of the error invariants, a parsed statement copies into an equal one
// and keeps the shape rules its grammar promises.
#include <cstddef>
#include <cstdint>

#include "lang/front/statement.h"
#include "lang/fuzz_checks.h"
#include "lang/parse/parse_one.h"
#include "lang/sql/ddl/ddl.h"
#include "lang/sql/session.h"
#include "lang/sql/write_statements.h"

using namespace dravino::lang;
using namespace dravino::lang::front;
using dravino::lang::parse::parse_one;

namespace {

// The boxed payload of a copy equals the original's (Box compares what it
// holds).
template <typename V, typename Field>
void check_copy(const Statement& statement, Field field) {
  // A statement that holds another alternative passes untouched, so the caller can try each type
  // in turn and at most one call compares anything.
  const V* node = std::get_if<V>(&statement.node);
  if (!node) return;
  const Statement copy = statement;
  // The member pointer picks the same box out of the copy and out of the original.
  fuzz_require(std::get<V>(copy.node).*field == node->*field);
}

// Each block looks for a different alternative of the node, so at most one applies, and other
// kinds pass without a check.
void check_shape(const Statement& s) {
  if (const auto* insert = std::get_if<Statement::Insert>(&s.node)) {
    fuzz_require(!insert->insert->rows.empty());
    for (const auto& row : insert->insert->rows) {
      fuzz_require(!row.empty());
      // With a column list (a, b) every row needs two values; without a list, rows of different
      // widths pass here.
      fuzz_require(insert->insert->columns.empty() || row.size() == insert->insert->columns.size());
    }
  }
  if (const auto* explained = std::get_if<Statement::ExplainWrite>(&s.node)) {
    const StatementKind inner = explained->write->kind();
    fuzz_require(inner == StatementKind::Update || inner == StatementKind::Delete);
  }
  if (const auto* table = std::get_if<Statement::CreateTable>(&s.node)) {
    for (const auto& entry : table->table->with_indexes) fuzz_require(entry.key != "index");
  }
  if (const auto* graph = std::get_if<Statement::PropertyGraph>(&s.node)) {
    // Either table list may be empty, but not both.
    fuzz_require(!graph->graph->vertex_tables.empty() || !graph->graph->edge_tables.empty());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto statement = parse_one(text);
  if (!statement) {
    check_error(statement.error(), text);
    return 0;
  }
  // The shape rules run on the parsed statement itself, before any copy is made.
  check_shape(*statement);
  // The second argument names the box inside that alternative. ExplainWrite has no call in this
  // list, so only its shape is checked.
  check_copy<Statement::Insert>(*statement, &Statement::Insert::insert);
  check_copy<Statement::Update>(*statement, &Statement::Update::update);
  check_copy<Statement::UpdateKey>(*statement, &Statement::UpdateKey::update);
  check_copy<Statement::Delete>(*statement, &Statement::Delete::del);
  check_copy<Statement::CreateTable>(*statement, &Statement::CreateTable::table);
  check_copy<Statement::CreateIndex>(*statement, &Statement::CreateIndex::index);
  check_copy<Statement::AlterTable>(*statement, &Statement::AlterTable::alter);
  check_copy<Statement::PropertyGraph>(*statement, &Statement::PropertyGraph::graph);
  check_copy<Statement::FromlessSelect>(*statement, &Statement::FromlessSelect::select);
  check_copy<Statement::Show>(*statement, &Statement::Show::show);
  return 0;
}
