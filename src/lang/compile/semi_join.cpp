#include "lang/compile/semi_join.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/engine/catalog/graph_records.h"
#include "core/engine/catalog/typed_collection_header.h"
#include "core/engine/database/database.h"
#include "core/engine/query/plan/drive_query_page.h"
#include "core/engine/query/plan/plan_query.h"
#include "core/engine/query/typed_query.h"
#include "core/json/json_value.h"
#include "lang/compile/column_lookup.h"
#include "lang/compile/relations.h"
#include "lang/try.h"

namespace dravino::lang::compile {

namespace {

using engine::store::EntityId;

// The inner rows one page carries.
constexpr uint64_t kSemiJoinPageRows = 1024;

bool ascii_iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

template <typename T>
LangResult<T> engine_result(engine::Result<T> r) {
  if (!r) return std::unexpected(LangError::from_engine(std::move(r.error())));
  return std::move(*r);
}

// The edge type of that name, none when the name cannot be one: the graph
// was never written, or the name's length is outside what an edge type's
// can be. Any other failure of the lookup is a failure of the statement, so
// a damaged dictionary is not hidden behind a table's rows.
LangResult<std::optional<engine::catalog::EdgeTypeId>> edge_type_named(engine::database::Database& db,
                                                                      std::string_view name) {
  if (!db.has_feature(engine::catalog::FEATURE_GRAPH)) return std::nullopt;
  if (name.empty() || name.size() > engine::catalog::MAX_GRAPH_NAME_BYTES) return std::nullopt;
  return engine_result(db.edge_type_id(name));
}

LangResult<std::vector<EntityId>> edge_ends(CompileCtx& ctx, uint32_t outer, engine::catalog::EdgeTypeId edge_type,
                                            std::string_view table, std::string_view column) {
  const bool destination = ascii_iequals(column, "destination");
  if (!destination && !ascii_iequals(column, "source")) {
    return std::unexpected(LangError::unsupported(
        fmt::format("a semi-join on `{}.{}`: an edge type's columns are `source` and `destination`, which are the "
                    "two ends the edge keyspace is filed by",
                    table, column)));
  }
  if (LANG_TRY(engine_result(ctx.database.endpoint_sets_enabled()))) {
    ctx.notices.push_back(
        fmt::format("semi-join over `{}.{}`: endpoint set -- one posting per distinct entity in one range", table, column));
  } else {
    ctx.notices.push_back(fmt::format(
        "semi-join over `{}.{}`: edge walk -- this file carries no endpoint sets, so the walk seeks past each matched "
        "entity's edges (Database::backfill_endpoint_sets builds them once)",
        table, column));
  }
  return engine_result(
      ctx.database.endpoint_entities(outer, edge_type, destination ? 1 : 0, ctx.budget, ctx.interruption));
}

// Ascending, no two alike.
void compact_ids(std::vector<EntityId>& ids) {
  std::ranges::sort(ids, [](const EntityId& a, const EntityId& b) { return a.sequence < b.sequence; });
  ids.erase(std::ranges::unique(ids).begin(), ids.end());
}

template <typename T>
LangResult<T> query_result(engine::run::QueryResult<T> r) {
  if (!r) return std::unexpected(LangError::from_query(std::move(r.error())));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

std::string_view json_kind_phrase(const JsonValue& value) {
  if (value.is_boolean()) return "a boolean";
  if (value.is_number()) return "a number";
  if (value.is_array()) return "an array";
  return "an object";
}

// The inner table read as a planned query projecting the one column, page
// by page under one meter of the statement's budget; each row's value is
// looked up as an external key of the outer collection. `_key` is no
// projectable field, so for it the page projects nothing and each row's
// stored key is read (one more primary read, charged as one).
LangResult<std::vector<EntityId>> table_keys(CompileCtx& ctx, uint32_t outer, std::string_view table,
                                             std::string_view column, size_t max_ids) {
  auto& db = ctx.database;
  const uint32_t inner = LANG_TRY(resolve_collection(db, table));
  const bool key_column = column == "_key";
  if (!key_column) LANG_TRY_VOID(find_column(db, inner, column));
  const std::string shown = display_relation_name(table);

  engine::query::TypedQuery query;
  query.collection = inner;
  query.projection = key_column ? std::vector<std::string>{} : std::vector<std::string>{std::string(column)};
  auto planned = LANG_TRY(query_result(engine::query::plan::plan_query(db, query)));

  engine::run::BudgetMeter meter(ctx.budget, ctx.interruption);
  // The row's value of `column`: none when it names no row (null, missing).
  auto key_of = [&](const engine::query::rank::OutputRow& row) -> LangResult<std::optional<JsonValue>> {
    if (key_column) {
      LANG_TRY_VOID(query_result(meter.charge(engine::store::BudgetResource::PrimaryReads, 1)));
      auto stored = LANG_TRY(engine_result(db.get_entity_row(row.entity)));
      if (!stored) return std::nullopt;
      auto key = stored->find("__zq_key");
      if (key == stored->end()) return std::nullopt;
      return *key;
    }
    const auto* json = std::get_if<JsonValue>(&row.fields.at(0).value);
    if (!json || json->is_null()) return std::nullopt;
    return *json;
  };

  std::vector<EntityId> ids;
  for (bool done = false; !done;) {
    auto page = LANG_TRY(query_result(engine::query::plan::drive_query_page(kSemiJoinPageRows, planned, meter)));
    for (const auto& row : page.rows) {
      auto value = LANG_TRY(key_of(row));
      if (!value) continue;
      if (!value->is_string()) {
        return std::unexpected(LangError::unsupported(fmt::format(
            "a semi-join over `{}` projects `{}`, which holds {}: an outer row is named by its external key, "
            "which is text, so there is no id this column could name",
            shown, column, json_kind_phrase(*value))));
      }
      auto entity =
          LANG_TRY(engine_result(db.external_key_lookup(outer, value->get_ref<const std::string&>(), false, false)));
      if (entity) ids.push_back(entity->id);
    }
    // Many rows may name one outer row, so the bound is on the distinct
    // ids: the list is compacted once it holds twice the bound (each
    // compaction is paid for by as many new ids) and when the read ends.
    if (page.done || ids.size() > 2 * max_ids) {
      compact_ids(ids);
      if (ids.size() > max_ids) {
        return std::unexpected(LangError::engine(fmt::format(
            "a semi-join over `{}` named more than {} outer rows: the set is held in memory and is bounded, not "
            "spilled",
            shown, max_ids)));
      }
    }
    done = page.done;
  }
  return ids;
}

}  // namespace

LangResult<std::vector<EntityId>> compile_comparison(CompileCtx& ctx, uint32_t outer, std::string_view table,
                                                     std::string_view column, size_t max_ids) {
  ctx.add_fold_note(fmt::format(
      "a semi-join over `{}.{}` builds its membership set while the statement compiles (QL_CONTRACT §3)",
      display_relation_name(table), column));
  if (auto edge_type = LANG_TRY(edge_type_named(ctx.database, table))) {
    return edge_ends(ctx, outer, *edge_type, display_relation_name(table), column);
  }
  return table_keys(ctx, outer, table, column, max_ids);
}

}  // namespace dravino::lang::compile
