// The compiler's base: relation names against a real catalog, constant
// folding of literals, parameters, scalar subqueries, pgcrypto calls and
// shapes, and the binders that fit a folded value to an index probe.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>

#include "core/engine/database/database.h"
#include "core/json/json_debug.h"
#include "core/kernel/debug_text.h"
#include "lang/catalog/catalog_relation.h"
#include "lang/compile/bind.h"
#include "lang/compile/constant.h"
#include "lang/compile/geometry_constant.h"
#include "lang/compile/relations.h"
#include "lang/debug_render.h"
#include "lang/front/lexer.h"
#include "lang/front/parser.h"
#include "lang/names.h"
#include "lang/sql/spatial.h"
#include "lang/sql/write_statements.h"
#include "support/catalog_fixture.h"
#include "support/lang_must.h"

namespace dravino::lang::compile {
namespace {

using engine::catalog::IndexExpression;
using engine::catalog::IndexFamily;
using engine::store::Column;
using engine::store::Kind;
using testing::must;
using value::ParamValue;

// One operand as a statement writes it: a literal, $n, a scalar subquery, a
// pgcrypto call or a shape constructor (no SRID needed).
sql::Operand op(std::string_view text) {
  // The value() calls throw on text that does not lex or parse, so a typo in a test table fails
  // loudly instead of folding to something else.
  front::Parser p(front::tokenize(text).value());
  // Shapes have a parser of their own and are tried first; everything else goes to write_value,
  // the parser for values in write statements. Both give an Operand, so fold treats them alike.
  if (sql::is_spatial_constructor(p)) {
    return sql::Operand{sql::Operand::Geo{Box<sql::GeoArg>::make(sql::spatial_constructor(p).value())}};
  }
  return sql::write_value(p).value();
}

// Returns the bare shape rather than an Operand around it, which is what shape_bbox, bind_point
// and bind_rectangle take.
sql::GeoArg geo(std::string_view text) {
  front::Parser p(front::tokenize(text).value());
  return sql::spatial_constructor(p).value();
}

// Gives "ok" for a success, so a test that expects a refusal fails with a readable difference and
// never reads the error of a good result.
template <typename T>
std::string error_of(const LangResult<T>& r) {
  return r ? "ok" : r.error().display();
}

// Parses, folds and renders in one step. Values come back as JSON and failures as their message,
// so one table can mix both; a text value therefore carries its JSON quotes, as in "\"x\"".
std::string fold(const BindContext& ctx, std::string_view text) {
  auto r = eval_constant(ctx, op(text));
  return r ? json::render_json(*r) : r.error().display();
}

// Each test starts with a fresh catalog holding sales.orders with a single row: key k, name Ada, n
// 4. The subquery tests read that row, and the relation tests compare against the id kept in
// orders.
class Compile : public ::testing::Test {
 protected:
  Compile() {
    orders = fixture.add_collection("orders", {{"name", Kind::Text}, {"n", Kind::Int}}, "sales");
    must(fixture.db().put(orders, "k", {{"name", "Ada"}, {"n", 4}}));
  }

  // Moves the values into the params member before building the context from it, so their storage
  // outlives this call. The next call replaces them, so a test that needs several parameters
  // passes them all at once.
  BindContext ctx(std::vector<ParamValue> values = {}) {
    params = std::move(values);
    return BindContext{fixture.db(), params};
  }

