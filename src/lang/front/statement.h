// Statement: the parse of one statement text, the compiler's input. A closed
// union of 31 variants in a fixed order (the compiler dispatches on it). The
// large or grammar-specific payloads are records of their own grammars, held
// through Box so that this header needs only their names; every payload is
// owned, and copying a Statement copies all of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lang/box.h"
#include "lang/lang_error.h"

// Payload records, each defined with the grammar that builds it.
namespace dravino::lang::sql {
struct Operand;
struct SelectStatement;
struct InsertStatement;
struct UpdateKeyStatement;
struct UpdateStatement;
struct DeleteKeyStatement;
struct DeleteStatement;
struct FromlessSelect;
struct ShowKind;
}  // namespace dravino::lang::sql
namespace dravino::lang::sql::ddl {
struct PropertyGraph;
struct CreateTable;
struct CreateIndex;
struct AlterTable;
}  // namespace dravino::lang::sql::ddl
namespace dravino::lang::gql {
struct GraphTableSelect;
}  // namespace dravino::lang::gql

namespace dravino::lang::front {

enum class StatementKind : uint8_t {
  Select, ExplainSelect, GraphTable, ExplainGraphTable, Insert, PropertyGraph, DropPropertyGraph, AddUnique,
  UpdateKey, Update, DeleteKey, Delete, ExplainWrite, BeginBulk, EndBulk, CreateTable, CreateIndex, DropTable,
  ExplainDropTable, DropIndex, CreateSchema, DropSchema, AlterTable, ExplainAlterTable, Begin, Commit, Rollback,
  SetKnob, SetText, FromlessSelect, Show,
};

std::string_view statement_kind_name(StatementKind kind);

struct Statement {
  struct Select {
    Box<sql::SelectStatement> select;
  };
  struct ExplainSelect {
    Box<sql::SelectStatement> select;
  };
  struct GraphTable {
    Box<gql::GraphTableSelect> select;
  };
  struct ExplainGraphTable {
    Box<gql::GraphTableSelect> select;
  };
  struct Insert {
    Box<sql::InsertStatement> insert;
  };
  struct PropertyGraph {
    Box<sql::ddl::PropertyGraph> graph;
  };
  struct DropPropertyGraph {
    std::string graph;
    bool if_exists = false;
  };
  struct AddUnique {
    std::string table;  // stored form
    std::vector<std::string> columns;
    std::optional<std::string> constraint;
  };
  struct UpdateKey {
    Box<sql::UpdateKeyStatement> update;
  };
  struct Update {
    Box<sql::UpdateStatement> update;
  };
  struct DeleteKey {
    Box<sql::DeleteKeyStatement> del;
  };
  struct Delete {
    Box<sql::DeleteStatement> del;
  };
  // Holds only an Update or a Delete.
  struct ExplainWrite {
    Box<Statement> write;
  };
  struct BeginBulk {};
  struct EndBulk {};
  struct CreateTable {
    Box<sql::ddl::CreateTable> table;
  };
  struct CreateIndex {
    Box<sql::ddl::CreateIndex> index;
  };
  struct DropTable {
    std::string table;  // stored form
    bool if_exists = false;
    bool cascade = false;
  };
  struct ExplainDropTable {
    DropTable drop;
  };
  struct DropIndex {
    std::optional<std::string> schema;  // as written; absent for a bare name
    std::string index;
    bool if_exists = false;
  };
  struct CreateSchema {
    std::string schema;
    bool if_not_exists = false;
  };
  struct DropSchema {
    std::string schema;
    bool if_exists = false;
  };
  struct AlterTable {
    Box<sql::ddl::AlterTable> alter;
  };
  struct ExplainAlterTable {
    Box<sql::ddl::AlterTable> alter;
  };
  struct Begin {
    bool read_only = false;  // BEGIN READ ONLY: the transaction refuses writes
  };
  struct Commit {};
  struct Rollback {};
  struct SetKnob {
    std::string name;
    Box<sql::Operand> value;
  };
  struct SetText {
    std::string name;
    std::string value;
  };
  struct FromlessSelect {
    Box<sql::FromlessSelect> select;
  };
  struct Show {
    Box<sql::ShowKind> show;
  };

  using Node = std::variant<Select, ExplainSelect, GraphTable, ExplainGraphTable, Insert, PropertyGraph,
                            DropPropertyGraph, AddUnique, UpdateKey, Update, DeleteKey, Delete, ExplainWrite,
                            BeginBulk, EndBulk, CreateTable, CreateIndex, DropTable, ExplainDropTable, DropIndex,
                            CreateSchema, DropSchema, AlterTable, ExplainAlterTable, Begin, Commit, Rollback,
                            SetKnob, SetText, FromlessSelect, Show>;
  Node node;

  StatementKind kind() const { return static_cast<StatementKind>(node.index()); }
};

static_assert(std::variant_size_v<Statement::Node> == static_cast<size_t>(StatementKind::Show) + 1);

}  // namespace dravino::lang::front
