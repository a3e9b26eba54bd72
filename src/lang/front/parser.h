// The parser cursor shared by every grammar routine, SQL and GQL alike: the
// token list (ending in End, past which the cursor never moves), the nesting
// limit, the refusal probes that turn a known unsupported construct into a
// tiered refusal before a syntax error is reported, and the name readers.
// Entry points: parse_one (one statement text) and parse_operand (one
// operand text, for tests and fuzzing).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lang/front/statement.h"
#include "lang/front/token.h"
#include "lang/gql/body.h"
#include "lang/gql/expr.h"
#include "lang/gql/graph_table.h"
#include "lang/gql/pattern.h"
#include "lang/gql/return.h"
#include "lang/lang_error.h"
#include "lang/sql/operand.h"
#include "lang/sql/predicate.h"
#include "lang/sql/rank_expr.h"
#include "lang/sql/row_expr.h"
#include "lang/sql/select_statement.h"
#include "lang/sql/where_expr.h"

namespace dravino::lang {

struct ColumnType;
struct ColumnDef;
struct AlterAction;
struct WithIndexClause;

class Parser {
 public:
  static constexpr uint32_t kMaxDepth = 32;

  // `tokens` is the lexer's output: it ends in exactly one End.
  explicit Parser(std::vector<Token> tokens);

  // --- Cursor. Look-ahead is clamped to the End token.
  const Token& current() const { return tokens_[pos_]; }
  const Token& peek_at(size_t k) const;
  Token advance();
  std::optional<std::string> peek_keyword() const { return upper_identifier(current()); }
  std::optional<std::string> peek_keyword_at(size_t k) const { return upper_identifier(peek_at(k)); }
  bool at(TokenKind kind) const { return current().kind == kind; }
  bool at_keyword(std::string_view word) const { return is_keyword(current(), word); }
  bool at_keyword_at(size_t k, std::string_view word) const { return is_keyword(peek_at(k), word); }
  uint64_t byte_offset() const { return current().offset; }
  size_t position() const { return pos_; }
  void rewind(size_t position);  // back to a position taken earlier

  bool eat(TokenKind kind);
  bool eat(const Token& token);  // same kind and payload
  bool eat_keyword(std::string_view word);  // word in upper case
  // On a miss: the operator probe's refusal, else "expected `{}`, found `{}`".
  LangResult<void> expect_keyword(std::string_view word);
  LangResult<void> expect_token(TokenKind kind);
  LangError syntax_here(std::string message) const { return LangError::syntax(std::move(message), byte_offset()); }

  // --- Names.
  // One or two parts, each an Ident (refusal-probed) or a QuotedIdent; the
  // last part as written.
  LangResult<std::string> name();
  // A collection name in its stored form (qualify_name of schema and name).
  LangResult<std::string> qualified_name();
  // One part of a relation name; "expected a name" is reported at `offset`.
  LangResult<std::string> relation_name_part(uint64_t offset);

  // --- Refusal probes; nothing when the cursor holds no known construct.
  std::optional<LangError> refuse_construct_at_cursor() const;
  std::optional<LangError> refuse_operator_at_cursor() const;
  // The operator half of the probe: `&&`, `@>`, `<+>`, `->`, `->>`, `#>`,
  // `#>>` and `~` outside GQL.
  std::optional<LangError> refuse_operator_token() const;
  // `word` is the upper-cased word at the cursor; following words are read
  // from the tokens after it.
  std::optional<LangError> refuse_construct_word(std::string_view word) const;

  // Whether the SELECT at the cursor reads FROM GRAPH_TABLE at bracket depth
  // 0, and how many tokens ahead that FROM stands.
  struct GraphTableAhead {
    bool graph_table = false;
    size_t distance = 0;
  };
  GraphTableAhead graph_table_ahead() const;

  // --- Nesting. Every routine that can recurse into itself holds a Nest for
  // its duration: 32 levels are accepted, the 33rd fails "statement nests
  // deeper than 32" at the current token.
  class Nest {
   public:
    Nest(Nest&& other) noexcept : parser_(std::exchange(other.parser_, nullptr)) {}
    Nest(const Nest&) = delete;
    Nest& operator=(const Nest&) = delete;
    Nest& operator=(Nest&&) = delete;
    ~Nest() {
      if (parser_ && parser_->depth_ > 0) --parser_->depth_;
    }

   private:
    friend class Parser;
    explicit Nest(Parser* parser) : parser_(parser) {}
    Parser* parser_;
  };
  LangResult<Nest> nest();
  uint32_t depth() const { return depth_; }

  // --- Grammar.
  // One statement, dispatched on its first word; the cursor stays after it.
  LangResult<Statement> statement();
  // A literal, $n, a negated number or a scalar subquery, with trailing casts.
  LangResult<Operand> operand();
  // Zero or more `::type` casts; each is a no-op on the value. Sets geo_cast.
  LangResult<void> cast_suffix();