  // Declared first, so the database is built before the other members and destroyed after them.
  testing::CatalogFixture fixture;
  uint32_t orders = 0;
  std::vector<ParamValue> params;
};

// A stored name joins schema and relation with a NUL byte. The byte is appended as a char because
// a string built from the literal "sales\0orders" would stop at the NUL and hold just "sales".
const std::string kSalesOrders = std::string("sales") + '\0' + "orders";

TEST_F(Compile, RelationsResolveByStoredName) {
  auto& db = fixture.db();
  EXPECT_EQ(must(resolve_collection(db, kSalesOrders)), orders);
  // A bare name does not search other schemas: orders exists in sales alone and is not found. In
  // messages the NUL of a stored name is shown as a dot.
  EXPECT_EQ(error_of(resolve_collection(db, "orders")), "engine: no collection named `orders`");
  const std::string absent = std::string("sales") + '\0' + "order";
  EXPECT_EQ(error_of(resolve_collection(db, absent)), "engine: no collection named `sales.order`");
  // With the third argument true, a missing table gives an empty result instead of an error; with
  // false, the same name is refused. The fourth argument is carried through to the last field of
  // the target.
  EXPECT_EQ(must(drop_table_target(db, absent, true, false)), std::nullopt);
  EXPECT_EQ(error_of(drop_table_target(db, absent, false, false)), "engine: no collection named `sales.order`");
  EXPECT_EQ(must(drop_table_target(db, kSalesOrders, false, true)), (DropTableTarget{kSalesOrders, orders, true}));
  EXPECT_EQ(table_not_found("x.y").display(), "engine: no table named `x.y`");

  EXPECT_EQ(relation_flat_name("orders"), "orders");
  // Flat names turn the NUL into an underscore, and the constraint name adds the column and _key:
  // sales, orders and email give sales_orders_email_key.
  EXPECT_EQ(relation_flat_name(kSalesOrders), "sales_orders");
  EXPECT_EQ(unique_constraint_name(kSalesOrders, "email"), "sales_orders_email_key");
  EXPECT_EQ(bare_relation_name(kSalesOrders), "orders");
  EXPECT_EQ(client_setting_value("TimeZone"), std::optional<std::string_view>("UTC"));
  EXPECT_EQ(client_setting_value("no_such_setting"), std::nullopt);
}

TEST_F(Compile, EdgeTableTargetSkipsCatalogRelationsAndTablesOfRows) {
  auto& db = fixture.db();
  // A stored table named pg_class gets the same edge binding as follows, so its empty result below
  // can come only from its name being a catalog relation's.
  for (const char* name : {"pg_class", "follows"}) {
    const uint32_t table = fixture.add_collection(name, {{"s", Kind::Text}, {"d", Kind::Text}});
    must(db.create_edge_table(table, {{"s", orders}, {"d", orders}}, {"s", "d"}));
  }
  EXPECT_FALSE(must(edge_table_target(db, "pg_class")).has_value());
  auto follows = must(edge_table_target(db, "follows"));
  ASSERT_TRUE(follows.has_value());
  EXPECT_EQ(follows->table, "follows");
  EXPECT_EQ(follows->binding.key_columns, (std::vector<std::string>{"s", "d"}));
  EXPECT_EQ(follows->collection, must(resolve_collection(db, "follows")));
  // An ordinary table, an absent one and no name at all each give an empty result, not an error;
  // must would fail the test on an error.
  EXPECT_FALSE(must(edge_table_target(db, kSalesOrders)).has_value());
  EXPECT_FALSE(must(edge_table_target(db, "absent")).has_value());
  EXPECT_FALSE(must(edge_table_target(db, std::nullopt)).has_value());
}

TEST(CatalogRelationLookup, BareAndQualifiedNames) {
  // Shows the schema and name of the relation found, or none for a null pointer, so a match in the
  // wrong schema is caught as well.
  auto found = [](std::string_view name) {
    const auto* r = catalog::CatalogRelation::lookup(name);
    return r ? display_qualified_name(r->schema, r->name) : std::string("none");
  };
  EXPECT_EQ(found("pg_class"), "pg_catalog.pg_class");
  EXPECT_EQ(found("PG_CATALOG.Pg_Class"), "pg_catalog.pg_class");
  // The match is on the whole name: an extra part or a trailing character finds nothing.
  EXPECT_EQ(found("pg_catalog.pg_class.x"), "none");
  EXPECT_EQ(found("pg_class2"), "none");
  // Bare tables and columns find nothing, though bare schemata does, so information_schema
  // relations are not all reachable without their schema. Qualified, columns is found, in any
  // letter case.
  EXPECT_EQ(found("tables"), "none");
  EXPECT_EQ(found("columns"), "none");
  EXPECT_EQ(found("INFORMATION_SCHEMA.COLUMNS"), "information_schema.columns");
  EXPECT_EQ(found("schemata"), "information_schema.schemata");
  // db_tables belongs to no schema. An empty schema before the dot still finds it, while
  // public.db_tables does not.
  EXPECT_EQ(found(".db_tables"), "db_tables");
  EXPECT_EQ(found("public.db_tables"), "none");
  EXPECT_EQ(found("geometry_columns"), "public.geometry_columns");
  // Pins the width of pg_class; adding or removing a column there means changing this number.
  EXPECT_EQ(catalog::CatalogRelation::lookup("pg_class")->columns.size(), 25u);
}

TEST(ColumnNames, PositionsAndStarExpansion) {
  // Near misses around the hidden prefix. __zq_key and __zqx start with __zq and are left out of
  // star expansion; __ZQ_KEY differs in case, __z is too short and _zq_a has one underscore, so
  // those three stay visible.
  const std::vector<Column> columns{{"src", Kind::Text}, {"dst", Kind::Text}, {"__zq_key", Kind::Text},
                                    {"__ZQ_KEY", Kind::Text}, {"__z", Kind::Int}, {"_zq_a", Kind::Int},
                                    {"__zqx", Kind::Int}};
  // Positions count from zero, so dst, the second column, is 1. Names match by exact case, so Src
  // does not find src; the table name e appears in the error.
  EXPECT_EQ(must(column_position(columns, "e", "dst")), 1u);
  auto missing = column_position(columns, "e", "Src");
  EXPECT_EQ(error_of(missing), "column `Src` does not exist in `e` (SQLSTATE 42703)");
  EXPECT_EQ(visible_column_names(columns), (std::vector<std::string>{"src", "dst", "__ZQ_KEY", "__z", "_zq_a"}));
}

TEST_F(Compile, EquivalentIndexMatchesFamilyFieldAndKeyShape) {
  auto& db = fixture.db();
  // One plain index on n and one on lower(name), so each lookup below can miss by family, field or
  // key expression alone.
  fixture.add_scalar_index(orders, "plain_n", "n", Kind::Int);
  fixture.add_scalar_index(orders, "lower_name", "name", Kind::Text, true, false, IndexExpression::lower());
  auto find = [&](IndexShape shape) {
    auto found = find_equivalent_index(must(db.index_registry(orders)), shape);
    return found ? found->name : std::string("none");
  };
  EXPECT_EQ(find({IndexFamily::Scalar, "name", IndexExpression::lower()}), "lower_name");
  // An index on lower(name) holds different keys from one on name, so neither the plain shape nor
  // a JSON member shape may be answered with it.
  EXPECT_EQ(find({IndexFamily::Scalar, "name", std::nullopt}), "none");
  EXPECT_EQ(find({IndexFamily::Scalar, "name", IndexExpression::json_member("a")}), "none");
  EXPECT_EQ(find({IndexFamily::Scalar, "n", std::nullopt}), "plain_n");
  EXPECT_EQ(find({IndexFamily::Text, "n", std::nullopt}), "none");
  // An empty registry is valid input and gives no match.
  EXPECT_EQ(find_equivalent_index({}, {IndexFamily::Scalar, "n", std::nullopt}), std::nullopt);
}

TEST_F(Compile, LiteralsAndParametersFold) {
  // One parameter of each sort: whole number, real, float vector, JSON and NaN. $n counts from
  // one, so $6 is the first number past the end.
  auto c = ctx({ParamValue(int64_t{-5}), ParamValue(2.5), ParamValue(std::vector<float>{0.1f}),
                ParamValue(JsonValue{{"k", nullptr}}), ParamValue(std::nan(""))});
  struct Case {
    std::string_view text;
    std::string_view folded;
  };
  // Whole numbers stay exact as long as they fit 64 bits. 9007199254740993 is 2^53 + 1 and would
  // lose its last digit as a double. The range runs from -2^63 up to 2^64 - 1; one step past
  // either end falls back to a real. 7.0 stays a real, -0 becomes 0, the float 0.1 shows its
  // widened value, and NaN folds to null because JSON has no NaN.
  const Case cases[] = {
      {"7", "7"},
      {"7.0", "7.0"},
      {"4.2e1", "42.0"},
      {"-0", "0"},
      {"9007199254740993", "9007199254740993"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"-9223372036854775809", "-9.223372036854776e18"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "1.8446744073709552e19"},
      {"9000000000000000000", "9000000000000000000"},
      {"'x'", "\"x\""},
      {"NULL", "null"},
      {"TRUE", "true"},
      {"$1", "-5"},
      {"$2", "2.5"},
      {"$3", "[0.10000000149011612]"},
      {"$4", "{\"k\":null}"},
      {"$5", "null"},
      {"$6", "parameter: $6 is not bound; 5 parameter(s) were given"},
  };
  for (const auto& k : cases) EXPECT_EQ(fold(c, k.text), k.folded) << k.text;
  EXPECT_EQ(fold(ctx(), "$1"), "parameter: $1 is not bound; 0 parameter(s) were given");
  // Built by hand to reach index 0, which must be refused like one past the end rather than wrap
  // round when one is subtracted.
  EXPECT_EQ(error_of(eval_constant(c, sql::Operand{sql::Operand::Param{0}})),
            "parameter: $0 is not bound; 5 parameter(s) were given");
  // A JSON object is not turned into text for a caller that needs text; it is refused, and the
  // message shows it.
  auto text = eval_text_constant(ctx({ParamValue(JsonValue{{"a", 1}})}), op("$1"));
  EXPECT_EQ(error_of(text), "parameter: expected text, found {\"a\":1}");
}

TEST_F(Compile, ScalarSubqueriesReadOneRowByKey) {
  auto c = ctx({ParamValue(std::string("k"))});
  struct Case {
    std::string_view text;
    std::string_view folded;
  };
  // A column missing from an existing row folds to null, and _KEY counts as such a column because
  // names match by case. A missing row is an error instead. The table is resolved before the key
  // is checked: sales.absent with key 5 reports the collection, while sales.orders with key 5
  // reports the key's type.
  const Case cases[] = {
      {"(SELECT _key FROM sales.orders WHERE _key = 'k')", "\"k\""},
      {"(SELECT name FROM sales.orders WHERE _key = $1)", "\"Ada\""},
      {"(SELECT n FROM sales.orders WHERE _key = 'k')", "4"},
      {"(SELECT absent FROM sales.orders WHERE _key = 'k')", "null"},
      {"(SELECT _KEY FROM sales.orders WHERE _key = 'k')", "null"},
      {"(SELECT name FROM sales.orders WHERE _key = 'k2')",
       "engine: scalar subquery: `sales.orders` has no row at key `k2`"},
      {"(SELECT name FROM sales.orders WHERE _key = 5)", "parameter: expected text, found 5"},
      {"(SELECT name FROM sales.absent WHERE _key = 5)", "engine: no collection named `sales.absent`"},
      {"(SELECT name FROM sales.orders WHERE _key = $2)",
       "parameter: $2 is not bound; 1 parameter(s) were given"},
  };
  for (const auto& k : cases) EXPECT_EQ(fold(c, k.text), k.folded) << k.text;
}

TEST_F(Compile, PgcryptoCallsFoldThroughTheLibrary) {
  auto c = ctx({ParamValue(std::string("abc"))});
  // Bytes that end up as the folded value are shown as lower-case hex text, here 32 bytes as 64
  // digits. A null argument makes the whole call null.
  EXPECT_EQ(fold(c, "digest('abc', 'sha256')"),
            "\"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\"");
  EXPECT_EQ(fold(c, "digest($1, 'sha1')"), "\"a9993e364706816aba3e25717850c26c9cd0d89d\"");
  EXPECT_EQ(fold(c, "encode('ab', 'base64')"), "\"YWI=\"");
  EXPECT_EQ(fold(c, "digest(NULL, 'sha256')"), "null");
  EXPECT_EQ(fold(c, "digest($2, 'sha256')"), "parameter: $2 is not bound; 1 parameter(s) were given");

  // One call's bytes handed to another's bytes argument are the bytes, not
  // the text of their hex digits; a text argument still takes the text.
  const std::pair<std::string_view, std::string_view> nested[] = {
      {"encode(digest('abc', 'sha256'), 'hex')",
       "\"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\""},
      {"encode(digest('abc', 'sha256'), 'base64')", "\"ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=\""},
      {"encode(decode('YWI=', 'base64'), 'hex')", "\"6162\""},
      {"digest(decode('616263', 'hex'), 'sha256')",
       "\"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\""},
      {"decode(digest('abc', 'md5'), 'hex')", "\"900150983cd24fb0d6963f7d28e17f72\""},
      {"encode(digest(NULL, 'md5'), 'hex')", "null"},
  };
  for (const auto& [text, folded] : nested) EXPECT_EQ(fold(c, text), folded) << text;
  // The bytes are random, so just the length is checked: 16 bytes make 32 hex digits, or 24 base64
  // characters with padding, and the JSON quotes add 2.
  EXPECT_EQ(fold(c, "encode(gen_random_bytes(16), 'hex')").size(), 2 + 32u);
  EXPECT_EQ(fold(c, "encode(gen_random_bytes(16), 'base64')").size(), 2 + 24u);
}

TEST_F(Compile, GeometryConstants) {
  // The same GeoJSON once as a JSON value and once as text; ST_GeomFromGeoJSON must give the same
  // point for both.
  auto c = ctx({ParamValue(JsonValue::parse(R"({"type":"Point","coordinates":[1.5,2]})")),
                ParamValue(std::string(R"({"type":"Point","coordinates":[1.5,2]})"))});
  struct Case {
    std::string_view text;
    std::string_view folded;
  };
  // The limits themselves are allowed, and longitude is checked before latitude, so (200, 100)
  // reports longitude. An envelope is not range-checked when folded, which is why latitudes 100 to
  // 200 pass here; the binders check it later. Its arguments are west, south, east, north, and the
  // ring starts at the south-west corner, goes by way of the south-east and closes on its first
  // point.
  const Case cases[] = {
      {"ST_MakePoint(180, -90)", R"({"coordinates":[180.0,-90.0],"type":"Point"})"},
      {"ST_MakePoint(200, 100)", "engine: ST_MakePoint(200, 100): longitude is outside [-180, 180]"},
      {"ST_MakePoint(0.5, -90.25)", "engine: ST_MakePoint(0.5, -90.25): latitude is outside [-90, 90]"},
      {"ST_MakePoint('a', 1)", "parameter: expected a number, found \"a\""},
      {"ST_MakeEnvelope(1, 2, 3, 4)",
       R"({"coordinates":[[[1.0,2.0],[3.0,2.0],[3.0,4.0],[1.0,4.0],[1.0,2.0]]],"type":"Polygon"})"},
      {"ST_MakeEnvelope(0, 100, 1, 200)",
       R"({"coordinates":[[[0.0,100.0],[1.0,100.0],[1.0,200.0],[0.0,200.0],[0.0,100.0]]],"type":"Polygon"})"},
      {"ST_GeomFromGeoJSON($1)", R"({"coordinates":[1.5,2.0],"type":"Point"})"},
      {"ST_GeomFromGeoJSON($2)", R"({"coordinates":[1.5,2.0],"type":"Point"})"},
      {"ST_GeomFromText('SRID=4326;POINT(1 2)')", R"({"coordinates":[1.0,2.0],"type":"Point"})"},
      {"ST_GeomFromText(5)", "parameter: expected text, found 5"},
  };
  for (const auto& k : cases) EXPECT_EQ(fold(c, k.text), k.folded) << k.text;
  // Messages write numbers without an exponent: 1e300 becomes a 1 with 300 zeros, and -1.5e-7
  // becomes -0.00000015.
  EXPECT_EQ(fold(c, "ST_MakePoint(1e300, -1.5e-7)"), "engine: ST_MakePoint(1" + std::string(300, '0') +
                                                          ", -0.00000015): longitude is outside [-180, 180]");
}

TEST_F(Compile, BoxOperandWidensToBinary32) {
  auto c = ctx();
  // Each side moves one binary32 step outward even when the coordinate is exact in binary32. Near
  // 10 a step is 2^-20, about 0.00000095; near 20 it is twice that, so the latitudes move further.
  auto box = must(shape_bbox(c, geo("ST_MakePoint(10, 20)")));
  EXPECT_EQ(box.west, 9.999999046325685);
  EXPECT_EQ(box.east, 10.000000953674315);
  EXPECT_EQ(box.south, 19.99999809265137);
  EXPECT_EQ(box.north, 20.00000190734863);
  // East would step past 180 and is held there, while west still moves down by one step. Around 0
  // the step is the smallest binary32 number, about 1.4e-45, hence the bound below.
  box = must(shape_bbox(c, geo("ST_MakePoint(180, 0)")));
  EXPECT_EQ(box.west, 179.99998474121097);
  EXPECT_EQ(box.east, 180);
  EXPECT_GT(box.north, 0);
  EXPECT_LT(box.north, 1.5e-45);
  EXPECT_EQ(box.south, -box.north);
  // Folding lets this envelope through, so the range check happens when its box is taken, and the
  // message names the && operator instead of the constructor.
  EXPECT_EQ(error_of(shape_bbox(c, geo("ST_MakeEnvelope(181, 0, 182, 1)"))),
            "engine: &&: longitude is outside [-180, 180]");
  // A constructed point is checked where it is built; a read one at the box.
  EXPECT_EQ(error_of(shape_bbox(c, geo("ST_MakePoint(181, 0)"))),
            "engine: ST_MakePoint(181, 0): longitude is outside [-180, 180]");
  EXPECT_EQ(error_of(shape_bbox(c, geo("ST_GeomFromText('POINT(181 0)')"))),
            "engine: &&: longitude is outside [-180, 180]");
}

// Tags the value with the type it is held as. plain_decimal writes 3.0 as 3, so without the tag
// Int(3) and Real(3) would look the same. A new alternative of ScalarValue needs its own branch,
// since nothing is returned after the last one.
std::string scalar_text(const ScalarValue& v) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, bool>) return x ? "Bool(true)" : "Bool(false)";
        if constexpr (std::is_same_v<T, int64_t>) return "Int(" + std::to_string(x) + ")";
        if constexpr (std::is_same_v<T, double>) return "Real(" + plain_decimal(x) + ")";
        if constexpr (std::is_same_v<T, std::string>) return "Text(" + x + ")";
      },
      v);
}

