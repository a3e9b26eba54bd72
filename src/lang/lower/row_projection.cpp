/*
 * Turns the rows of a SELECT into output values by two routes that must give the same answers. The
 * general one takes fields as JSON, may read the stored row for its key and evaluates computed
 * columns; the scalar one converts values already read as scalars and needs no database. The
 * predicate over the select and its prepared query decides whether the scalar route applies and
 * has to be asked first, because that route faults on a computed column. Ranking values get their
 * own conversion, with an extra step for L2 distances.
 */
#include "lang/lower/row_projection.h"

#include <algorithm>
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
  // Three outcomes are kept apart: a failed read is an error, a vanished row is none, and a row
  // whose key member is absent or not a text is an empty string. project_row shows the second as
  // Missing and the third as an empty text.
  if (!*row) return std::nullopt;
  auto key = (*row)->find("__zq_key");
  if (key == (*row)->end() || !key->is_string()) return std::string();
  return key->get<std::string>();
}

// A projected field's value as a row value.
RowValue field_value(engine::query::OutputValue value) {
  return std::visit(Overloaded{
                        [](JsonValue&& json) { return value::row_value_of_json(std::move(json)); },
                        [](engine::store::MissingField&&) { return RowValue::missing(); },
                        [](engine::store::NullField&&) { return RowValue::null(); },
                    },
                    std::move(value));
}

// Whether an output after `at` reads what it reads: the same field, or the
// key.
bool read_later(std::span<const OutputValue> outputs, size_t at) {
  // The index is not compared for a key, as a row has just one. For outputs a, b, a the first is
  // read again later and must be copied, while the third is the last reader and may be moved from.
  return std::any_of(outputs.begin() + static_cast<ptrdiff_t>(at + 1), outputs.end(), [&](const OutputValue& o) {
    return o.kind == outputs[at].kind && (o.kind == OutputValue::Kind::Key || o.index == outputs[at].index);
  });
}

// The row's ranking value as its select list answers it. The engine ranks
// `<->` by the squared distance, which orders the rows as the distance
// does; the row answers the distance itself.
RowValue order_value(const compile::CompiledSelect& select, const OutputRow::RowRank& rank) {
  const auto* vector = select.order.as<compile::SelectOrder::Vector>();
  const auto* distance = std::get_if<OutputRow::Distance>(&rank);
  // Both conditions are needed: other metrics are answered as ranked, and a rank that holds no
  // distance has nothing to take a root of. A squared distance of 9 is answered as 3.
  if (vector && distance && vector->metric == compile::VectorMetric::L2) {
    return RowValue::floating(std::sqrt(distance->value));
  }
  return rank_row_value(rank);
}

}  // namespace

