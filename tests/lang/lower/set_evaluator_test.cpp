// An UPDATE's row expression evaluated from the row's stored scalar fields
// must give what it gives over the document a writer builds of them: the
// same value, or the same error, for every kind of field.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "core/engine/store/dense_row_reader.h"
#include "lang/compile/row_expr.h"
#include "lang/front/lexer.h"
#include "lang/front/parser.h"
#include "lang/lower/set_evaluator.h"
#include "lang/sql/predicate.h"
#include "support/catalog_fixture.h"
#include "support/lang_must.h"

namespace dravino::lang::lower {
namespace {

using compile::RowColumn;
using engine::store::Kind;
using engine::store::MissingField;
using engine::store::NullField;
using engine::store::ScalarField;
using testing::must;

// The declared Int n, Real x, Text s and Bool b of one collection.
class Scope final : public compile::RowExprScope {
 public:
  explicit Scope(engine::database::Database& db) : bind_{db, {}} {}
  LangResult<RowColumn> column(std::string_view name) override {
    // An unknown column is an error rather than a missing value, so a misspelled name in an
    // expression fails its compile instead of quietly evaluating to null.
    const auto it = columns_.find(std::string(name));
    if (it == columns_.end()) return std::unexpected(LangError::engine(fmt::format("no column `{}`", name)));
    return it->second;
  }
  const compile::BindContext& bind() override { return bind_; }
  // Constant, so nothing compiled here can vary with the time of the run.
  int64_t clock() override { return 0; }
  void note_prepare_fold(const sql::Operand&, std::string_view) override {}
  void add_fold_note(std::string) override {}

