// The records of the DDL statements: CREATE TABLE with its WITH (index: ...)
// clause, CREATE INDEX, ALTER TABLE and CREATE / ALTER PROPERTY GRAPH. The
// parser records what was written; every check against the catalog is the
// statement compiler's.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lang/box.h"
#include "lang/front/statement.h"
#include "lang/lang_error.h"
#include "lang/sql/ddl/column.h"

namespace dravino::lang::front {
class Parser;
}  // namespace dravino::lang::front

namespace dravino::lang::sql::ddl {

// The keys of CREATE TABLE ... WITH (...), in the order messages list them.
inline constexpr std::array<std::string_view, 8> kWithIndexKeys = {
    "index", "hash", "range", "fulltext", "bm25", "spatial", "vector", "quantized",
};

struct WithIndexEntry {
  std::string key;  // lower case, one of kWithIndexKeys other than "index"
  std::string column;
  bool operator==(const WithIndexEntry&) const = default;
};

// Which columns receive their automatic index.
struct AutoIndexSpec {
  struct All {
    bool operator==(const All&) const = default;
  };
  struct None {
    bool operator==(const None&) const = default;
  };
  struct Columns {
    std::vector<std::string> columns;
    bool operator==(const Columns&) const = default;
  };

  std::variant<All, None, Columns> value;
  bool operator==(const AutoIndexSpec&) const = default;
};

struct WithIndexClause {
  std::vector<WithIndexEntry> entries;  // written order, one per column
  AutoIndexSpec auto_index;             // All when there is no `index:` entry
  bool operator==(const WithIndexClause&) const = default;
};

struct CreateTable {
  std::string name;  // stored form
  std::vector<ColumnDef> columns;
  std::vector<std::string> primary_key;          // the table constraint; empty when none
  std::vector<std::vector<std::string>> unique;  // one list per UNIQUE (...) constraint
  std::vector<WithIndexEntry> with_indexes;
  AutoIndexSpec auto_index;
  bool if_not_exists = false;
  bool operator==(const CreateTable&) const = default;
};

// The key of CREATE INDEX, one form per shape; the form names the family.
struct IndexSpec {
  struct Column {  // btree
    std::string column;
    bool operator==(const Column&) const = default;
  };
  struct Lower {  // btree over lower(column)
    std::string column;
    bool operator==(const Lower&) const = default;
  };
  struct JsonMember {  // btree over column ->> 'member'
    std::string column;
    std::string member;
    bool operator==(const JsonMember&) const = default;
  };
  struct Gin {
    std::string column;
    bool operator==(const Gin&) const = default;
  };
  struct Gist {
    std::string column;
    bool operator==(const Gist&) const = default;
  };
  struct Exact {
    std::string column;
    bool operator==(const Exact&) const = default;
  };
  // `method` is the alias written: none for QUANTIZED, "HNSW" or "IVFFLAT".
  struct Quantized {
    std::optional<std::string> method;
    std::string column;
    bool operator==(const Quantized&) const = default;
  };
  // `method` is none for VAMANA, "diskann" for DISKANN.
  struct Vamana {
    std::optional<std::string> method;
    std::string column;
    bool operator==(const Vamana&) const = default;
  };

  std::variant<Column, Lower, JsonMember, Gin, Gist, Exact, Quantized, Vamana> value;
  bool operator==(const IndexSpec&) const = default;
};

struct CreateIndex {
  IndexSpec key;
  std::string table;  // stored form
  std::optional<std::string> name;
  bool unique = false;
  bool operator==(const CreateIndex&) const = default;
};

// One ALTER TABLE action; each is its own catalog commit.
struct AlterAction {
  struct AddColumn {
    Box<ColumnDef> column;
    bool operator==(const AddColumn&) const = default;
  };
  struct DropColumn {
    std::string column;
    bool if_exists = false;
    bool operator==(const DropColumn&) const = default;
  };
  struct RenameColumn {
    std::string from;
    std::string to;
    bool operator==(const RenameColumn&) const = default;
  };
  struct RenameTo {
    std::string name;  // bare: a rename keeps the table's schema
    bool operator==(const RenameTo&) const = default;
  };
  struct AlterColumnType {
    std::string column;
    ColumnType column_type;
    bool operator==(const AlterColumnType&) const = default;
  };

  std::variant<AddColumn, DropColumn, RenameColumn, RenameTo, AlterColumnType> value;
  bool operator==(const AlterAction&) const = default;
};

struct AlterTable {
  std::string table;  // stored form
  AlterAction action;
  bool operator==(const AlterTable&) const = default;
};

// One end of an edge table: its key column names a row of `table` by `_key`.
struct EdgeEnd {
  std::string key_column;
  std::string table;  // stored form
  bool operator==(const EdgeEnd&) const = default;
};

struct EdgeTableDef {
  std::string table;  // stored form
  EdgeEnd source;
  EdgeEnd destination;
  std::optional<std::string> label;
  bool operator==(const EdgeTableDef&) const = default;
};

// CREATE PROPERTY GRAPH, or ALTER PROPERTY GRAPH ... ADD when `alter`.
struct PropertyGraph {
  std::string name;
  std::vector<std::string> vertex_tables;  // stored forms
  std::vector<EdgeTableDef> edge_tables;
  bool alter = false;
  bool operator==(const PropertyGraph&) const = default;
};

// --- Grammar (create_parse.cpp, index_parse.cpp, alter_drop_parse.cpp,
// property_graph_parse.cpp).
LangResult<front::Statement> create(front::Parser& p);
LangResult<front::Statement> create_index(front::Parser& p);  // the cursor on INDEX or UNIQUE
LangResult<front::Statement> alter(front::Parser& p);
LangResult<front::Statement> drop(front::Parser& p);
LangResult<front::Statement> property_graph(front::Parser& p, bool alter);  // the cursor on PROPERTY
LangResult<AlterAction> alter_action(front::Parser& p);
LangResult<WithIndexClause> with_index_clause(front::Parser& p);  // after WITH
LangResult<bool> if_exists(front::Parser& p);  // an optional IF EXISTS

}  // namespace dravino::lang::sql::ddl