TEST_F(Compile, ScalarValuesStayInTheIndexDomain) {
  auto c = ctx({ParamValue(3.0)});
  struct Case {
    Kind domain;
    std::string_view text;
    std::string_view bound;
  };
  // The shared end of the refusal for a value of the wrong type, kept apart so the checks below
  // spell out just the part that varies.
  const std::string domain_tail =
      "; a scalar predicate stays inside the index's declared domain rather than coercing (`ScalarFilter`, "
      "src/query/mod)";
  // An Int column takes no real, not even 3.0, whether written or bound, while a Real column takes
  // the whole number 3. 9223372036854775808 is 2^63, one past the largest signed 64-bit value, and
  // is refused rather than wrapped or rounded.
  const Case cases[] = {
      {Kind::Int, "3", "Int(3)"},
      {Kind::Int, "-9223372036854775808", "Int(-9223372036854775808)"},
      {Kind::Int, "3.0", "parameter: `c` is INT and 3.0 is not a whole number"},
      {Kind::Int, "$1", "parameter: `c` is INT and 3.0 is not a whole number"},
      {Kind::Int, "9223372036854775808", "parameter: `c` is INT and 9223372036854775808 is not a whole number"},
      {Kind::Real, "3", "Real(3)"},
      {Kind::Text, "'x'", "Text(x)"},
      {Kind::Bool, "TRUE", "Bool(true)"},
  };
  for (const auto& k : cases) {
    auto r = bind_scalar_value(c, k.domain, op(k.text), "c");
    EXPECT_EQ(r ? scalar_text(*r) : r.error().display(), k.bound) << k.text;
  }
  EXPECT_EQ(error_of(bind_scalar_value(c, Kind::Int, op("'x'"), "c")),
            "parameter: `c` is declared Int and the value is \"x\"" + domain_tail);
  EXPECT_EQ(error_of(bind_scalar_value(c, Kind::vector(3), op("'x'"), "c")),
            "parameter: `c` is declared Vector(3) and the value is \"x\"" + domain_tail);
  // A whole number is accepted where any number will do, but text is not parsed: '7' is refused.
  EXPECT_EQ(must(bind_number(c, op("7"))), 7.0);
  EXPECT_EQ(error_of(bind_number(c, op("'7'"))), "parameter: expected a number, found \"7\"");
  EXPECT_EQ(must(bind_whole_number(c, op("64"))), 64);
  // A real is refused even when its value is whole, as 3.0 is here, and this message leaves the
  // value out, unlike the one for text.
  EXPECT_EQ(error_of(bind_whole_number(c, op("$1"))), "parameter: expected a whole number");
  EXPECT_EQ(error_of(bind_whole_number(c, op("'a'"))), "parameter: expected a whole number, found \"a\"");
}

