/*
 * Turns the name of an unsupported construct into a LangError that carries a tier and an
 * explanation. The data is two constant tables, one for SQL and one for GQL bodies; texts shared
 * by several SQL rows are constants above them. Each table gets a hash index, built on the first
 * lookup and pointing back into the table. The lookups answer nothing for an unknown construct,
 * while refuse_sql() falls back to a default text and refuse_gql() faults. SQL lookups fold case,
 * GQL lookups do not. The range-set refusal uses no table.
 */
#include "lang/front/refusals.h"

#include <span>
#include <unordered_map>

#include <fmt/format.h>

#include "core/kernel/fault.h"
#include "lang/front/token.h"

namespace dravino::lang::front {
namespace {

// The rows use these two tiers and no other, so finding a row means a refusal. Where a construct
// is accepted in one position, such as `&&` in a WHERE, the message has to say so.
constexpr Tier T2 = Tier::Two;
constexpr Tier T3 = Tier::Three;

// Shared by the ROW_NUMBER, RANK, DENSE_RANK, LAG, LEAD and NTILE rows, so a change here alters
// what each of them reports. OVER has its own row and text.
constexpr std::string_view kWindow = "QL_CONTRACT §4.7: window functions have no atomic.";
// Shared by the ARRAY_AGG, STRING_AGG and JSON_AGG rows, which are Tier 2 since the text places
// them after the scalar aggregates. PERCENTILE_CONT keeps a separate Tier 3 row, as its reason is
// a different one.
constexpr std::string_view kArrayAgg =
    "QL_CONTRACT §4.7: array_agg/string_agg/json_agg come after the scalar aggregates, bounded by the row budget.";
constexpr std::string_view kTsqueryParsers =
    "QL_CONTRACT §4.6: websearch_to_tsquery and plainto_tsquery are parsers onto the same Text filter.";
// Two rows use this text and are reached differently: the parser finds CUBE as a single word, but
// GROUPING SETS only when SETS follows GROUPING, since that row is keyed by both words.
constexpr std::string_view kGroupingSets = "QL_CONTRACT §4.7: GROUPING SETS and CUBE have no atomic.";
// Serves ST_UNION, ST_INTERSECTION and ST_DIFFERENCE. It lists the predicates an index does
// answer, which gives a replacement to a user who only needs a test and not a new shape; keep that
// list in step with what the dialect accepts.
constexpr std::string_view kOverlay =
    "QL_CONTRACT §4.4: geometry overlay (union, intersection, difference) builds new shapes and has no atomic; "
    "an index answers ST_Intersects, ST_Within, ST_Contains and ST_DWithin.";
// Serves `<=>`, `<->` and `<#>`. These are accepted in ORDER BY, so the parser's operator probe
// does not list them and meeting such a token is not yet a refusal. The text is about a distance
// compared as a condition.
constexpr std::string_view kDistanceFilter =
    "QL_CONTRACT §4.5: a distance as a FILTER (`emb <=> $v < 0.3`) is an ef-bounded approximate membership set. As "
    "an ORDER BY the same operator is Tier 1.";
// Serves PG_ROLES and PG_AUTHID, the PostgreSQL catalog relations that list roles. PG_DATABASE has
// its own text because it can point to current_database() instead.
constexpr std::string_view kNoRoles =
    "QL_CONTRACT §2 (catalog): there are no roles -- a database is a directory opened by one process, and access "
    "to it is the file system's.";

// Fallback of refuse_sql() when no row matches, paired there with Tier 3. tier_table_lookup() must
// not use it: the parser probes ordinary identifiers through that lookup, and a default there
// would refuse every unquoted column or table name.
constexpr std::string_view kDefaultMessage =
    "QL_CONTRACT: not a Tier-1 construct and not in the Tier-2/3 table; no atomic is named for it.";

// Text of refuse_range_set_rewrite(), kept out of the table since the caller names the construct.
// What counts is how many index ranges a predicate maps to: a test for one year is a single range,
// from its start up to the start of the next, while a test for one month of any year gives a
// separate range in every year.
constexpr std::string_view kRangeSetRewrite =
    "QL_CONTRACT §4.2 and §3: this rewrite's pre-image is a SET of scalar ranges over the index, not one, and a "
    "set of ranges is exactly the membership-set union `OR` and `IN (list)` compile to. That union is not built in "
    "this slice, so the multi-range form is refused here rather than emulated by a scan (QL_CONTRACT §6). The "
    "single-range forms -- EXTRACT(YEAR FROM t), date_trunc('unit', t), t::date, t >= lit, t BETWEEN, t > now() - "
    "interval -- are accepted.";

}  // namespace

// SQL rows, keyed by construct. Keys must be in upper case, because lookups fold the asked name
// and compare the whole string: `like` finds LIKE, but `SIMILAR` does not find SIMILAR TO. A new
// one-word key has a side effect: the parser probes unquoted name parts against this table, so in
// SQL that word can then be a column or table name only in quotes. A key of several words is found
// only when a caller asks for the whole phrase. Change the count with the rows: too small does not
// compile, too large adds empty rows.
const std::array<RefusalRow, 85> TIER_TABLE = {{
    {"LIKE", T2,
     "QL_CONTRACT §3: LIKE 'abc%' is a text-key prefix range; LIKE '%abc%' needs the trigram index family "
     "(pg_trgm-compatible) under a new feature bit. Neither is built."},
    {"ILIKE", T2,
     "QL_CONTRACT §3: ILIKE needs the trigram index family (pg_trgm-compatible), a new family under a feature bit."},
    {"SIMILAR TO", T3, "QL_CONTRACT §3: SIMILAR TO has no index atomic."},
    {"~", T3, "QL_CONTRACT §3: regex `~` has no index atomic."},
    {"!~", T3,
     "QL_CONTRACT §3: regex `!~` has no index atomic, as `~` has none; a prefix test is `NOT starts_with(col, "
     "'abc')`."},
    {"&&", T2,
     "QL_CONTRACT §4.4: `&&` is Tier 1 in ONE position -- a WHERE predicate `geom && <shape>` over a Point or "
     "geometry column with a spatial index, planar bounding boxes as PostGIS compares them. Array overlap, and `&&` "
     "in a SELECT list or an ORDER BY, have no atomic in this slice."},
    {"@>", T2,
     "QL_CONTRACT §4.1: containment `@>` of JSON or arrays needs a containment index over a JSON field, a family "
     "the catalog does not have. A WHERE equality on one member, `col->>'m' = v`, is answered from an expression "
     "index."},
    {"->", T2,
     "QL_CONTRACT §4.1: `col->'m'` yields a JSON value, which is neither an index key nor a projection this slice "
     "builds; `col->>'m'` reads the member as text in the two positions where it compiles."},
    {"->>", T2,
     "QL_CONTRACT §4.1: `col->>'m'` compiles in exactly TWO positions -- the target of `CREATE INDEX i ON t "
     "((col->>'m'))`, and a WHERE equality `col->>'m' = v` answered from that index. Everywhere else -- a SELECT "
     "list, ORDER BY, GROUP BY, an ordering comparison -- it is a row function over the PROJECTION-EXPRESSION "
     "surface (§7 item 5), which is not built."},
    {"#>", T2,
     "QL_CONTRACT §4.1: the path operator `#>` is a row function over the PROJECTION-EXPRESSION surface (§7 item "
     "5), which is not built; one member read as text is `col->>'m'`."},
    {"#>>", T2,
     "QL_CONTRACT §4.1: the path operator `#>>` is a row function over the PROJECTION-EXPRESSION surface (§7 item "
     "5), which is not built; one member read as text is `col->>'m'`, which an expression index answers."},
    {"JOIN", T2,
     "QL_CONTRACT §4.8: INNER/LEFT JOIN on key equality is a key lookup per driving row, scheduled after GROUP BY; "
     "a join on a non-key column and FULL OUTER JOIN are Tier 3 (they need a hash join with spill). A pattern is "
     "never compiled to a join."},
    {"OFFSET", T2,
     "QL_CONTRACT §5 deviation 4: OFFSET is a keyset continuation, never a skip count. The continuation is the "
     "prepared query's own next page; a skip count would read and discard rows, which is work proportional to the "
     "skip."},
    {"UNION", T3, "QL_CONTRACT §2: UNION has no atomic; recursion is a GRAPH_TABLE pattern."},
    {"INTERSECT", T3,
     "QL_CONTRACT §2: INTERSECT has no atomic; two predicates over one collection are one WHERE joined by AND."},
    {"EXCEPT", T3,
     "QL_CONTRACT §2: EXCEPT has no atomic; a predicate and the negation of another over one collection are one "
     "WHERE joined by AND NOT."},
    {"WITH", T2,
     "QL_CONTRACT §2: a non-recursive WITH is materialised once, bounded by QueryBudget rows; WITH RECURSIVE is "
     "Tier 3 (recursion is a GRAPH_TABLE pattern)."},
    {"OVER", T3, "QL_CONTRACT §2 and §4.7: window functions have no atomic."},
    {"CREATE VIEW", T3, "QL_CONTRACT §2: a user view has no atomic."},
    {"CREATE TRIGGER", T3, "QL_CONTRACT §2: triggers have no atomic."},
    {"DECLARE", T2,
     "QL_CONTRACT §5: a server-side cursor is the prepared query's own keyset continuation; read its pages through "
     "the cursor calls `dravino_query_open` and `dravino_query_next`."},
    {"FETCH", T2,
     "QL_CONTRACT §5: FETCH reads a declared cursor; the next page of a prepared query is read with "
     "`dravino_query_next`, which continues by keyset."},
    {"CLOSE", T2, "QL_CONTRACT §5: CLOSE ends a declared cursor; a query cursor is closed with `dravino_query_close`."},
    {"VALUES", T2,
     "QL_CONTRACT §2: a VALUES list as a relation is a constant table with no collection behind it; rows are "
     "written with `INSERT INTO t VALUES (...)`, and constants are selected with SELECT without FROM."},
    {"CASE", T2,
     "QL_CONTRACT §4.1: `CASE WHEN <cond> THEN <value> [WHEN ...] [ELSE <value>] END` is a row expression -- one "
     "row in, one value out -- and it waits on the PROJECTION-EXPRESSION surface (§7 item 5), the same surface the "
     "JSON path operators and ST_Area wait on. In a WHERE it is row-bound and never becomes an index range, so §6 "
     "does not allow it to be taken as a scan."},
    {"JSON_ARRAY_LENGTH", T2,
     "QL_CONTRACT §4.1: json_array_length is a row function over the PROJECTION-EXPRESSION surface (§7 item 5), "
     "which is not built; in a WHERE it is row-bound and never an index range (§6)."},
    {"REGEXP_REPLACE", T3,
     "QL_CONTRACT §3: regular expressions have no atomic, in a WHERE or as a row function; replace() substitutes a "
     "fixed text."},
    {"REGEXP_MATCH", T3,
     "QL_CONTRACT §3: regular expressions have no index atomic; a prefix test is starts_with(col, 'abc'), a "
     "text-key range."},
    {"COALESCE", T2,
     "QL_CONTRACT §4.1: COALESCE is a row expression and waits on the PROJECTION-EXPRESSION surface (§7 item 5); in "
     "a WHERE it is row-bound and never an index range (§6). `col IS NULL` and `col IS MISSING` test a member "
     "directly."},
    {"AT TIME ZONE", T3,
     "QL_CONTRACT §4.2 and §5 deviation 8: a declared TIMESTAMPTZ is stored as UTC microseconds in an Int; there is "
     "no time-zone storage, only display conversion."},
    {"ALL SHORTEST", T2,
     "QL_CONTRACT §4.3: a path selector stands inside a GQL body, `GRAPH_TABLE (g MATCH ... RETURN ...)`, where ANY "
     "SHORTEST is built and ALL SHORTEST is a P1 construct."},
    {"PATH_SUM", T3,
     "QL_CONTRACT §4.3: a path accumulator is SUM over the path's group variable in a LET inside a GQL body (`LET "
     "total = SUM(e.cost)`)."},
    {"PATH_PRODUCT", T3,
     "QL_CONTRACT §4.3: a path product is EXP(SUM(LN(x))) over the path's group variable in a LET inside a GQL "
     "body, for strictly positive values."},
    {"PATH_MIN", T3,
     "QL_CONTRACT §4.3: a path accumulator is MIN over the path's group variable in a LET inside a GQL body."},
    {"PATH_MAX", T3,
     "QL_CONTRACT §4.3: a path accumulator is MAX over the path's group variable in a LET inside a GQL body."},
    {"PATH_AVG", T3,
     "QL_CONTRACT §4.3: a path accumulator is AVG over the path's group variable in a LET inside a GQL body."},
    {"VERTEX_ID", T3, "QL_CONTRACT §4.3: an element's id inside a GQL body is ELEMENT_ID."},
    {"EDGE_ID", T3, "QL_CONTRACT §4.3: an element's id inside a GQL body is ELEMENT_ID."},
    {"SIMPLE", T2,
     "QL_CONTRACT §4.3: the SIMPLE path mode is a P1 construct of a GQL body; WALK, TRAIL and ACYCLIC are built."},
    {"ST_BUFFER", T3,
     "QL_CONTRACT §4.4: ST_Buffer builds a new shape and has no atomic; a distance test is ST_DWithin(col, shape, "
     "metres), which a spatial index answers."},
    {"ST_UNION", T3, kOverlay},
    {"ST_INTERSECTION", T3, kOverlay},
    {"ST_DIFFERENCE", T3, kOverlay},
    {"ST_SIMPLIFYPRESERVETOPOLOGY", T3,
     "QL_CONTRACT §4.4: topology-preserving simplification has no atomic; shapes are answered as stored."},
    {"ST_TRANSFORM", T2,
     "QL_CONTRACT §4.4: storage is WGS84 longitude/latitude (SRID 4326); reprojection is a row function that comes "
     "after the index-side predicates."},
    {"ST_ASMVT", T3,
     "QL_CONTRACT §4.4: vector-tile encoding is an aggregate over projected shapes with no atomic; read the shapes "
     "with ST_AsGeoJSON or ST_AsBinary."},
    {"ST_SIMPLIFY", T2,
     "QL_CONTRACT §4.4: ST_Simplify is a row function over the PROJECTION-EXPRESSION surface (§7 item 5), which is "
     "not built; shapes are answered as stored."},
    {"ST_AREA", T2,
     "QL_CONTRACT §4.4: ST_Area is a geodesic row function over the PROJECTION-EXPRESSION surface (§7 item 5), "
     "which is not built; in a WHERE it is row-bound and never an index range (§6)."},
    {"ST_LENGTH", T2,
     "QL_CONTRACT §4.4: ST_Length is a geodesic row function over the PROJECTION-EXPRESSION surface (§7 item 5), "
     "which is not built; in a WHERE it is row-bound and never an index range (§6)."},
    {"ST_PERIMETER", T2,
     "QL_CONTRACT §4.4: ST_Perimeter is a geodesic row function over the PROJECTION-EXPRESSION surface (§7 item 5), "
     "which is not built; in a WHERE it is row-bound and never an index range (§6)."},
    {"ST_CENTROID", T2,
     "QL_CONTRACT §4.4: ST_Centroid is a row function over the PROJECTION-EXPRESSION surface (§7 item 5), which is "
     "not built; in a WHERE it is row-bound and never an index range (§6)."},
    {"<+>", T3, "QL_CONTRACT §4.5: `<+>` L1, halfvec, sparsevec and binary quantization operators have no atomic."},
    {"<=>", T2, kDistanceFilter},
    {"<->", T2, kDistanceFilter},
    {"<#>", T2, kDistanceFilter},
    {"VECTOR_DIMS", T2,
     "QL_CONTRACT §4.5: vector_dims is a row function over the PROJECTION-EXPRESSION surface (§7 item 5); a "
     "column's dimension is fixed by its declared VECTOR(n)."},
    {"VECTOR_NORM", T2,
     "QL_CONTRACT §4.5: vector_norm is a row function over the PROJECTION-EXPRESSION surface (§7 item 5), which is "
     "not built."},
    {"L2_NORMALIZE", T2,
     "QL_CONTRACT §4.5: l2_normalize is a row function over the PROJECTION-EXPRESSION surface (§7 item 5), which is "
     "not built; the cosine distance `<=>` does not depend on the norm."},
    {"WEBSEARCH_TO_TSQUERY", T2, kTsqueryParsers},
    {"PLAINTO_TSQUERY", T2, kTsqueryParsers},
    {"TS_HEADLINE", T2,
     "QL_CONTRACT §4.6: ts_headline re-reads the stored text to mark the matches, a row function over the "
     "PROJECTION-EXPRESSION surface (§7 item 5), which is not built."},
    {"HIGHLIGHT", T2,
     "QL_CONTRACT §4.6: highlighting re-reads the stored text to mark the matches, a row function over the "
     "PROJECTION-EXPRESSION surface (§7 item 5), which is not built."},
    {"ARRAY_AGG", T2, kArrayAgg},
    {"STRING_AGG", T2, kArrayAgg},
    {"JSON_AGG", T2, kArrayAgg},
    {"PERCENTILE_CONT", T3,
     "QL_CONTRACT §4.7: an ordered-set aggregate needs every value of a group in order, not one bounded "
     "accumulator per group; it has no atomic."},
    {"GROUPING SETS", T3, kGroupingSets},
    {"CUBE", T3, kGroupingSets},
    {"ROW_NUMBER", T3, kWindow},
    {"RANK", T3, kWindow},
    {"DENSE_RANK", T3, kWindow},
    {"LAG", T3, kWindow},
    {"LEAD", T3, kWindow},
    {"NTILE", T3, kWindow},
    {"PG_PROC", T3,
     "QL_CONTRACT §2 (catalog): there are no user functions; the functions are a closed set of the dialect, so "
     "there is no function table."},
    {"PG_SETTINGS", T3,
     "QL_CONTRACT §2 (catalog): zq has no GUC table. A connection is a process here; the client settings a driver "
     "sends are accepted as notices and each answers `SHOW <name>` from a constant."},
    {"PG_ROLES", T3, kNoRoles},
    {"PG_AUTHID", T3, kNoRoles},
    {"PG_DATABASE", T3,
     "QL_CONTRACT §2 (catalog): a file is one database, so there is no database table; current_database() names "
     "it."},
    {"PG_ENUM", T3,
     "QL_CONTRACT §2 (catalog): there are no enum types; a column's Kind is one of the eight field kinds."},
    {"PG_OPERATOR", T3, "QL_CONTRACT §2 (catalog): the operators are a closed set of the dialect, not catalog rows."},
    {"PG_AM", T3,
     "QL_CONTRACT §2 (catalog): an index family is an `IndexFamily`, a closed set in the collection catalog, not an "
     "access-method row. `db_indexes` and `pg_indexes` name the family of each index."},
    {"PG_TRIGGER", T3, "QL_CONTRACT §2 (catalog): triggers have no atomic, so there is no trigger table."},
    {"PG_REWRITE", T3, "QL_CONTRACT §2 (catalog): user views have no atomic, so there are no rewrite rules."},
    {"PG_STAT_ACTIVITY", T3,
     "QL_CONTRACT §2 (catalog): there is no connection table -- a connection is a process here."},
}};

// GQL rows. With gql_mode set the word probe reads this table alone, so RANK is not refused by it
// there, and INTERSECT is Tier 2 here but Tier 3 in SQL. Two sorts of key share the table. Words
// such as SIMPLE or PATH_SUM are matched by the upper-cased word at the cursor. Descriptive names
// such as `nested quantifier` hold lower-case letters, so no probed word can equal them and they
// must be asked for by their exact text. Renaming such a key means changing its callers too.
const std::array<RefusalRow, 23> GQL_TABLE = {{
    {"ANY CHEAPEST over several edge steps", T2,
     "GQL profile P1: the cheapest search takes ONE COST, so an ANY CHEAPEST pattern crosses exactly one edge step "
     "-- one edge, quantified or not -- which carries it (design Q36). A COST per step over several edge steps is a "
     "P1 construct."},
    {"search()", T2,
     "GQL profile P1: the typo-tolerant `search()` and `search_score()` inside a GQL body are P1 constructs (design "
     "Q30). A GQL body matches text through the index as SQL spells it, `to_tsvector('simple', n.field) @@ "
     "to_tsquery('simple', q)`, and ranks with `bm25(n.field, q)`."},
    {"ALL SHORTEST", T2, "GQL profile P1: ALL SHORTEST is a P1 construct, after the P0 release."},
    {"SIMPLE", T2, "GQL profile P1: the SIMPLE path mode is a P1 construct, after the P0 release."},
    {"selector with a path mode", T2,
     "GQL profile P1: a path pattern takes a selector (ANY, ANY SHORTEST, ANY CHEAPEST, which search walks) OR a "
     "path mode (WALK, TRAIL, ACYCLIC), not both; the combined form needs a separately verified nested pattern, a "
     "P1 construct."},
    {"nested quantifier", T2,
     "GQL profile P1: a quantifier inside a quantified subpath is a P1 construct (design Q10): v1 keeps one active "
     "counter per path search. Quantifiers written one after another are accepted."},
    {"label conjunction", T2,
     "GQL profile P1: label conjunction `&` is a P1 construct; a label test is a name or an alternation `A|B`."},
    {"label negation", T2,
     "GQL profile P1: label negation `!` is a P1 construct; a label test is a name or an alternation `A|B`."},
    {"label wildcard", T2,
     "GQL profile P1: the label wildcard `%` is a P1 construct; write no label to match any element."},
    {"INTERSECT", T2, "GQL profile P1: INTERSECT inside a GRAPH_TABLE body is a P1 construct."},
    {"EXCEPT", T2, "GQL profile P1: EXCEPT inside a GRAPH_TABLE body is a P1 construct."},
    {"OPTIONAL block", T2,
     "GQL profile P1: ISO's block form OPTIONAL { MATCH ...; MATCH ... } is a P1 construct (design Q17). OPTIONAL "
     "MATCH p1, p2 [WHERE ...] already matches every pattern optional together."},
    {"OPTIONAL CALL", T2,
     "GQL profile P1: OPTIONAL CALL, the left-outer form that keeps an input row its body gives no row, is a P1 "
     "construct (design Q21). CALL (...) { ... } drops such a row, as an inner join does."},
    {"NEXT inside CALL", T2,
     "GQL profile P1: a CALL body is one stage (design Q22); NEXT inside it is a P1 construct. Chain stages after "
     "the CALL instead."},
    {"mixed UNION", T2,
     "GQL profile P1: one UNION chain takes one conjunction (design Q24); mixing UNION ALL with UNION or UNION "
     "DISTINCT needs ISO's parenthesised composite form, a P1 construct."},
    {"PATH_SUM", T3,
     "GQL profile, not adopted: a path accumulator is SUM over the path's group variable in a LET (horizontal "
     "aggregation, `LET total = SUM(e.cost)`)."},
    {"PATH_PRODUCT", T3,
     "GQL profile, not adopted: a path product is EXP(SUM(LN(x))) over the path's group variable in a LET "
     "(horizontal aggregation), for strictly positive values."},
    {"PATH_MIN", T3,
     "GQL profile, not adopted: a path accumulator is MIN over the path's group variable in a LET (horizontal "
     "aggregation)."},
    {"PATH_MAX", T3,
     "GQL profile, not adopted: a path accumulator is MAX over the path's group variable in a LET (horizontal "
     "aggregation)."},
    {"PATH_AVG", T3,
     "GQL profile, not adopted: a path accumulator is AVG over the path's group variable in a LET (horizontal "
     "aggregation)."},
    {"VERTEX_ID", T3, "GQL profile, not adopted: an element's id is ELEMENT_ID."},
    {"EDGE_ID", T3, "GQL profile, not adopted: an element's id is ELEMENT_ID."},
    {"COLUMNS", T3,
     "GQL profile, not adopted: the SQL/PGQ GRAPH_TABLE ... COLUMNS (...) body is removed, with no compatibility "
     "alias (owner decision, docs/lang/GQL_PROFILE_DESIGN.md). GRAPH_TABLE takes a GQL body: write RETURN ... "
     "instead of COLUMNS (...)."},
}};

namespace {

// A table's rows by construct, for the lookup of every word the parser
// probes; the first row of a construct is the one found.
using RowIndex = std::unordered_map<std::string_view, const RefusalRow*>;

// The index stores views and pointers into `table` and copies no row, so the table must outlive
// it. Both callers pass a constant array with static storage.
RowIndex index_rows(std::span<const RefusalRow> table) {
  RowIndex index;
  // The loop variable must stay a reference, or &row would point at a copy that dies with each
  // step. emplace() leaves an existing key alone, which is how the first of two rows with one
  // construct wins; insert_or_assign() would let the last one win.
  for (const RefusalRow& row : table) index.emplace(row.construct, &row);
  return index;
}

// Compares byte for byte, so case folding is the caller's job. Returns null for an unknown
// construct. The pointer leads into the table, not into the argument, and so stays valid after a
// temporary key is gone.
const RefusalRow* find_row(const RowIndex& index, std::string_view construct) {
  auto it = index.find(construct);
  return it == index.end() ? nullptr : it->second;
}

}  // namespace

// Folds case itself, so callers may pass a word as written: `ilike` finds the ILIKE row. An empty
// result means the word is not a listed construct, which lets the parser go on and read it as a
// name.
std::optional<RefusalRow> tier_table_lookup(std::string_view construct) {
  // Built once, on the first call; C++ lets one thread run the initialisation while others wait
  // for it.
  static const RowIndex index = index_rows(TIER_TABLE);
  if (const RefusalRow* row = find_row(index, upper_ascii(construct))) return *row;
  return std::nullopt;
}

// For callers that have already decided to refuse: it gives an error for any input, unlike
// tier_table_lookup(). The error carries the construct in upper case, so `similar to` is reported
// as SIMILAR TO, Tier 3, with the row's text.
LangError refuse_sql(std::string_view construct) {
  std::string upper = upper_ascii(construct);
  auto row = tier_table_lookup(upper);
  // A missing row is not a fault here: the user gets the default text at Tier 3. `upper` may be
  // moved from because the lookup that read it is over.
  if (!row) return LangError::refused(std::move(upper), kDefaultMessage, Tier::Three);
  return LangError::refused(std::move(upper), row->message, row->tier);
}

// Does not fold case, because keys such as `OPTIONAL block` mix cases: that spelling is found,
// `OPTIONAL BLOCK` is not. Word probes must therefore upper-case the word first. The result is a
// finished error, not the row as in the SQL lookup.
std::optional<LangError> gql_refusal_lookup(std::string_view name) {
  static const RowIndex index = index_rows(GQL_TABLE);
  const RefusalRow* row = find_row(index, name);
  if (!row) return std::nullopt;
  return LangError::refused(std::string(row->construct), row->message, row->tier);
}

// For names written into the grammar code, such as `OPTIONAL CALL`, where a missing row means that
// code and table have drifted apart. That is why there is no default text as in refuse_sql().
LangError refuse_gql(std::string_view name) {
  auto refusal = gql_refusal_lookup(name);
  // The return below dereferences `refusal`, so it relies on kernel::fault() not coming back.
  if (!refusal) kernel::fault(fmt::format("`{}` is not a row of refuse::GQL_TABLE", name));
  return std::move(*refusal);
}

// The construct goes into the error as the caller spelled it, without case folding or a lookup,
// and the tier is Two on each call. Use it where a rewrite would need several index ranges; a
// construct that has a row goes through refuse_sql().
LangError refuse_range_set_rewrite(std::string_view construct) {
  return LangError::refused(std::string(construct), kRangeSetRewrite, Tier::Two);
}

}  // namespace dravino::lang::front
