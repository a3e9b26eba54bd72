/*
 * Builds pieces of SQL text: identifiers, string literals and the key of an index. An identifier
 * is left bare only if it has a plain lower-case spelling and is absent from the sorted keyword
 * table; otherwise it goes through the same quoting helper as literals, with a different quote
 * character. Index keys are put together from these two functions, so field and member names are
 * quoted by the same rules.
 */
#include "lang/sql_text.h"

#include <algorithm>
#include <array>

namespace dravino::lang {
namespace {

// PostgreSQL 15's reserved keywords, with those that may not name a column
// and those that may not name a type or function, in byte order. Every
// other keyword is unreserved and safe as a bare name.
constexpr std::array RESTRICTED_KEYWORDS = std::to_array<std::string_view>({
    "all",           "analyse",        "analyze",           "and",          "any",           "array",
    "as",            "asc",            "asymmetric",        "authorization", "between",      "bigint",
    "binary",        "bit",            "boolean",           "both",         "case",          "cast",
    "char",          "character",      "check",             "coalesce",     "collate",       "collation",
    "column",        "concurrently",   "constraint",        "create",       "cross",         "current_catalog",
    "current_date",  "current_role",   "current_schema",    "current_time", "current_timestamp",
    "current_user",  "dec",            "decimal",           "default",      "deferrable",    "desc",
    "distinct",      "do",             "else",              "end",          "except",        "exists",
    "extract",       "false",          "fetch",             "float",        "for",           "foreign",
    "freeze",        "from",           "full",              "grant",        "greatest",      "group",
    "grouping",      "having",         "ilike",             "in",           "initially",     "inner",
    "inout",         "int",            "integer",           "intersect",    "interval",      "into",
    "is",            "isnull",         "join",              "lateral",      "leading",       "least",
    "left",          "like",           "limit",             "localtime",    "localtimestamp", "national",
    "natural",       "nchar",          "none",              "normalize",    "not",           "notnull",
    "null",          "nullif",         "numeric",           "offset",       "on",            "only",
    "or",            "order",          "out",               "outer",        "overlaps",      "overlay",
    "placing",       "position",       "precision",         "primary",      "real",          "references",
    "returning",     "right",          "row",               "select",       "session_user",  "setof",
    "similar",       "smallint",       "some",              "substring",    "symmetric",     "table",
    "tablesample",   "then",           "time",              "timestamp",    "to",            "trailing",
    "treat",         "trim",           "true",              "union",        "unique",        "user",
    "using",         "values",         "varchar",           "variadic",     "verbose",       "when",
    "where",         "window",         "with",              "xmlattributes", "xmlconcat",    "xmlelement",
    "xmlexists",     "xmlforest",      "xmlnamespaces",     "xmlparse",     "xmlpi",         "xmlroot",
    "xmlserialize",  "xmltable",
});
// The binary search in quote_ident needs this order. A keyword added out of place stops the build
// instead of being missed at run time.
static_assert(std::ranges::is_sorted(RESTRICTED_KEYWORDS));

// Upper-case letters fail the test because PostgreSQL folds unquoted names to lower case, so
// `Total` would come back as `total`. An empty name, a leading digit and bytes outside ASCII fail
// too.
bool plain_identifier(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  return std::ranges::all_of(name,
                             [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

// Doubles each quote character found inside the text: `it's` with a single quote becomes
// `'it''s'`. Other characters, backslashes included, are copied as they are. The reserved size
// covers the two outer quotes, and doubled ones may grow the string further.
std::string quoted(std::string_view text, char quote) {
  std::string out(1, quote);
  out.reserve(text.size() + 2);
  for (char c : text) {
    out.push_back(c);
    if (c == quote) out.push_back(quote);
  }
  out.push_back(quote);
  return out;
}

}  // namespace

// The span views a constant array with static storage, so it stays valid for the whole run.
std::span<const std::string_view> restricted_keywords() { return RESTRICTED_KEYWORDS; }

// `user_id` stays bare, while `order` becomes `"order"` because it is in the keyword table.
std::string quote_ident(std::string_view name) {
  if (plain_identifier(name) && !std::ranges::binary_search(RESTRICTED_KEYWORDS, name)) return std::string(name);
  return quoted(name, '"');
}

std::string quote_literal(std::string_view text) { return quoted(text, '\''); }

// Without an expression the key is just the column. Lower on `email` gives `lower(email)`, and any
// other kind is written as a JSON member lookup, so a new kind needs its own branch before the
// last return.
std::string index_key_sql(std::string_view field, const std::optional<engine::catalog::IndexExpression>& expression) {
  using Kind = engine::catalog::IndexExpression::Kind;
  if (!expression) return quote_ident(field);
  if (expression->kind == Kind::Lower) return "lower(" + quote_ident(field) + ")";
  // PostgreSQL wants parentheses around an index expression that is not a plain function call. The
  // field is quoted as an identifier and the member as a string: `(data->>'city')`.
  return "(" + quote_ident(field) + "->>" + quote_literal(expression->member) + ")";
}

}  // namespace dravino::lang
