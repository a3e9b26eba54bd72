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
#include "lang/sql/operand.h"

namespace dravino::lang {

// Payload records, each defined with the grammar that builds it.
struct SelectStatement;
struct GraphTableSelect;
struct InsertStatement;
struct PropertyGraph;
struct UpdateKeyStatement;
struct UpdateStatement;
struct DeleteKeyStatement;
struct DeleteStatement;
struct CreateTable;
struct CreateIndex;
struct AlterTable;
struct FromlessSelect;
struct ShowKind;

enum class StatementKind : uint8_t {
  Select, ExplainSelect, GraphTable, ExplainGraphTable, Insert, PropertyGraph, DropPropertyGraph, AddUnique,
  UpdateKey, Update, DeleteKey, Delete, ExplainWrite, BeginBulk, EndBulk, CreateTable, CreateIndex, DropTable,
  ExplainDropTable, DropIndex, CreateSchema, DropSchema, AlterTable, ExplainAlterTable, Begin, Commit, Rollback,
  SetKnob, SetText, FromlessSelect, Show,
};

std::string_view statement_kind_name(StatementKind kind);

struct Statement {
  struct Select {
    Box<SelectStatement> select;
  };
  struct ExplainSelect {
    Box<SelectStatement> select;
  };
  struct GraphTable {
    Box<GraphTableSelect> select;
  };
  struct ExplainGraphTable {
    Box<GraphTableSelect> select;
  };
  struct Insert {
    Box<InsertStatement> insert;
  };
  struct PropertyGraph {
    Box<lang::PropertyGraph> graph;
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
    Box<UpdateKeyStatement> update;
  };
  struct Update {
    Box<UpdateStatement> update;
  };
  struct DeleteKey {
    Box<DeleteKeyStatement> del;
  };
  struct Delete {
    Box<DeleteStatement> del;
  };
  // Holds only an Update or a Delete.
  struct ExplainWrite {
    Box<Statement> write;
  };
  struct BeginBulk {};
  struct EndBulk {};
  struct CreateTable {
    Box<lang::CreateTable> table;
  };
  struct CreateIndex {
    Box<lang::CreateIndex> index;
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
    Box<lang::AlterTable> alter;
  };
  struct ExplainAlterTable {
    Box<lang::AlterTable> alter;
  };
  struct Begin {
    bool read_only = false;  // BEGIN READ ONLY: the transaction refuses writes
  };
  struct Commit {};
  struct Rollback {};
  struct SetKnob {
    std::string name;
    Operand value;
  };
  struct SetText {
    std::string name;
    std::string value;
  };
  struct FromlessSelect {
    Box<lang::FromlessSelect> select;
  };
  struct Show {
    Box<ShowKind> show;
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

}  // namespace dravino::lang
