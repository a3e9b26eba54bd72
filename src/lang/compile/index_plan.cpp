/*
 * Decides which indexes a CREATE TABLE makes and under what names. plan_table_indexes runs three
 * passes over one shared request list: the WITH pairs, then the automatic indexes, then the UNIQUE
 * columns. Later passes read what earlier ones added, so a btree already requested is skipped or
 * made unique instead of being requested twice. The first two passes report through the notices
 * vector, and the first refusal ends the plan. The helpers that map a key or a Kind to a family
 * and build generated names can also be called on their own.
 */
#include "lang/compile/index_plan.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/engine/database/database.h"
#include "lang/compile/relations.h"
#include "lang/overloaded.h"
#include "lang/try.h"

namespace dravino::lang::compile {

namespace {

using engine::database::IndexSpec;
using engine::store::Kind;
using Tag = Kind::Tag;

// A collection holds at most this many indexes.
constexpr size_t kMaxIndexes = 64;

// `index` is listed though kWithKeyTable has no such entry: that choice arrives as
// table.auto_index and is read by plan_automatic.
constexpr std::string_view kWithKeys =
    "The keys are index, hash, range, fulltext, bm25, spatial, vector, quantized (QL_CONTRACT §2)";

// What each family indexes, as the refusal of a WITH key over another Kind
// names it.
std::string_view family_domain(std::string_view word) {
  if (word == "btree") return "a BOOLEAN, INT, REAL or TEXT column";
  if (word == "gin") return "a declared TEXT column";
  if (word == "gist") return "a GEOMETRY(Point) or GEOMETRY(Polygon) column";
  return "a VECTOR(n) column";
}

// One WITH key: the family word, and the index request and notice for a Kind it
// indexes (none for another Kind).
struct WithKey {
  std::string_view key;
  std::string_view word;
  // Answers both whether the family fits and what to request: nullopt means it does not fit, which
  // with_key_index turns into an error that quotes family_domain.
  std::optional<IndexSpec> (*spec)(std::string_view column, Kind kind);
  std::string_view notice;  // {} is the column
};

std::optional<IndexSpec> scalar_spec(std::string_view column, Kind kind) {
  if (!scalar_kind(kind)) return std::nullopt;
  return IndexSpec{IndexSpec::Scalar{std::string(column), false}};
}
std::optional<IndexSpec> text_spec(std::string_view column, Kind kind) {
  if (kind != Kind::Text) return std::nullopt;
  return IndexSpec{IndexSpec::Text{std::string(column)}};
}
std::optional<IndexSpec> spatial_spec(std::string_view column, Kind kind) {
  if (kind == Kind::Point) return IndexSpec{IndexSpec::SpatialPoint{std::string(column)}};
  if (kind == Kind::Geo) return IndexSpec{IndexSpec::SpatialGeometry{std::string(column)}};
  return std::nullopt;
}
std::optional<IndexSpec> exact_spec(std::string_view column, Kind kind) {
  if (!kind.is_vector()) return std::nullopt;
  return IndexSpec{IndexSpec::ExactVector{std::string(column)}};
}
std::optional<IndexSpec> quantized_spec(std::string_view column, Kind kind) {
  if (!kind.is_vector()) return std::nullopt;
  return IndexSpec{IndexSpec::QuantizedVector{std::string(column)}};
}

// Keys may share a family word, as hash and range share btree, and fulltext and bm25 share gin.
// The generated name is built from the word, so such a pair over one column yields the same name
// twice.
constexpr WithKey kWithKeyTable[] = {
    {"hash", "btree", scalar_spec,
     "`hash` became a `btree` over `{}` -- there is no separate hash family here, and a `btree` answers equality"},
    {"range", "btree", scalar_spec,
     "`range` became a `btree` over `{}` -- one scalar family answers equality and range alike"},
    {"fulltext", "gin", text_spec,
     "`fulltext` became a `gin` over `to_tsvector('simple', {})` -- analyzer v1, one text index per declared TEXT "
     "field"},
    {"bm25", "gin", text_spec,
     "`bm25` became a `gin` over `to_tsvector('simple', {})` -- BM25 is how that one text index SCORES, not a "
     "family of its own"},
    {"spatial", "gist", spatial_spec, ""},
    {"vector", "exact", exact_spec,
     "`vector` became an `exact` vector index over `{}` -- every vector is scored, so the answer is the true "
     "nearest set"},
    {"quantized", "quantized", quantized_spec,
     "`quantized` became a `quantized` vector index over `{}` -- a symmetric int8 companion with an f32 rerank, so "
     "the answer is APPROXIMATE and says so"},
};

// A Kind other than Point is described as the GEOMETRY family, which holds because with_key_index
// calls this only after spatial_spec has accepted the column as Point or Geo.
std::string spatial_notice(std::string_view column, Kind kind) {
  if (kind == Kind::Point) {
    return fmt::format(
        "`spatial` became a `gist` over `{}` -- the POINT family, Hilbert postings and the ring walk a nearest order "
        "takes",
        column);
  }
  return fmt::format("`spatial` became a `gist` over `{}` -- the GEOMETRY family, cell covers at three levels",
                     column);
}

const sql::ddl::ColumnDef* column_def(const sql::ddl::CreateTable& table, std::string_view name) {
  auto found = std::ranges::find(table.columns, name, &sql::ddl::ColumnDef::name);
  return found == table.columns.end() ? nullptr : &*found;
}

const engine::store::Column* field_named(std::span<const engine::store::Column> fields, std::string_view name) {
  auto found = std::ranges::find(fields, name, &engine::store::Column::name);
  return found == fields.end() ? nullptr : &*found;
}

bool contains(std::span<const std::string> names, std::string_view name) {
  return std::ranges::find(names, name) != names.end();
}

bool planned(std::span<const IndexRequest> requests, std::string_view name) {
  return std::ranges::find(requests, name, &IndexRequest::name) != requests.end();
}

// Handles the explicit pairs, where a name conflict is an error and not a notice as in
// plan_automatic. A pair is checked in turn for a known column, a fitting Kind, a name not yet
// planned and a name not yet held by the database.
LangResult<void> plan_with_pairs(engine::database::Database& db, std::vector<std::string>& notices,
                                 const sql::ddl::CreateTable& table, std::span<const engine::store::Column> fields,
                                 std::vector<IndexRequest>& requests) {
  if (table.with_indexes.empty()) return {};
  const std::string display = display_relation_name(table.name);
  const std::vector<std::string> held = LANG_TRY(existing_index_names(db));
  for (const auto& [key, column] : table.with_indexes) {
    const auto* field = field_named(fields, column);
    if (!field) {
      return std::unexpected(LangError::unsupported(fmt::format(
          "WITH ({}: [{}]): `{}` is not a column of `{}`; the sugar indexes the columns the same statement "
          "declares, and nothing else",
          key, column, column, display)));
    }
    WithKeyChoice choice = LANG_TRY(with_key_index(key, column, field->kind));
    std::string name = automatic_index_name(table.name, column, choice.family.word);
    // On table t, `hash: [a]` adds t_a_btree and a following `range: [a]` generates t_a_btree
    // again, so the second pair is refused here.
    if (planned(requests, name)) {
      return std::unexpected(LangError::unsupported(fmt::format(
          "WITH ({}: [{}]): the generated index name `{}` is already generated by an earlier pair of this same WITH "
          "clause -- `{}` over `{}` is one index, and `hash` and `range` are both `btree`",
          key, column, name, choice.family.word, column)));
    }
    if (contains(held, name)) {
      return std::unexpected(LangError::unsupported(fmt::format(
          "WITH ({}: [{}]): the generated index name `{}` is already an index in this database. The sugar "
          "generates `<table>_<column>_<family>` and will not take a name that is held; drop it, or write this "
          "index by hand with a name of your own",
          key, column, name)));
    }
    notices.push_back(fmt::format("WITH ({}: [{}]) on `{}`: {}, created as `{}`", key, column, display, choice.notice,
                                  name));
    requests.push_back({std::move(name), std::move(choice.family.spec)});
  }
  return {};
}

// Gives the candidate columns their default index. Columns listed by the user must exist and have
// a default family, or the statement is refused; with All, a column without one is passed over.
LangResult<void> plan_automatic(engine::database::Database& db, std::vector<std::string>& notices,
                                const sql::ddl::CreateTable& table, std::span<const engine::store::Column> fields,
                                std::vector<IndexRequest>& requests) {
  const std::string display = display_relation_name(table.name);
  std::vector<const engine::store::Column*> candidates;
  // Only None yields true. A column list yields false but adds no candidates yet, because checking
  // its names can fail and this visit returns just a bool, with no room for an error.
  const bool none = std::visit(
      Overloaded{
          [&](const sql::ddl::AutoIndexSpec::All&) {
            for (const auto& field : fields) candidates.push_back(&field);
            return false;
          },
          [](const sql::ddl::AutoIndexSpec::None&) { return true; },
          [](const sql::ddl::AutoIndexSpec::Columns&) { return false; },
      },
      table.auto_index.value);
  if (none) return {};
  if (const auto* list = std::get_if<sql::ddl::AutoIndexSpec::Columns>(&table.auto_index.value)) {
    for (const auto& name : list->columns) {
      const auto* field = field_named(fields, name);
      if (!field) {
        return std::unexpected(LangError::unsupported(fmt::format(
            "WITH (index: [{}]): `{}` is not a column of `{}`; the key names the columns of this same statement, "
            "and nothing else (docs/lang/INDEX_CONTRACT.md)",
            name, name, display)));
      }
      if (!default_family(name, field->kind)) {
        const auto* def = column_def(table, name);
        return std::unexpected(LangError::unsupported(fmt::format(
            "WITH (index: [{}]): `{}` is declared {} and there is no family this engine gives it without being "
            "asked -- a VECTOR column is the one genuine trade (`exact` against `quantized`) and a JSONB column has "
            "no family at all. Declare the vector index you want; see docs/lang/INDEX_CONTRACT.md",
            name, name, def ? def->column_type.declared_type : field->kind.display())));
      }
      candidates.push_back(field);
    }
  }

  const std::vector<std::string> held = LANG_TRY(existing_index_names(db));
  std::vector<std::string> items;
  for (const auto* field : candidates) {
    auto family = default_family(field->name, field->kind);
    // Can only happen with All, as listed columns were checked above.
    if (!family) continue;
    std::string name = automatic_index_name(table.name, field->name, family->word);
    // Covers a btree that a WITH pair already requested, and a column listed twice: `index: [a,
    // a]` adds t_a_btree once.
    if (planned(requests, name)) continue;
    if (contains(held, name)) {
      notices.push_back(fmt::format(
          "automatic index on `{}`: the generated name `{}` is already an index in this database, so it was NOT "
          "created and a predicate over `{}` is refused naming the column; write the index by hand with a name of "
          "your own",
          field->name, name, field->name));
      // A held name costs only this one index; planning goes on with the other columns.
      continue;
    }
    const auto* def = column_def(table, field->name);
    items.push_back(fmt::format("`{}` ({}) over `{}` {}", name, family->word, field->name,
                                def ? def->column_type.declared_type : field->kind.display()));
    requests.push_back({std::move(name), std::move(family->spec)});
  }
  // Counts the requests of the WITH pairs too, not just the automatic ones. A total of 64 passes
  // and 65 is refused.
  if (requests.size() > kMaxIndexes) {
    return std::unexpected(LangError::unsupported(fmt::format(
        "CREATE TABLE {}: the automatic indexes of docs/lang/INDEX_CONTRACT.md would be {} and a collection holds at "
        "most {} indexes. Name the columns you filter on -- `WITH (index: [a, b, ...])` -- or turn them off with "
        "`WITH (index: none)`",
        display, requests.size(), kMaxIndexes)));
  }
  if (!items.empty()) {
    notices.push_back(fmt::format(
        "CREATE TABLE {}: {} automatic index(es) -- {} -- created with the collection and maintained on every write "
        "(docs/lang/INDEX_CONTRACT.md). `WITH (index: none)` creates none; `WITH (index: [column, ...])` creates only "
        "those",
        display, items.size(), fmt::join(items, ", ")));
  }
  return {};
}

// Collects the columns marked UNIQUE and the one-column table constraints, then sees that each has
// a unique scalar index requested. It has to run after the other passes, because it looks for
// their btrees in `requests`.
LangResult<void> plan_unique(const sql::ddl::CreateTable& table, std::span<const engine::store::Column> fields,
                             std::vector<IndexRequest>& requests) {
  std::vector<std::string> columns;
  for (const auto& def : table.columns) {
    if (def.unique) columns.push_back(def.name);
  }
  for (const auto& constraint : table.unique) {
    if (constraint.size() != 1) {
      return std::unexpected(LangError::unsupported(fmt::format(
          "UNIQUE ({}): a unique constraint here covers one column, the column a unique index is over",
          fmt::join(constraint, ", "))));
    }
    columns.push_back(constraint.front());
  }
  for (const auto& column : columns) {
    const auto* field = field_named(fields, column);
    if (!field) {
      return std::unexpected(LangError::sql(
          fmt::format("UNIQUE ({}): `{}` is not a column of `{}`", column, column, display_relation_name(table.name)),
          "42703"));
    }
    if (!scalar_kind(field->kind)) {
      return std::unexpected(LangError::unsupported(fmt::format(
          "UNIQUE on `{}`: a unique index is a scalar btree, and `{}` is {}", column, column, field->kind.display())));
    }
    auto btree = std::ranges::find_if(requests, [&](const IndexRequest& request) {
      const auto* scalar = std::get_if<IndexSpec::Scalar>(&request.spec.value);
      return scalar && scalar->field == column;
    });
    if (btree != requests.end()) {
      // Raises the planned btree to unique and keeps its name, so with automatic indexes on, `a
      // INT UNIQUE` in table t gets one index, t_a_btree, instead of two. A column named unique
      // twice comes back here and the flag is just set again.
      std::get<IndexSpec::Scalar>(btree->spec.value).unique = true;
      continue;
    }
    // Reached when no btree over the column was planned, for example under `index: none`.
    requests.push_back({unique_constraint_name(table.name, column), IndexSpec{IndexSpec::Scalar{column, true}}});
  }
  return {};
}

}  // namespace

// Tells whether a btree can hold the column; the WITH keys, the automatic indexes and the UNIQUE
// checks here and in compile_add_unique all rest on it.
bool scalar_kind(Kind kind) {
  return kind == Kind::Text || kind == Kind::Int || kind == Kind::Real || kind == Kind::Bool;
}

// Looks the key up by its exact spelling and lets that entry's function decide on the Kind. An
// unknown key and an unfitting Kind are separate errors, both ending with the list of keys.
LangResult<WithKeyChoice> with_key_index(std::string_view key, std::string_view column, Kind kind) {
  const auto* entry = std::ranges::find(kWithKeyTable, key, &WithKey::key);
  if (entry == std::end(kWithKeyTable)) {
    return std::unexpected(LangError::unsupported(
        fmt::format("WITH ({}: [{}]): `{}` is not an index key. {}", key, column, key, kWithKeys)));
  }
  auto spec = entry->spec(column, kind);
  if (!spec) {
    return std::unexpected(LangError::unsupported(fmt::format(
        "WITH ({}: [{}]): `{}` is a `{}` index and a `{}` indexes {}; `{}` is declared {}. {}", key, column, key,
        entry->word, entry->word, family_domain(entry->word), column, kind.display(), kWithKeys)));
  }
  // The `spatial` text depends on the Kind, so it is built apart from the table. The others are
  // format strings picked at run time, hence fmt::runtime, and may hold one placeholder, the
  // column.
  std::string notice = entry->key == "spatial" ? spatial_notice(column, kind)
                                               : fmt::format(fmt::runtime(entry->notice), column);
  return WithKeyChoice{{std::move(*spec), entry->word}, std::move(notice)};
}

// nullopt means the column gets no index unless the user asks for one, as with VECTOR and JSONB. A
// TEXT column gets a btree here; its gin has to be asked for.
std::optional<FamilyChoice> default_family(std::string_view column, Kind kind) {
  if (scalar_kind(kind)) return FamilyChoice{IndexSpec{IndexSpec::Scalar{std::string(column), false}}, "btree"};
  if (kind == Kind::Point) return FamilyChoice{IndexSpec{IndexSpec::SpatialPoint{std::string(column)}}, "gist"};
  if (kind == Kind::Geo) return FamilyChoice{IndexSpec{IndexSpec::SpatialGeometry{std::string(column)}}, "gist"};
  return std::nullopt;
}

// Gathers names across the schemas, unlike require_free_index_name, which looks at one, so a
// generated name is tested against the entire database.
LangResult<std::vector<std::string>> existing_index_names(engine::database::Database& db) {
  std::vector<std::string> names;
  for (const auto& listed : LANG_TRY(live_collections(db))) {
    for (auto& index : LANG_TRY(from_engine(db.live_collection_indexes(listed.collection)))) {
      names.push_back(std::move(index.name));
    }
  }
  return names;
}

// Different columns can meet in one name: flat table name a_b with column c and flat name a with
// column b_c both give a_b_c_btree, which is why the planning passes test the result against the
// held names.
std::string automatic_index_name(std::string_view stored_table, std::string_view column, std::string_view word) {
  return fmt::format("{}_{}_{}", relation_flat_name(stored_table), column, word);
}

// The order is fixed. Pairs come first so that plan_automatic can skip what they cover, and
// plan_unique comes last to find the btrees of both. Nothing is created here; after an error,
// notices already pushed remain in the vector.
LangResult<std::vector<IndexRequest>> plan_table_indexes(engine::database::Database& db,
                                                         std::vector<std::string>& notices,
                                                         const sql::ddl::CreateTable& table,
                                                         std::span<const engine::store::Column> fields) {
  std::vector<IndexRequest> requests;
  LANG_TRY_VOID(plan_with_pairs(db, notices, table, fields, requests));
  LANG_TRY_VOID(plan_automatic(db, notices, table, fields, requests));
  LANG_TRY_VOID(plan_unique(table, fields, requests));
  return requests;
}

}  // namespace dravino::lang::compile
