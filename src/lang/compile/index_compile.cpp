/*
 * Compiles CREATE INDEX, ADD UNIQUE and DROP INDEX into write statements; the change itself is
 * left to the statement returned. A create resolves the table to a collection id, looks up the
 * column's Kind, checks the key against it, settles a name and then tests that name against the
 * table's schema. CREATE INDEX first looks for an equivalent index and answers with a notice if
 * there is one. A drop works the other way, from a bare name to the index id. Advice on a new
 * index is appended to ctx.notices along the way.
 */
#include <fmt/format.h>

#include <algorithm>

#include "core/engine/database/database.h"
#include "lang/compile/column_lookup.h"
#include "lang/compile/ddl_compile.h"
#include "lang/compile/index_plan.h"
#include "lang/compile/relations.h"
#include "lang/names.h"
#include "lang/overloaded.h"
#include "lang/try.h"

namespace dravino::lang::compile {

namespace {

using engine::catalog::IndexExpression;
using engine::catalog::IndexFamily;
using engine::database::IndexSpec;
using engine::store::Kind;
namespace ddl = sql::ddl;

constexpr std::string_view kPublic = "public";

// A CREATE INDEX key in the engine's terms, with what the name and the
// equivalence test need of it.
struct IndexKey {
  IndexSpec spec;
  IndexShape shape;
  std::string name_part;  // the column part of a generated name
  // The family word that ends a generated name, such as btree in t_a_btree. index_key sets it from
  // string literals, so the view stays valid when the key is moved.
  std::string_view word;
};

LangError kind_refusal(std::string text) { return LangError::unsupported(std::move(text)); }

// The key's family checked against the column's Kind.
LangResult<IndexKey> index_key(const ddl::IndexSpec& key, Kind kind, bool unique) {
  using S = ddl::IndexSpec;
  // Keys over a bare column share this form: no expression in the shape, and the column's own name
  // as the name part. Lower and JsonMember build their IndexKey by hand because they differ in
  // both.
  auto plain = [](IndexSpec spec, IndexFamily family, const std::string& column,
                  std::string_view word) -> LangResult<IndexKey> {
    return IndexKey{std::move(spec), {family, column, std::nullopt}, column, word};
  };
  return std::visit(
      Overloaded{
          [&](const S::Column& k) -> LangResult<IndexKey> {
            if (unique && !scalar_kind(kind)) {
              return std::unexpected(kind_refusal(fmt::format(
                  "UNIQUE on `{}`: a unique index is a scalar btree, and `{}` is {}", k.column, k.column,
                  kind.display())));
            }
            return plain(IndexSpec{IndexSpec::Scalar{k.column, unique}}, IndexFamily::Scalar, k.column, "btree");
          },
          [&](const S::Lower& k) -> LangResult<IndexKey> {
            if (kind != Kind::Text) {
              return std::unexpected(kind_refusal(fmt::format(
                  "lower({}): the expression QL_CONTRACT §4.1 names folds a TEXT column", k.column)));
            }
            // The expression is kept in the shape beside the column, and the name part gains a
            // prefix, so lower(a) on table t is named t_lower_a_btree while the plain index is
            // t_a_btree.
            return IndexKey{IndexSpec{IndexSpec::Lower{k.column}},
                            {IndexFamily::Scalar, k.column, IndexExpression::lower()},
                            fmt::format("lower_{}", k.column),
                            "btree"};
          },
          [&](const S::JsonMember& k) -> LangResult<IndexKey> {
            if (kind != Kind::Json) {
              return std::unexpected(kind_refusal(fmt::format(
                  "({}->>'{}'): `->>` extracts from a JSONB column, and `{}` is not one", k.column, k.member,
                  k.column)));
            }
            // For data->>'kind' on table t the name part is data_kind, which gives
            // t_data_kind_btree.
            return IndexKey{IndexSpec{IndexSpec::JsonMember{k.column, k.member}},
                            {IndexFamily::Scalar, k.column, IndexExpression::json_member(k.member)},
                            fmt::format("{}_{}", k.column, k.member),
                            "btree"};
          },
          [&](const S::Gin& k) -> LangResult<IndexKey> {
            if (kind != Kind::Text) {
              return std::unexpected(kind_refusal(fmt::format(
                  "gin(to_tsvector('simple', {})): a text index spans one declared TEXT field (virodu50d deviation "
                  "1)",
                  k.column)));
            }
            return plain(IndexSpec{IndexSpec::Text{k.column}}, IndexFamily::Text, k.column, "gin");
          },
          [&](const S::Gist& k) -> LangResult<IndexKey> {
            // Both spatial families share the word gist, so the column's Kind, not the statement,
            // picks between them.
            if (kind == Kind::Point) {
              return plain(IndexSpec{IndexSpec::SpatialPoint{k.column}}, IndexFamily::SpatialPoint, k.column, "gist");
            }
            if (kind == Kind::Geo) {
              return plain(IndexSpec{IndexSpec::SpatialGeometry{k.column}}, IndexFamily::SpatialGeometry, k.column,
                           "gist");
            }
            return std::unexpected(kind_refusal(fmt::format(
                "gist({}): `{}` is {}; the spatial families index a Point or a Geo column", k.column, k.column,
                kind.display())));
          },
          [&](const S::Exact& k) -> LangResult<IndexKey> {
            if (!kind.is_vector()) {
              return std::unexpected(
                  kind_refusal(fmt::format("exact({}): the exact family indexes a VECTOR column", k.column)));
            }
            return plain(IndexSpec{IndexSpec::ExactVector{k.column}}, IndexFamily::ExactVector, k.column, "exact");
          },
          [&](const S::Quantized& k) -> LangResult<IndexKey> {
            if (!kind.is_vector()) {
              return std::unexpected(
                  kind_refusal(fmt::format("quantized({}): the quantized family indexes a VECTOR column", k.column)));
            }
            return plain(IndexSpec{IndexSpec::QuantizedVector{k.column}}, IndexFamily::QuantizedVector, k.column,
                         "quantized");
          },
          [&](const S::Vamana& k) -> LangResult<IndexKey> {
            if (!kind.is_vector()) {
              return std::unexpected(
                  kind_refusal(fmt::format("vamana({}): the vamana family indexes a VECTOR column", k.column)));
            }
            return plain(IndexSpec{IndexSpec::Vamana{k.column}}, IndexFamily::VamanaGraph, k.column, "vamana");
          },
      },
      key.value);
}

// Works whatever the family because each alternative of the variant has a `column` member; an
// alternative without one would not compile here. The reference points into `key` and must not
// outlive it.
const std::string& key_column(const ddl::IndexSpec& key) {
  return std::visit([](const auto& k) -> const std::string& { return k.column; }, key.value);
}

// Tells the user what to expect of the chosen family. Alternatives without a lambda of their own
// fall to the empty generic one at the end, so a new key type compiles here and stays without a
// notice until one is written.
void key_notices(std::vector<std::string>& notices, const ddl::IndexSpec& key) {
  using S = ddl::IndexSpec;
  std::visit(Overloaded{
                 [&](const S::Lower& k) {
                   notices.push_back(fmt::format(
                       "an expression index over lower({0}) stores the FOLDED value: `{0} = 'X'` still needs the "
                       "plain index over `{0}`, and `lower({0}) = 'x'` needs this one",
                       k.column));
                 },
                 [&](const S::JsonMember& k) {
                   notices.push_back(fmt::format(
                       "an expression index over {}->>'{}' stores the TEXT at that member: a member that is absent, "
                       "JSON null, an object or an array stores the NULL key and no equality can name it "
                       "(docs/lang/INDEX_CONTRACT.md)",
                       k.column, k.member));
                 },
                 [&](const S::Quantized& k) {
                   if (!k.method) return;
                   notices.push_back(fmt::format(
                       "USING {} is an alias of `quantized` and builds no new family (QL_CONTRACT §5 deviation 6): a "
                       "symmetric int8 companion index with an f32 rerank, not a graph",
                       ascii_lower(*k.method)));
                 },
                 [&](const S::Vamana& k) {
                   if (k.method) {
                     notices.push_back(fmt::format(
                         "USING {} builds the `vamana` family: the Vamana/DiskANN graph over quantized codes, with an "
                         "f32 rerank",
                         ascii_lower(*k.method)));
                   }
                   // Pushed with or without a USING word, so a vamana key written with one yields
                   // two notices.
                   notices.push_back(
                       "a vamana index is maintained live on every write and is NOT READY until its build finishes; "
                       "while it is building a vector order over this column is refused rather than answered from a "
                       "partial graph (INDEX_CONTRACT)");
                 },
                 [](const auto&) {},
             },
             key.value);
}

LangError edge_table_refusal(std::string_view display) {
  return LangError::unsupported(fmt::format(
      "CREATE INDEX on `{}`: `{}` is an edge table, and there is no index over edge properties yet; its edges are "
      "read from an end (docs/core/EDGE_TABLES.md §5.1)",
      display, display));
}

// Every live collection of `schema` with its index registry, in the order of
// the name keyspace.
struct SchemaTable {
  std::string display;
  uint32_t collection = 0;
  std::vector<engine::catalog::IndexDescriptor> indexes;
};
// Reads the index registry only for collections whose schema matches, ignoring ASCII case, and
// stops at the first catalog error. A schema without a match gives an empty list, not an error.
// `listed.name` is moved into the display name, so it must not be read after that.
LangResult<std::vector<SchemaTable>> schema_tables(engine::database::Database& db, std::string_view schema) {
  std::vector<SchemaTable> tables;
  for (auto& listed : LANG_TRY(live_collections(db))) {
    if (!eq_ignore_ascii_case(listed.schema, schema)) continue;
    auto indexes = LANG_TRY(from_engine(db.live_collection_indexes(listed.collection)));
    tables.push_back({display_relation_name(qualify_name(listed.schema, std::move(listed.name))), listed.collection,
                      std::move(indexes)});
  }
  return tables;
}

// Index names are one namespace per schema, as PostgreSQL keeps them, though
// the engine keeps them per collection: DROP INDEX names no table.
LangResult<void> require_free_index_name(engine::database::Database& db, std::string_view table,
                                         std::string_view name) {
  // Only the schema half of the table name matters: an index i on table t blocks the name i on
  // table u of the same schema, but not in another schema.
  const auto [schema, bare] = split_qualified_name(table);
  for (const auto& held : LANG_TRY(schema_tables(db, schema))) {
    // Index names are compared exactly, case included, unlike the schema names in schema_tables.
    if (std::ranges::find(held.indexes, name, &engine::catalog::IndexDescriptor::name) != held.indexes.end()) {
      return std::unexpected(
          LangError::sql(fmt::format("index `{}` already exists in schema `{}`", name, schema), "42P07"));
    }
  }
  return {};
}

// The collection of a table an index is declared on; edge tables refused.
LangResult<uint32_t> index_target(engine::database::Database& db, std::string_view table) {
  const uint32_t collection = LANG_TRY(resolve_collection(db, table));
  const auto descriptor = LANG_TRY(from_engine(db.live_collection(collection)));
  if (descriptor.edge_table) return std::unexpected(edge_table_refusal(display_relation_name(table)));
  return collection;
}

}  // namespace

// The order of steps matters: the column's Kind needs the collection id, and index_key needs the
// Kind. The key's notices go out once the key is accepted, so a refused key leaves none, while a
// request met by an existing index still reports them.
LangResult<WriteStatement> compile_create_index(CompileCtx& ctx, const ddl::CreateIndex& index) {
  const std::string display = display_relation_name(index.table);
  const uint32_t collection = LANG_TRY(index_target(ctx.database, index.table));
  const Kind kind = LANG_TRY(find_column(ctx.database, collection, key_column(index.key)));
  IndexKey key = LANG_TRY(index_key(index.key, kind, index.unique));
  key_notices(ctx.notices, index.key);

  std::string name;
  // A written name is taken as it stands. Otherwise an index over column a of table t becomes
  // t_a_key if unique and, for a plain btree, t_a_btree.
  if (index.name) {
    name = *index.name;
  } else {
    // A unique btree is named as ADD UNIQUE names it, so it never takes the
    // name of the column's automatic btree.
    name = index.unique ? fmt::format("{}_{}_key", bare_relation_name(index.table), key.name_part)
                        : fmt::format("{}_{}_{}", bare_relation_name(index.table), key.name_part, key.word);
    ctx.notices.push_back(fmt::format(
        "CREATE INDEX ON {}: no name was given, so the index is named `{}` (<table>_<column>_<family>, the rule the "
        "automatic indexes follow)",
        display, name));
  }

  // A unique request is answered only by a unique index.
  auto current = LANG_TRY(from_engine(ctx.database.live_collection_indexes(collection)));
  // A plain request keeps the whole list, so unique indexes stay candidates for it. For a unique
  // request the column's plain btree is dropped from the list here, which lets a second, unique
  // index be created beside it.
  if (index.unique) std::erase_if(current, [](const auto& held) { return !held.unique; });
  auto existing = find_equivalent_index(std::move(current), key.shape);
  // Tested before the name is checked, so repeating a request succeeds with a notice even if the
  // name it gives is taken.
  if (existing) {
    return WriteStatement{WriteStatement::Notice{fmt::format(
        "CREATE INDEX {} ON {}: `{}` already indexes `{}` in the same family, so nothing was created and `{}` is not "
        "a name this database holds. Every eligible column is indexed when the table is created "
        "(docs/lang/INDEX_CONTRACT.md); `SHOW INDEXES ON {}` says what is there",
        name, display, existing->name, key.shape.field, name, display)}};
  }
  // Reached only when an index is really to be created; running it earlier would turn such a
  // repeat into a 42P07 error.
  LANG_TRY_VOID(require_free_index_name(ctx.database, index.table, name));
  return WriteStatement{WriteStatement::CreateIndex{{std::move(name), std::move(key.spec)}, collection}};
}

// Lowers a unique constraint to a unique scalar index on the table's collection. There is no
// search for an equivalent index as in compile_create_index: only the name is tested, so a second
// unnamed constraint on column a of table t meets the existing t_a_key and fails.
LangResult<WriteStatement> compile_add_unique(CompileCtx& ctx, const front::Statement::AddUnique& add) {
  const uint32_t collection = LANG_TRY(resolve_collection(ctx.database, add.table));
  const auto descriptor = LANG_TRY(from_engine(ctx.database.live_collection(collection)));
  if (descriptor.edge_table) {
    return std::unexpected(LangError::unsupported(fmt::format(
        "UNIQUE on edge table `{}`: an edge table's uniqueness is its PRIMARY KEY (docs/core/EDGE_TABLES.md §3)",
        display_relation_name(add.table))));
  }
  // Guards the front() call below as well, since an empty list also fails this test.
  if (add.columns.size() != 1) {
    return std::unexpected(LangError::unsupported(
        fmt::format("UNIQUE ({}): a unique constraint here covers one column, the column a unique index is over",
                    fmt::join(add.columns, ", "))));
  }
  const std::string& column = add.columns.front();
  const Kind kind = LANG_TRY(find_column(ctx.database, collection, column));
  if (!scalar_kind(kind)) {
    return std::unexpected(LangError::unsupported(fmt::format(
        "UNIQUE on `{}`: a unique index is a scalar btree, and `{}` is {}", column, column, kind.display())));
  }
  std::string name = add.constraint ? *add.constraint : fmt::format("{}_{}_key", bare_relation_name(add.table), column);
  LANG_TRY_VOID(require_free_index_name(ctx.database, add.table, name));
  return WriteStatement{
      WriteStatement::CreateIndex{{std::move(name), IndexSpec{IndexSpec::Scalar{column, true}}}, collection}};
}

// Looks through the tables of one schema, public by default, since the statement gives no table,
// and then acts on the number of matches: none is an error or, with IF EXISTS, a notice; one is
// dropped by its id; more than one is refused.
LangResult<WriteStatement> compile_drop_index(CompileCtx& ctx, const front::Statement::DropIndex& drop) {
  const std::string_view schema = drop.schema ? std::string_view(*drop.schema) : kPublic;
  const std::string written = drop.schema ? fmt::format("{}.{}", *drop.schema, drop.index) : drop.index;
  std::vector<std::pair<std::string, uint64_t>> found;  // table display, index id
  for (const auto& table : LANG_TRY(schema_tables(ctx.database, schema))) {
    for (const auto& index : table.indexes) {
      // The scan does not stop at the first match, because a second one has to be detected: the
      // engine keeps names per collection, so two tables can hold the same one.
      if (index.name == drop.index) found.emplace_back(table.display, index.id);
    }
  }
  if (found.empty()) {
    if (drop.if_exists) {
      return WriteStatement{WriteStatement::Notice{fmt::format("DROP INDEX IF EXISTS {}: no such index", written)}};
    }
    return std::unexpected(LangError::engine(fmt::format("no index named `{}`", written)));
  }
  if (found.size() > 1) {
    return std::unexpected(LangError::engine(fmt::format(
        "DROP INDEX {}: `{}` and `{}` each hold an index of that name, and DROP INDEX names no table, so it will not "
        "choose; drop or rename the column of the one you mean",
        written, found[0].first, found[1].first)));
  }
  // Exactly one match is left here, and its id tells the engine which index is meant.
  return WriteStatement{WriteStatement::DropIndex{drop.index, found.front().second}};
}

}  // namespace dravino::lang::compile
