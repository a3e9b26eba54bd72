#include "lang/lower/row_projection.h"

#include <cmath>

#include "core/engine/database/database.h"
#include "core/kernel/fault.h"
#include "lang/compile/row_eval.h"
#include "lang/overloaded.h"
#include "lang/value/row_value_convert.h"

namespace dravino::lang::lower {

namespace {

using compile::OutputValue;
using engine::query::rank::OutputRow;
using value::RowValue;

// The external key of the entity's stored row; none when the row is gone.
LangResult<std::optional<std::string>> stored_key(engine::database::Database& db, engine::store::EntityId entity) {
  auto row = db.get_entity_row(entity);
  if (!row) return std::unexpected(LangError::from_engine(std::move(row.error())));
  if (!*row) return std::nullopt;
  auto key = (*row)->find("__zq_key");
  if (key == (*row)->end() || !key->is_string()) return std::string();
  return key->get<std::string>();
}

// The row's ranking value as its select list answers it. The engine ranks
// `<->` by the squared distance, which orders the rows as the distance
// does; the row answers the distance itself.
RowValue order_value(const compile::CompiledSelect& select, const OutputRow::RowRank& rank) {
  const auto* vector = select.order.as<compile::SelectOrder::Vector>();
  const auto* distance = std::get_if<OutputRow::Distance>(&rank);
  if (vector && distance && vector->metric == compile::VectorMetric::L2) {
    return RowValue::floating(std::sqrt(distance->value));
  }
  return rank_row_value(rank);
}

}  // namespace

RowValue rank_row_value(const OutputRow::RowRank& value) {
  return std::visit(
      Overloaded{
          [](const OutputRow::Entity&) { return RowValue::null(); },
          [](const OutputRow::Driver&) { return RowValue::null(); },
          [](const OutputRow::Unscored&) { return RowValue::null(); },
          [](const OutputRow::Distance& d) { return RowValue::floating(d.value); },
          [](const OutputRow::Bm25& b) { return RowValue::floating(b.value); },
          [](const OutputRow::Score& s) { return RowValue::floating(s.value); },
          [](const OutputRow::Edge& e) { return e.value ? RowValue::floating(*e.value) : RowValue::null(); },
          [](const engine::query::rank::ScalarOrderValue& s) {
            return std::visit(Overloaded{
                                  [](const engine::query::rank::ScalarOrderValue::Null&) { return RowValue::null(); },
                                  [](bool b) { return RowValue::boolean(b); },
                                  [](int64_t i) { return RowValue::integer(i); },
                                  [](double d) { return RowValue::floating(d); },
                                  [](const std::string& t) { return RowValue::text(t); },
                              },
                              s.value);
          },
      },
      value);
}

LangResult<ProjectedRow> project_row(const compile::CompiledSelect& select, engine::database::Database& db,
                                     const OutputRow& row) {
  std::optional<std::string> key;
  const bool wants_key =
      std::ranges::any_of(select.outputs, [](const OutputValue& o) { return o.kind == OutputValue::Kind::Key; });
  if (wants_key) {
    auto read = stored_key(db, row.entity);
    if (!read) return std::unexpected(std::move(read.error()));
    key = std::move(*read);
  }
  std::vector<RowValue> fields;
  fields.reserve(row.fields.size());
  for (const engine::query::ProjectedField& field : row.fields) {
    fields.push_back(std::visit(Overloaded{
                                    [](const JsonValue& json) { return value::row_value_of_json(json); },
                                    [](const engine::store::MissingField&) { return RowValue::missing(); },
                                    [](const engine::store::NullField&) { return RowValue::null(); },
                                },
                                field.value));
  }
  ProjectedRow out;
  out.entity = row.entity;
  out.values.reserve(select.outputs.size());
  for (const OutputValue& output : select.outputs) {
    switch (output.kind) {
      case OutputValue::Kind::Id: out.values.push_back(RowValue::id(row.entity)); break;
      case OutputValue::Kind::Column:
        out.values.push_back(output.index < fields.size() ? fields[output.index] : RowValue::missing());
        break;
      case OutputValue::Kind::Key: out.values.push_back(key ? RowValue::text(*key) : RowValue::missing()); break;
      case OutputValue::Kind::RankValue: out.values.push_back(order_value(select, row.rank)); break;
      case OutputValue::Kind::Function: {
        kernel::check(output.index < select.functions.size(), "a computed output names a compiled function");
        auto value = compile::eval_row_expr(select.functions[output.index], fields);
        if (!value) return std::unexpected(std::move(value.error()));
        out.values.push_back(std::move(*value));
        break;
      }
    }
  }
  return out;
}

}  // namespace dravino::lang::lower
