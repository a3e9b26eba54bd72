// CompiledStatement: what compiling one parsed statement against the catalog
// gives: a kind, the payload of that kind, and the fold notes (values fixed
// at prepare, whose presence makes a re-bind compile the statement again).
// WriteStatement is the compiled form of every statement that writes or
// answers a notice; the writing-statement executor runs it later, so
// compiling never writes the catalog.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/engine/catalog/collection_descriptor.h"
#include "core/engine/catalog/column_rule.h"
#include "core/engine/database/database_fwd.h"
#include "core/engine/database/index_spec.h"
#include "core/engine/store/kind.h"
#include "core/engine/store/layout.h"
#include "core/json/json_value.h"
#include "lang/compile/aggregate_compile.h"
#include "lang/compile/catalog_select.h"
#include "lang/compile/column_lookup.h"
#include "lang/compile/compiled_filter.h"
#include "lang/compile/edge_select.h"
#include "lang/compile/select_compile.h"
#include "lang/compile/write_driver.h"
#include "lang/compile/row_expr.h"
#include "lang/gql/plan.h"
#include "lang/lang_error.h"
#include "lang/sql/operand.h"
#include "lang/value/param_value.h"

namespace dravino::lang::compile {

// The executor dispatches on these numbers.
enum class WriteKind : uint8_t {
  Insert, UpdateKey, DeleteKey, UpdateWhere, DeleteWhere, BeginBulk, EndBulk, CreateTable, AlterTable, CreateIndex,
  DropIndex, CreateSchema, DropSchema, DropTable, CreateEdgeTable, CreatePropertyGraph, DropPropertyGraph,
  EdgeInsert, EdgeUpdate, EdgeDelete, Begin, Commit, Rollback, Notice, SetLocal,
};

// A value of a row write that a bare parameter gave, kept as a slot: a
// re-bind in place binds the parameter's new value as compilation bound
// the old one and writes it to the same place, so the statement is not
// compiled again.
struct WriteSlot {
  sql::Operand operand;                // the parameter
  std::optional<ColumnFacts> facts;    // how the column binds it; none for the row's key
  std::string column;                  // the column written; empty for the key
  uint32_t position = 0;               // the INSERT's row, or the UPDATE's SET entry
};

// One row of an INSERT: its external key and the document of its other
// columns, each value bound to its column.
struct InsertRow {
  std::string key;
  json::JsonValue document;
};

struct InsertConflict {
  struct Absent {};
  struct DoNothing {};
  // The columns that take the proposed row's value, in statement order.
  struct DoUpdate {
    std::vector<std::string> columns;
  };
  std::variant<Absent, DoNothing, DoUpdate> value;
};

// One assignment of a predicated UPDATE: a constant bound at prepare, or a
// row expression evaluated on each row written.
struct SetEntry {
  struct Constant {
    json::JsonValue value;
  };
  struct Expr {
    engine::store::Kind kind = engine::store::Kind::Text;
    CompiledRowExpr expr;
  };
  // A value that draws fresh random bytes (gen_random_bytes, gen_salt):
  // folded again, with the statement's parameters, for every row written.
  struct Drawn {
    sql::Operand operand;
    std::vector<value::ParamValue> params;
  };
  std::string column;
  std::variant<Constant, Expr, Drawn> value;
};

// One index a definition creates: its name and what it covers, in the
// engine's own terms.
struct IndexRequest {
  std::string name;
  engine::database::IndexSpec spec;
};

// One index a layout change drops with its column.
struct DroppedIndex {
  uint64_t id = 0;
  std::string name;
};

// The column set of a definition: the declared fields in order, the
// declared spellings of date and time columns, and the DEFAULT and NOT NULL
// rules.
struct ColumnSet {
  std::vector<engine::store::Column> fields;
  std::vector<engine::catalog::DeclaredColumnType> declared_types;
  std::vector<engine::catalog::ColumnRule> rules;
};

// What ALTER TABLE changes: the name, or the whole column set at once with
// the indexes that go and come with it.
struct AlterChange {
  struct Rename {
    std::string new_name;  // bare, as written; the schema stays
  };
  struct Layout {
    ColumnSet columns;
    std::vector<DroppedIndex> drop_indexes;  // in the collection's index order
    std::vector<IndexRequest> create_indexes;
  };
  std::variant<Rename, Layout> value;
};

// Each payload names its kind; the compilers of the other writes add theirs.
// The row writes carry filters, which compare by their parts only.
struct WriteStatement {
  struct Insert {
    static constexpr WriteKind kind = WriteKind::Insert;
    std::vector<InsertRow> rows;
    InsertConflict on_conflict;
    uint32_t collection = 0;
    std::vector<WriteSlot> slots;
  };
  struct UpdateKey {
    static constexpr WriteKind kind = WriteKind::UpdateKey;
    std::string key;
    json::JsonValue patch;  // column name to bound value
    uint32_t collection = 0;
    std::vector<WriteSlot> slots;
  };
  struct DeleteKey {
    static constexpr WriteKind kind = WriteKind::DeleteKey;
    std::string key;
    uint32_t collection = 0;
    std::vector<WriteSlot> slots;
  };
  struct Update {
    static constexpr WriteKind kind = WriteKind::UpdateWhere;
    WriteDriver driver;
    std::vector<CompiledFilter> filters;
    std::vector<SetEntry> sets;
    std::vector<std::string> input_columns;
    uint32_t collection = 0;
    std::vector<WriteSlot> slots;  // of Constant SET entries
  };
  struct Delete {
    static constexpr WriteKind kind = WriteKind::DeleteWhere;
    WriteDriver driver;
    std::vector<CompiledFilter> filters;
    uint32_t collection = 0;
    bool cascade = false;  // false: RESTRICT, a row with edges refuses the statement
  };
  // A table of rows; `indexes` in planning order, empty when none was asked
  // for or earned.
  struct CreateTable {
    static constexpr WriteKind kind = WriteKind::CreateTable;
    std::string table;  // stored form
    ColumnSet columns;
    std::vector<IndexRequest> indexes;
  };
  struct AlterTable {
    static constexpr WriteKind kind = WriteKind::AlterTable;
    std::string table;  // stored form
    AlterChange change;
    uint32_t collection = 0;
  };
  struct CreateIndex {
    static constexpr WriteKind kind = WriteKind::CreateIndex;
    IndexRequest index;
    uint32_t collection = 0;
  };
  struct DropIndex {
    static constexpr WriteKind kind = WriteKind::DropIndex;
    std::string name;
    uint64_t index = 0;
  };
  struct CreateSchema {
    static constexpr WriteKind kind = WriteKind::CreateSchema;
    std::string schema;
  };
  struct DropSchema {
    static constexpr WriteKind kind = WriteKind::DropSchema;
    std::string schema;
  };
  struct DropTable {
    static constexpr WriteKind kind = WriteKind::DropTable;
    std::string table;  // stored form
    uint32_t collection = 0;
    bool cascade = false;
  };
  // A table whose rows are edges: its REFERENCES columns name the end rows
  // by their keys; declared, not yet bound to an edge type.
  struct CreateEdgeTable {
    static constexpr WriteKind kind = WriteKind::CreateEdgeTable;
    struct Reference {
      std::string column;
      std::string table;  // stored form
    };
    std::string table;  // stored form
    ColumnSet columns;  // every column, the ends among them
    std::vector<Reference> references;  // in declaration order
    std::vector<std::string> primary_key;
  };
  // Binds each listed edge table to a new edge type, its label, under the
  // graph's name.
  struct CreatePropertyGraph {
    static constexpr WriteKind kind = WriteKind::CreatePropertyGraph;
    struct EdgeTable {
      std::string source_column;
      std::string destination_column;
      uint32_t collection = 0;
      std::string label;
    };
    std::string graph;
    std::vector<EdgeTable> edge_tables;
  };
  // Edges written through an edge table: each row an object of column name
  // to bound value; the conflict target was checked against the key.
  struct EdgeInsert {
    static constexpr WriteKind kind = WriteKind::EdgeInsert;
    std::vector<json::JsonValue> rows;
    InsertConflict on_conflict;
    uint32_t collection = 0;
  };
  // The selector names an end (checked when it runs); the patch maps
  // property columns to bound values, null removing the property.
  struct EdgeUpdate {
    static constexpr WriteKind kind = WriteKind::EdgeUpdate;
    json::JsonValue selector;
    json::JsonValue patch;
    uint32_t collection = 0;
  };
  struct EdgeDelete {
    static constexpr WriteKind kind = WriteKind::EdgeDelete;
    json::JsonValue selector;
    uint32_t collection = 0;
  };
  struct BeginBulk {
    static constexpr WriteKind kind = WriteKind::BeginBulk;
    bool operator==(const BeginBulk&) const = default;
  };
  struct EndBulk {
    static constexpr WriteKind kind = WriteKind::EndBulk;
    bool operator==(const EndBulk&) const = default;
  };
  struct DropPropertyGraph {
    static constexpr WriteKind kind = WriteKind::DropPropertyGraph;
    std::string graph;
    bool if_exists = false;
    bool operator==(const DropPropertyGraph&) const = default;
  };
  struct Begin {
    static constexpr WriteKind kind = WriteKind::Begin;
    bool read_only = false;  // the transaction refuses writes
    bool operator==(const Begin&) const = default;
  };
  struct Commit {
    static constexpr WriteKind kind = WriteKind::Commit;
    bool operator==(const Commit&) const = default;
  };
  struct Rollback {
    static constexpr WriteKind kind = WriteKind::Rollback;
    bool operator==(const Rollback&) const = default;
  };
  // A statement that compilation settled into a notice.
  struct Notice {
    static constexpr WriteKind kind = WriteKind::Notice;
    std::string text;
    bool operator==(const Notice&) const = default;
  };
  // SET LOCAL of the approximate shortlist bound; none clears it.
  struct SetLocal {
    static constexpr WriteKind kind = WriteKind::SetLocal;
    std::optional<uint64_t> value;
    std::string text;
    bool operator==(const SetLocal&) const = default;
  };