RowValue rank_row_value(const OutputRow::RowRank& value) {
  // Each alternative has its own handler and there is no catch-all, so an alternative added to the
  // rank without a handler here stops the build instead of silently becoming Null.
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
                                     OutputRow row) {
  std::optional<std::string> key;
  // The outputs are scanned first so that a select without the key never pays for a stored-row
  // read.
  const bool wants_key =
      std::ranges::any_of(select.outputs, [](const OutputValue& o) { return o.kind == OutputValue::Kind::Key; });
  if (wants_key && row.key) {
    key = std::move(row.key);
  } else if (wants_key) {
    auto read = stored_key(db, row.entity);
    if (!read) return std::unexpected(std::move(read.error()));
    // Stays empty when the stored row is gone, which the key outputs below turn into Missing.
    key = std::move(*read);
  }
  // Computed columns read the fields as row values; without any, each
  // field's value moves into the one output that reads it last.
  std::vector<RowValue> fields;
  // Once this block has run, the values in `row.fields` have been moved from, and only `fields`
  // may be read. The column case below tests the same condition to pick the right source.
  if (!select.functions.empty()) {
    fields.reserve(row.fields.size());
    for (engine::query::ProjectedField& field : row.fields) fields.push_back(field_value(std::move(field.value)));
  }
  ProjectedRow out;
  out.entity = row.entity;
  out.values.reserve(select.outputs.size());
  for (size_t i = 0; i < select.outputs.size(); ++i) {
    const OutputValue& output = select.outputs[i];
    switch (output.kind) {
      case OutputValue::Kind::Id: out.values.push_back(RowValue::id(row.entity)); break;
      case OutputValue::Kind::Column: {
        if (!select.functions.empty()) {
          // Copied, not moved, because a computed column further along may still read the same
          // field. An index past the fields that were read gives Missing.
          out.values.push_back(output.index < fields.size() ? fields[output.index] : RowValue::missing());
        } else if (output.index >= row.fields.size()) {
          out.values.push_back(RowValue::missing());
        } else if (read_later(select.outputs, i)) {
          // An output further on reads this field too; moving it here would leave that output with
          // an emptied value.
          out.values.push_back(field_value(row.fields[output.index].value));
        } else {
          out.values.push_back(field_value(std::move(row.fields[output.index].value)));
        }
        break;
      }
      case OutputValue::Kind::Key:
        if (!key) {
          out.values.push_back(RowValue::missing());
        } else if (read_later(select.outputs, i)) {
          // The same rule as for fields: earlier key outputs copy the text and the last one moves
          // it.
          out.values.push_back(RowValue::text(*key));
        } else {
          out.values.push_back(RowValue::text(std::move(*key)));
        }
        break;
      case OutputValue::Kind::RankValue: out.values.push_back(order_value(select, row.rank)); break;
      case OutputValue::Kind::Function: {
        // A bad index is a broken invariant of the compiled select, not an error of the statement.
        // Passing the check also shows that `functions` is not empty, so `fields` was filled
        // above.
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

bool projects_scalar_rows(const compile::CompiledSelect& select, const engine::query::plan::PreparedQuery& query) {
  // With no key read along with the row, a key output would need the database, which the scalar
  // route is not given; such selects must go through project_row.
  return select.functions.empty() && std::ranges::all_of(select.outputs, [&](const OutputValue& o) {
           return o.kind != OutputValue::Kind::Function && (o.kind != OutputValue::Kind::Key || query.with_key);
         });
}

std::optional<engine::store::ScalarField> scalar_output(const compile::CompiledSelect& select,
                                                        const engine::query::plan::ScalarRow& row, size_t i) {
  const OutputValue& output = select.outputs[i];
  switch (output.kind) {
    // None here means "use the row's entity" and must not be confused with MissingField, which is
    // a real answer for a column without a value.
    case OutputValue::Kind::Id: return std::nullopt;
    case OutputValue::Kind::Column:
      // A text is carried as a string_view, so the answer must not outlive the storage the row's
      // fields point at.
      if (output.index < row.fields.size()) return row.fields[output.index];
      return engine::store::MissingField{};
    case OutputValue::Kind::Key:
      if (row.key) return *row.key;
      return engine::store::MissingField{};
    case OutputValue::Kind::RankValue:
      // What rank_row_value answers for the walk's Driver order.
      return engine::store::NullField{};
    case OutputValue::Kind::Function: break;
  }
  // Reached only by a computed column, which projects_scalar_rows excludes; a caller that skipped
  // that test ends up here.
  kernel::fault("a computed column reached the scalar projection");
}

void project_scalar_row(const compile::CompiledSelect& select, const engine::query::plan::ScalarRow& row,
                        std::vector<RowValue>& out) {
  // The kinds a field's JSON would take: a whole number Int, a Real Float.
  const auto value_of = [](const engine::store::ScalarField& field) {
    // Texts are copied into strings of their own, so the output values stay valid after the row's
    // storage is gone.
    return std::visit(Overloaded{
                          [](engine::store::MissingField) { return RowValue::missing(); },
                          [](engine::store::NullField) { return RowValue::null(); },
                          [](bool b) { return RowValue::boolean(b); },
                          [](int64_t i) { return RowValue::integer(i); },
                          [](double d) { return RowValue::floating(d); },
                          [](std::string_view t) { return RowValue::text(std::string(t)); },
                      },
                      field);
  };
  // Clearing a vector keeps its capacity, so a caller that passes the same one for row after row
  // avoids allocating it anew.
  out.clear();
  out.reserve(select.outputs.size());
  for (size_t i = 0; i < select.outputs.size(); ++i) {
    const auto field = scalar_output(select, row, i);
    out.push_back(field ? value_of(*field) : RowValue::id(row.entity));
  }
}

}  // namespace dravino::lang::lower