 private:
  compile::BindContext bind_;
  std::map<std::string, RowColumn> columns_ = {
      {"n", {Kind::Int}}, {"x", {Kind::Real}}, {"s", {Kind::Text}}, {"b", {Kind::Bool}}};
};

sql::ParsedRowExpr parse(std::string_view text) {
  front::Parser p(must(front::tokenize(text)));
  return must(sql::row_expr(p));
}

// The value's JSON text, or the error's message.
std::string outcome(const engine::Result<JsonValue>& r) { return r ? r->dump() : std::string(r.error().message()); }

TEST(SetEvaluator, StoredFieldsGiveWhatTheirDocumentGives) {
  testing::CatalogFixture fixture;
  Scope scope(fixture.db());
  struct Expr {
    const char* sql;
    Kind kind;  // of the column set
  };
  // Several kinds differ on purpose from what the expression yields, so conversion to the column
  // and its refusals are compared as well. `x` set into an Int, for one, meets 1.5, 3.0, -0.0 and
  // 1e300 in the rows below.
  const Expr exprs[] = {{"n + 1", Kind::Int},       {"n - 1", Kind::Real},        {"x + 1", Kind::Json},
                        {"x + n", Kind::Int},       {"x", Kind::Int},             {"x - x", Kind::Real},
                        {"s", Kind::Text},          {"s + 1", Kind::Int},         {"n", Kind::Text},
                        {"b", Kind::Bool},          {"b", Kind::Int},             {"length(s) + n", Kind::Int},
                        {"s || n || x || b", Kind::Text}, {"n", Kind::Json},      {"s", Kind::Json},
                        {"b", Kind::Json},          {"x", Kind::Json}};
  // The fields of n, x, s, b.
  const std::vector<std::array<ScalarField, 4>> rows = {
      {int64_t{41}, 1.5, std::string_view("héllo"), true},
      {int64_t{INT64_MAX}, 3.0, std::string_view(""), false},
      {int64_t{INT64_MIN}, -0.0, std::string_view("7"), NullField{}},
      {NullField{}, NullField{}, NullField{}, MissingField{}},
      {MissingField{}, MissingField{}, MissingField{}, MissingField{}},
      {int64_t{-3}, 1e300, std::string_view("x"), true},
  };
  // A name's position here is its field's position in a row, so this list and the rows must keep
  // the same order.
  const char* const names[] = {"n", "x", "s", "b"};
  for (const Expr& e : exprs) {
    std::vector<std::string> columns;
    // `columns` is filled by the compile with the columns the expression reads; the evaluator and
    // the slots below both depend on that order.
    auto compiled = must(compile::compile_row_expr(scope, parse(e.sql), columns));
    // One evaluator serves all the rows of its expression, so anything it carried over from one
    // row would show in the next.
    RowExprEvaluator evaluator("c", compile::SetEntry::Expr{e.kind, std::move(compiled)}, columns);
    for (size_t r = 0; r < rows.size(); ++r) {
      SCOPED_TRACE(fmt::format("{} over row {}", e.sql, r));
      // The fields in slots of their own order, and the document a writer
      // makes of them.
      std::vector<ScalarField> fields;
      std::vector<uint32_t> slots;
      JsonValue document = JsonValue::object();
      for (const std::string& column : columns) {
        const size_t at = static_cast<size_t>(std::ranges::find(names, column) - std::begin(names));
        // An unlisted name gives position 4, the end of the list; the check stops the test before
        // that indexes past the row.
        ASSERT_LT(at, rows[r].size());
        // The slot is the count of fields pushed so far, not the position in the row. Were
        // `columns` x then n, x would take slot 0 and n slot 1, although the row holds them at 1
        // and 0.
        slots.push_back(static_cast<uint32_t>(fields.size()));
        fields.push_back(rows[r][at]);
        const ScalarField& field = rows[r][at];
        // A missing field gets no member at all, while a null one still gets its member, so the
        // document keeps the two apart as the scalars do.
        if (!std::holds_alternative<MissingField>(field)) document[column] = engine::store::scalar_json(field);
      }
      const auto by_fields = evaluator.evaluate_fields(fields, slots);
      // Only the outer wrapper has to hold an answer. The result inside may be an error, and its
      // message is then compared like a value.
      ASSERT_TRUE(by_fields);
      EXPECT_EQ(outcome(*by_fields), outcome(evaluator.evaluate(document)));
    }
  }
  // Some of those answers, so that both routes cannot agree on nothing.
  const auto one = [&](const char* sql, Kind kind, std::array<ScalarField, 4> row) {
    std::vector<std::string> columns;
    auto compiled = must(compile::compile_row_expr(scope, parse(sql), columns));
    RowExprEvaluator evaluator("c", compile::SetEntry::Expr{kind, std::move(compiled)}, columns);
    std::vector<uint32_t> slots;
    for (const std::string& column : columns) {
      // Here the slots point straight into the four-field row, so `s` alone reads slot 2 past two
      // fields it does not use. No bound check is needed, as Scope knows just these four names.
      slots.push_back(static_cast<uint32_t>(std::ranges::find(names, column) - std::begin(names)));
    }
    return outcome(*evaluator.evaluate_fields(row, slots));
  };
  const std::array<ScalarField, 4> plain = {int64_t{41}, 3.0, std::string_view("héllo"), true};
  const std::array<ScalarField, 4> top = {int64_t{INT64_MAX}, 1.5, MissingField{}, NullField{}};
  EXPECT_EQ(one("n + 1", Kind::Int, plain), "42");
  // The same 3.0 keeps its fraction as JSON but joins a text as 3, which the next case shows:
  // héllo, 41, 3 and true run together.
  EXPECT_EQ(one("x", Kind::Json, plain), "3.0");
  EXPECT_EQ(one("s || n || x || b", Kind::Text, plain), R"("héllo413true")");
  // Five characters and 41 make 46; counting the UTF-8 bytes, where é takes two, would give 47.
  EXPECT_EQ(one("length(s) + n", Kind::Int, plain), "46");
  // A null `b` and a missing `s` both come out as null.
  EXPECT_EQ(one("b", Kind::Bool, top), "null");
  EXPECT_EQ(one("s", Kind::Text, top), "null");
  EXPECT_EQ(one("n + 1", Kind::Int, top), "bigint out of range") << "a sum past bigint fails, never clamps";
  // rfind from position 0 compares the start alone, so the rest of the wording may change; `c` is
  // the column name handed to the evaluator.
  EXPECT_EQ(one("s", Kind::Int, plain).rfind("UPDATE ... SET `c`: the column is", 0), 0u) << one("s", Kind::Int, plain);
}

}  // namespace
}  // namespace dravino::lang::lower