  // --- SELECT over one relation: clauses, select list, ORDER BY.
  LangResult<SelectStatement> select();  // cursor on SELECT
  // count/sum/min/max/avg followed by `(`; none (nothing consumed) otherwise.
  LangResult<std::optional<SelectExpr::Aggregate>> aggregate_call();
  LangResult<std::vector<WhereExpr>> where_clause();  // the condition as conjuncts
  LangResult<GroupKey> group_by();
  LangResult<std::vector<HavingTerm>> having();
  LangResult<OrderKey> order_by();
  LangResult<SelectItem> select_item();
  // Whether `word` (upper-cased, `k` tokens ahead) opens a row expression.
  bool is_row_expression_start(std::string_view word, size_t k) const;
  // Level 0 is a whole select expression: + - over * / over the distance
  // operators over leaves (level 3).
  LangResult<RankExpr> select_expr(unsigned level);
  LangResult<RankExpr> select_leaf();
  // `, <shape>` after the column of ST_Distance, held to the geography rule.
  LangResult<GeoArg> st_distance_point();
  // The ranking check: arithmetic over index leaves and numbers.
  static LangResult<ScoreTree> rank_expr(RankExpr expr);

  // --- Row expressions (computed select-list columns, UPDATE values).
  LangResult<ParsedRowExpr> row_expr();
  LangResult<ParsedRowExpr> row_function();  // one operand of a row expression
  LangResult<Operand> row_literal();
  LangResult<ParsedRowExpr> row_casts(ParsedRowExpr expr);

  // --- WHERE: OR over AND over NOT over groups, EXISTS and predicates.
  LangResult<WhereExpr> where_or();
  LangResult<WhereExpr> where_and();
  LangResult<WhereExpr> where_factor();
  struct PredicateRead {
    Predicate predicate;
    bool negated = false;  // the predicate consumed a NOT of its own (NOT IN)
  };
  LangResult<PredicateRead> predicate();
  // One of = <> != < <= > >=; `label` names what stands before it.
  LangResult<CompareOp> compare_op(std::string_view label);
  LangResult<TimeUnit> extract_field();
  LangResult<std::string> json_member();  // the quoted member after ->>
  LangResult<Predicate> search_call();
  LangResult<Predicate> to_tsvector_predicate();
  // After IN: a value list, or a one-column subquery over the key.
  LangResult<Predicate> in_list(std::string column);
  // CURRENT_TIMESTAMP, NOW() or CURRENT_DATE with +/- INTERVAL terms; none
  // (nothing consumed) when the cursor holds no clock word.
  LangResult<std::optional<Clock>> clock_operand();
  LangResult<int64_t> interval_literal();  // cursor on INTERVAL

  // --- Shapes, spatial predicates and text search calls.
  // A constructor call, or a bare literal or parameter (GeoJSON text); sets
  // srid_given and geo_cast.
  LangResult<GeoArg> spatial_constructor();
  LangResult<SpatialOp> spatial_predicate_name();
  struct SpatialArgs {
    GeoArg shape;
    std::optional<Operand> radius;  // DWithin only
  };
  // From the `,` after the first argument to the closing `)`, with the
  // geography and SRID rules of the relation.
  LangResult<SpatialArgs> spatial_predicate_args(SpatialOp op);
  LangResult<void> text_search_config();  // 'simple'
  LangResult<std::string> to_tsvector_call();
  LangResult<TsQuery> to_tsquery_call();

  // --- Writes: INSERT, UPDATE, DELETE and the values they take.
  LangResult<Statement> insert();
  LangResult<Statement> update();
  LangResult<Statement> delete_statement();
  // One value of VALUES: a pgcrypto call, a shape that carries SRID 4326,
  // or an operand.
  LangResult<Operand> write_value();
  // The pgcrypto call at the cursor (a nested call counts one nesting level
  // while its arguments are read); nothing, cursor unmoved, when none stands.
  LangResult<std::optional<Operand>> crypto_call();
  bool is_spatial_constructor() const;
  // After WHERE: `_key = operand` ending the statement gives the operand;
  // anything else gives nothing with the parser as it was.
  std::optional<Operand> key_predicate();
  LangResult<void> refuse_returning(std::string_view statement_word);
  bool cascade_clause();  // CASCADE; an optional RESTRICT gives false

  // --- Session statements.
  LangResult<Statement> transaction();  // BEGIN, START, COMMIT, END, ROLLBACK, ABORT
  LangResult<Statement> set();          // SET, RESET
  LangResult<Statement> show();         // the cursor on SHOW
  // The tokens up to `;` or the end, each as describe_token, joined by one space.
  std::string rest_of_statement_text();
  // SELECT of server values and constants; nothing, with the parser as it
  // was, when the statement is not of that form.
  std::optional<Statement> select_without_from();

  // --- DDL.
  LangResult<Statement> create();
  LangResult<Statement> create_index();  // the cursor on INDEX or UNIQUE
  LangResult<Statement> alter();
  LangResult<Statement> drop();
  LangResult<Statement> property_graph(bool alter);  // the cursor on PROPERTY
  // One SQL column type mapped onto its stored Kind and declared spelling.
  LangResult<ColumnType> column_type();
  // A column name, its type and its column constraints.
  LangResult<ColumnDef> column_def();
  LangResult<AlterAction> alter_action();
  LangResult<WithIndexClause> with_index_clause();  // after WITH
  LangResult<std::vector<std::string>> paren_name_list();
  LangResult<bool> if_exists();  // an optional IF EXISTS