  std::variant<Insert, UpdateKey, DeleteKey, Update, Delete, CreateTable, AlterTable, CreateIndex, DropIndex,
               CreateSchema, DropSchema, DropTable, CreateEdgeTable, CreatePropertyGraph, EdgeInsert, EdgeUpdate, EdgeDelete,
               BeginBulk, EndBulk, DropPropertyGraph, Begin, Commit, Rollback, Notice, SetLocal>
      value;

  WriteKind kind() const {
    return std::visit([](const auto& payload) { return payload.kind; }, value);
  }
};

// Whether the write is a row write of a table of rows (INSERT, and UPDATE
// and DELETE by key or by predicate), which keeps a slot for every value a
// bare parameter gives it and a re-bind slot in its filters: new
// parameters may be written into the same statement.
bool writes_rows_in_place(const WriteStatement& write);

// EXPLAIN of a predicated UPDATE or DELETE, compiled as the statement would
// run and described instead of run. The lines around the driver section are
// settled here; the driver section is the planner's, so the floor that
// plans writes it from the filters, driver and collection kept here.
struct ExplainedWrite {
  std::string head;  // "UPDATE t\n" or "DELETE FROM t\n"
  bool update = false;
  WriteDriver driver;
  std::vector<CompiledFilter> filters;
  uint32_t collection = 0;
  std::string tail;  // the SET entries or the DELETE's mode, then the closing lines
};

// What the executor answers for one WriteStatement.
struct WriteOutcome {
  struct Rows {
    uint64_t count = 0;
  };
  struct Notice {
    std::string text;
  };
  std::variant<Rows, Notice> value;
};

// The caller runs kinds 0 to 3 and 7 to 9 as queries, answers 4 and 6 as
// they are, and hands 5 to the writing-statement executor.
enum class CompiledKind : uint8_t {
  Select, ExplainSelect, Aggregate, ExplainAggregate, CatalogRows, Write, Text, Gql, ExplainGql, EdgeSelect,
};

// A GQL statement: its plan, shared by every copy of the statement and
// read-only, and the parameter values it was planned with, which its run
// binds until a re-bind replaces them.
struct CompiledGql {
  std::shared_ptr<const gql::GqlPlan> plan;
  std::vector<value::ParamValue> params;
};

struct PreparedSql;

struct CompiledStatement {
  // Puts new parameter values into `prepared` before it runs again. With
  // rebind blockers (or catalog rows, which are built at prepare) the kept
  // parsed statement is compiled again against `database`, with a new
  // clock, and replaces the compiled form, notices and blockers only on
  // success. Without, every parameter slot of the compiled form is bound
  // anew in place; a failure leaves the slots before it rewritten, so the
  // caller drops or re-binds the statement before its next run.
  static LangResult<void> rebind(PreparedSql& prepared, engine::database::Database& database,
                                 std::span<const value::ParamValue> params);

  CompiledKind kind = CompiledKind::Write;
  // Write: a WriteStatement; Text: the text, complete at prepare, or an
  // ExplainedWrite, whose text is finished once its query is planned; Select
  // and ExplainSelect: a CompiledSelect; Aggregate and ExplainAggregate: a
  // CompiledAggregate; CatalogRows: CatalogRows; Gql: a CompiledGql;
  // EdgeSelect: an EdgeSelect. The compilers of the other kinds add their
  // payloads.
  std::variant<WriteStatement, std::string, CompiledSelect, CompiledAggregate, CatalogRows, ExplainedWrite, CompiledGql,
               EdgeSelect>
      payload;
  std::vector<std::string> fold_notes;
};

// The copy of a statement kept for re-binding that one run consumes. An
// INSERT's copy leaves out its slots, which only the next re-bind reads: a
// many-row INSERT keeps one per value.
CompiledStatement run_copy(const CompiledStatement& kept);

}  // namespace dravino::lang::compile