TEST(TextQueryBinding, Tier1FormsAndRefusals) {
  struct Case {
    std::string_view text;
    bool tsquery;
    bool fuzzy;
    std::string_view bound;
  };
  // A lone & or | picks the mode and is dropped from the text, so a & b becomes All over "a b";
  // mixing the two is refused. One plain word binds as Any. Quotes around several words make a
  // phrase and are removed, but around a single word they stay in the text. The form <2> is not
  // taken as an operator. With tsquery false nothing is parsed, and operators are kept as ordinary
  // text.
  const Case cases[] = {
      {"a & b", true, false, "All \"a b\""},
      {"a | b", true, false, "Any \"a b\""},
      {"a", true, false, "Any \"a\""},
      {" & ", true, false, "All \"\""},
      {" | ", true, false, "Any \"\""},
      {"", true, false, "All \"\""},
      {" \u3000 ", true, false, "All \"\""},
      {"\"quick  fox\"", true, false, "Phrase \"quick  fox\""},
      {"'quick fox'", true, false, "Phrase \"quick fox\""},
      {"'quick'", true, false, "Any \"'quick'\""},
      {"'quick' & 'fox'", true, false, "All \"'quick' 'fox'\""},
      {"a <2> b", true, false, "Any \"a <2> b\""},
      {"a & b | c", true, false, "refused: tsquery & | (Tier 2)"},
      {"!a", true, false, "refused: tsquery ! (Tier 2)"},
      {"a <-> b", true, false, "refused: tsquery <-> (Tier 2)"},
      {"a:2", true, false, "refused: tsquery weight (Tier 3)"},
      {"a & b:*", true, false, "refused: tsquery weight (Tier 3)"},
      {"!a & b: c", false, false, "Any \"!a & b: c\""},
      {" fuzzy  text ", true, true, "Search \" fuzzy  text \""},
  };
  // Indexed by the numeric value of the mode, so the order here must follow the enum's.
  const char* modes[] = {"Any", "All", "Phrase", "Search"};
  for (const auto& k : cases) {
    auto r = bind_text_query(std::string(k.text), k.tsquery, k.fuzzy);
    std::string got = r ? std::string(modes[static_cast<int>(r->mode)]) + " " + kernel::quote_debug(r->text)
                        : fmt::format("refused: {} (Tier {})", r.error().text(), tier_number(r.error().tier()));
    EXPECT_EQ(got, k.bound) << k.text;
  }
}

