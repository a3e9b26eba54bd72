// The indexes a definition plans for a table of rows: the family each WITH
// key and each column Kind gives, the names generated for them
// (<table>_<column>_<family>, a new unique index <table>_<column>_key) and
// the planning of CREATE TABLE's WITH pairs, `index:` option and UNIQUE
// declarations. Planning reads the catalog and writes nothing.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/database/database_fwd.h"
#include "core/engine/database/index_spec.h"
#include "core/engine/store/kind.h"
#include "core/engine/store/layout.h"
#include "lang/compile/compiled_statement.h"
#include "lang/lang_error.h"
#include "lang/sql/ddl/ddl.h"

namespace dravino::lang::compile {

// An index family chosen for a column, with the word its names carry.
struct FamilyChoice {
  engine::database::IndexSpec spec;
  std::string_view word;
};

// The family a WITH key gives the column, with the notice that says what
// was built; Unsupported for an unknown key or a Kind the family does not
// index.
struct WithKeyChoice {
  FamilyChoice family;
  std::string notice;
};
LangResult<WithKeyChoice> with_key_index(std::string_view key, std::string_view column, engine::store::Kind kind);

// The family a Kind earns unasked: a btree for Text, Int, Real and Bool, a
// gist for Point and Geo; none for Json and Vector.
std::optional<FamilyChoice> default_family(std::string_view column, engine::store::Kind kind);

// Whether a unique index may cover a column of this Kind (a scalar one).
bool scalar_kind(engine::store::Kind kind);

// The names of every index of every live collection, whatever its schema.
LangResult<std::vector<std::string>> existing_index_names(engine::database::Database& db);

// "{flat table}_{column}_{word}".
std::string automatic_index_name(std::string_view stored_table, std::string_view column, std::string_view word);

// The index requests of CREATE TABLE over its compiled `fields`: WITH pairs,
// then the `index:` option, then UNIQUE, with their notices.
LangResult<std::vector<IndexRequest>> plan_table_indexes(engine::database::Database& db,
                                                         std::vector<std::string>& notices,
                                                         const sql::ddl::CreateTable& table,
                                                         std::span<const engine::store::Column> fields);

}  // namespace dravino::lang::compile