  // --- State the grammars share.
  std::optional<std::string> relation_alias;  // set and restored by GRAPH_TABLE
  bool gql_mode = false;                      // true inside a GQL body
  bool srid_given = false;                    // the last shape carried SRID 4326
  std::optional<bool> geo_cast;               // last ::geometry (true) / ::geography (false)

  // --- GQL: cursor helpers every GQL grammar routine uses.
  // An unquoted identifier folded to ASCII lower case, or a quoted one as
  // written; else "expected {description}, found `...`".
  LangResult<std::string> identifier(std::string_view description);
  // An identifier or quoted identifier, as written.
  LangResult<std::string> exact_name(std::string_view description);
  // Both words consumed, or neither.
  bool eat_keyword_pair(std::string_view first, std::string_view second);
  // The refusal probe's refusal, else "expected {}, found `{}`" here.
  LangError expected(std::string_view description) const;

  // --- GRAPH_TABLE select; the cursor on SELECT, its FROM `distance_to_from`
  // tokens ahead.
  LangResult<GraphTableSelect> graph_table_select(size_t distance_to_from);

  // --- GQL bodies, stages and clauses.
  LangResult<GqlBody> gql_body();
  LangResult<GqlPart> gql_union();
  LangResult<GqlStage> gql_stage();
  LangResult<std::vector<GqlClause>> gql_clauses();
  LangResult<GqlClause> match_clause(bool optional);
  LangResult<ParsedExpr> exists_body();  // cursor after EXISTS

  // --- GQL path patterns and labels.
  LangResult<PathPattern> path_pattern();
  LangResult<std::optional<PathPrefix>> path_prefix();
  LangResult<NodePattern> node_pattern();
  LangResult<EdgePattern> edge_pattern();
  LangResult<EdgePattern> edge_filler(EdgeDirection direction);
  LangResult<std::optional<Quantifier>> quantifier();
  LangResult<uint32_t> quantifier_bound();
  LangResult<std::optional<std::string>> element_variable();
  LangResult<std::optional<LabelExpr>> label_expr();
  LangResult<std::string> label_term();

  // --- GQL result clauses. `bare_names` (the outer SELECT) allows a name
  // without AS before the token at `from_position`.
  LangResult<ReturnClause> return_clause();  // after RETURN
  struct OutputItems {
    bool star = false;
    std::vector<OutputItem> items;
  };
  LangResult<OutputItems> output_items(bool bare_names, size_t from_position);
  LangResult<std::optional<std::vector<ParsedExpr>>> gql_group_by();
  LangResult<std::vector<GqlOrderKey>> gql_order_by();
  LangResult<RowCount> row_count(std::string_view keyword);

  // --- GQL expressions: OR over AND over NOT and one comparison over IN
  // over `||` and the distance operators over + - over * / % over ^ over
  // unary minus over primaries.
  LangResult<ParsedExpr> gql_expr();
  LangResult<ParsedExpr> gql_and();
  LangResult<ParsedExpr> gql_not();
  LangResult<ParsedExpr> gql_in();
  LangResult<ParsedExpr> gql_concat();
  enum class GqlLevel : uint8_t { Additive, Multiplicative, Power };
  LangResult<ParsedExpr> gql_operator_level(GqlLevel level);
  LangResult<ParsedExpr> gql_unary();
  LangResult<ParsedExpr> gql_primary();
  LangResult<ParsedExpr> gql_property_ref();
  LangResult<std::vector<ParsedExpr>> gql_expr_list();  // after `(`, through `)`
  LangResult<ParsedExpr> gql_case();                    // after CASE
  LangResult<GqlCastType> gql_cast_target();
  // A word followed by `(`: the expression pack, the host forms and the
  // pack's refusals. The cursor on the word.
  LangResult<ParsedExpr> gql_call();
  // The host form the upper-cased name opens; none (nothing consumed) when
  // the name opens none.
  LangResult<std::optional<HostForm>> gql_host_form(std::string_view name);

 private:
  static bool is_keyword(const Token& token, std::string_view word);
  std::optional<LangError> refuse_gql_construct_word(std::string_view word) const;
  LangResult<Statement> explain();
  LangResult<Operand> scalar_subquery();
  LangResult<Operand> literal();

  std::vector<Token> tokens_;
  size_t pos_ = 0;
  uint32_t depth_ = 0;
};

// Unsupported "date_trunc('{}', t): ... names year, month, day, hour, minute
// and second", with the unit as written.
LangError refuse_trunc_unit(std::string_view written);

// Tokenizes and parses exactly one statement, optionally followed by one `;`.
LangResult<Statement> parse_one(std::string_view text);

// Tokenizes and parses exactly one operand that must fill the whole text.
LangResult<Operand> parse_operand(std::string_view text);

}  // namespace dravino::lang