TEST_F(Compile, PointsRectanglesAndVectors) {
  // $1 holds a NaN lane, $2 is a vector written as text, $3 has a number too large for binary32,
  // and $4 mixes in a string.
  auto c = ctx({ParamValue(std::vector<float>{0.1f, NAN}), ParamValue(std::string("[1, 2.5, -3e2]")),
                ParamValue(JsonValue::parse("[1, 1e300, -2]")), ParamValue(JsonValue::parse("[1, \"a\"]"))});
  auto point = [&](std::string_view text) {
    auto g = geo(text);
    // std::get throws for any other shape, so this helper is for ST_MakePoint texts alone.
    auto r = bind_point(c, std::get<sql::GeoArg::Point>(g.value).point);
    return r ? fmt::format("{} {}", r->lon, r->lat) : r.error().display();
  };
  EXPECT_EQ(point("ST_MakePoint(180, 90)"), "180 90");
  // Would round to exactly 180 in binary32, so the check has to run on the double before any
  // narrowing.
  EXPECT_EQ(point("ST_MakePoint(180.0000001, 0)"),
            "engine: ST_MakePoint(180.0000001, 0): longitude is outside [-180, 180]");
  EXPECT_EQ(point("ST_MakePoint(-0.5, -90.5)"), "engine: ST_MakePoint(-0.5, -90.5): latitude is outside [-90, 90]");

  auto rect = [&](std::string_view text) {
    auto r = bind_rectangle(c, geo(text));
    return r ? fmt::format("{} {} {} {}", r->west, r->east, r->south, r->north) : r.error().display();
  };
  // West greater than east is kept as given, for a rectangle across the 180th meridian. Latitude
  // has no such wrap, so south above north is refused. The output order is west, east, south,
  // north, unlike the argument order.
  EXPECT_EQ(rect("ST_MakeEnvelope(170, -10, -170, 10)"), "170 -170 -10 10");
  EXPECT_EQ(rect("ST_MakeEnvelope(0, 10, 1, 5)"), "engine: ST_MakeEnvelope: south latitude exceeds north latitude");
  EXPECT_EQ(rect("ST_MakeEnvelope(0, 0, 1, 91)"), "engine: ST_MakeEnvelope: latitude is outside [-90, 90]");
  EXPECT_EQ(rect("ST_MakePoint(1, 2)"),
            "unsupported: a rectangle over a Point column is ST_Within(col, ST_MakeEnvelope(...)): "
            "PointFilter::Bbox is a lon/lat rectangle and has no other shape");

  // Every lane is followed by a blank, so an empty vector prints as an empty string and cannot be
  // mistaken for an error message.
  auto vec = [&](std::string_view text) {
    auto r = bind_vector(c, op(text));
    if (!r) return r.error().display();
    std::string out;
    for (float lane : *r) out += fmt::format("{} ", lane);
    return out;
  };
  EXPECT_EQ(vec("$1"), "0.1 nan ");  // the lanes as given, not through JSON
  EXPECT_EQ(vec("$2"), "1 2.5 -300 ");
  // 1e300 is beyond binary32 and becomes infinity; the binder does not refuse it.
  EXPECT_EQ(vec("$3"), "1 inf -2 ");
  EXPECT_EQ(vec("$4"), "parameter: vector holds a non-number");
  // Empty brackets are a vector without lanes, but an empty place between two commas is an error,
  // and so are missing brackets.
  EXPECT_EQ(vec("'[ ]'"), "");
  EXPECT_EQ(vec("'[1,,2]'"), "parameter: vector literal: cannot parse float from empty string");
  EXPECT_EQ(vec("'1,2'"), "parameter: a vector literal is written `[a,b,c]`, as pgvector writes it");
  EXPECT_EQ(vec("5"), "parameter: expected a vector literal, found 5");
  EXPECT_EQ(vec("$5"), "parameter: $5 is not bound; 4 parameter(s) were given");
}

