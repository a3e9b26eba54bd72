// Relation and column names as the statement compilers resolve them against
// the live catalog. A relation is carried in its stored form (the bare name
// in `public`, else schema NUL name) and shown in messages in its display
// form (schema.name, or the bare name); nothing here writes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/catalog/edge_table_tail.h"
#include "core/engine/catalog/index_descriptor.h"
#include "core/engine/catalog/index_expression.h"
#include "core/engine/database/database_fwd.h"
#include "core/engine/store/layout.h"
#include "lang/lang_error.h"

namespace dravino::lang::compile {

using engine::database::Database;

// "schema.name" for a stored name with a schema, else the name itself.
std::string display_relation_name(std::string_view stored);

// The live collection of a stored name; none when absent.
LangResult<std::optional<uint32_t>> lookup_collection(Database& db, std::string_view stored);
// Engine "no collection named `{}`" when absent.
LangResult<uint32_t> resolve_collection(Database& db, std::string_view stored);
// Tier 2 refusal of `construct` over FROM ALL: a plan compiles against one
// collection.
LangError from_all_refusal(std::string construct);
// Engine "no table named `{}`", the name as written.
LangError table_not_found(std::string_view written);

// A collection the name keyspace records, by its schema and bare name.
struct ListedCollection {
  std::string schema;
  std::string name;
  uint32_t collection = 0;
};
// Every live collection in the order of the name keyspace. The collection
// whose drop is in flight is left out: its indexes and names are on their
// way out, and every read of it is refused.
LangResult<std::vector<ListedCollection>> live_collections(Database& db);

// What DROP TABLE drops: a live collection, or the one whose drop is in
// flight, which the statement finishes in the mode it was begun in (a drop
// that stopped halfway, after a failed step or a crash). RESTRICT does not
// finish a CASCADE drop, which removes graph edges too.
struct DropTableTarget {
  std::string table;  // stored form
  uint32_t collection = 0;
  bool cascade = false;
  bool operator==(const DropTableTarget&) const = default;
};
// None only when the table is absent and IF EXISTS was written.
LangResult<std::optional<DropTableTarget>> drop_table_target(Database& db, std::string_view stored, bool if_exists,
                                                             bool cascade);

struct EdgeTableTarget {
  std::string table;  // stored form
  uint32_t collection = 0;
  engine::catalog::EdgeTableBinding binding;
};
// The edge table a statement names; none without a relation, for a built-in
// catalog relation's name, an absent collection or a table of rows.
LangResult<std::optional<EdgeTableTarget>> edge_table_target(Database& db, std::optional<std::string_view> stored);

// The zero-based position of `column`, compared byte for byte; SQLSTATE
// 42703 "column `{}` does not exist in `{}`" otherwise.
LangResult<size_t> column_position(std::span<const engine::store::Column> columns, std::string_view table_display,
                                   std::string_view column);

// "schema_name" for a stored name with a schema, else the bare name.
std::string relation_flat_name(std::string_view stored);
// "{flat}_{column}_key".
std::string unique_constraint_name(std::string_view stored, std::string_view column);
std::string bare_relation_name(std::string_view stored);

// The declared fields a `*` expands to, in order: every name but those whose
// first four bytes are `__zq` (the key column among them).
std::vector<std::string> visible_column_names(std::span<const engine::store::Column> fields);

// An index a statement asks for, to be compared with the existing ones.
struct IndexShape {
  engine::catalog::IndexFamily family = engine::catalog::IndexFamily::Scalar;
  std::string field;
  std::optional<engine::catalog::IndexExpression> expression;  // scalar only
};
// The first descriptor of the same family over the same field (and, for a
// scalar index, the same expression or none), in catalog order.
std::optional<engine::catalog::IndexDescriptor> find_equivalent_index(
    std::vector<engine::catalog::IndexDescriptor> indexes, const IndexShape& wanted);

// The value SHOW answers for a client setting, none for an unknown name.
std::optional<std::string_view> client_setting_value(std::string_view name);

}  // namespace dravino::lang::compile