TEST(NeedsBinding, ParametersSubqueriesCallsAndShapesOverThem) {
  struct Case {
    std::string_view text;
    bool needs;
  };
  // True when the value cannot be taken from the statement text alone. gen_random_bytes needs it
  // although its argument is a literal, because the call itself has to run. A shape needs it as
  // soon as one of its arguments does, so the $2 in ST_MakePoint(1, $2) is enough.
  const Case cases[] = {
      {"5", false},
      {"'x'", false},
      {"NULL", false},
      {"$1", true},
      {"(SELECT a FROM t WHERE _key = 'k')", true},
      {"gen_random_bytes(16)", true},
      {"ST_MakePoint(1, 2)", false},
      {"ST_MakePoint(1, $2)", true},
      {"ST_MakeEnvelope(1, 2, 3, $1)", true},
      {"ST_GeomFromText($1)", true},
      {"ST_GeomFromText('POINT(1 2)')", false},
  };
  for (const auto& k : cases) EXPECT_EQ(op(k.text).needs_binding(), k.needs) << k.text;
  // One operand that needs binding is enough for the pair.
  EXPECT_TRUE(sql::pair_needs_binding(op("1"), op("$1")));
  EXPECT_FALSE(sql::pair_needs_binding(op("1"), op("2")));
}

}  // namespace
}  // namespace dravino::lang::compile
