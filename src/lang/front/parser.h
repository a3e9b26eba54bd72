// The parser cursor shared by every grammar routine, SQL and GQL alike: the
// token list (ending in End, past which the cursor never moves), the nesting
// limit, the refusal probes that turn a known unsupported construct into a
// tiered refusal before a syntax error is reported, and the name readers.
// The grammars are free functions over a Parser, each declared with the
// records it reads; parse_one (parse/parse_one.h) is the entry point.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lang/front/token.h"
#include "lang/lang_error.h"

namespace dravino::lang::front {

class Parser {
 public:
  static constexpr uint32_t kMaxDepth = 32;

  // `tokens` is the lexer's output: it ends in exactly one End. The parser
  // borrows the statement text the list borrows.
  explicit Parser(TokenList tokens);

  // --- Cursor. Look-ahead is clamped to the End token; the tokens read
  // borrow the statement text.
  Token current() const { return tokens_[pos_]; }
  Token peek_at(size_t k) const;
  Token advance();
  std::optional<std::string> peek_keyword() const { return upper_identifier(current()); }
  std::optional<std::string> peek_keyword_at(size_t k) const { return upper_identifier(peek_at(k)); }
  bool at(TokenKind kind) const { return tokens_.kind_at(pos_) == kind; }
  bool at_keyword(std::string_view word) const { return is_keyword(current(), word); }
  bool at_keyword_at(size_t k, std::string_view word) const { return is_keyword(peek_at(k), word); }
  uint64_t byte_offset() const { return current().offset; }
  size_t position() const { return pos_; }
  void rewind(size_t position);  // back to a position taken earlier
  Token token_at(size_t position) const;  // a token of a position taken earlier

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
  // A column as a row's value names it: up to three parts (`c`, `t.c`,
  // `s.t.c`), read as name() reads them; the last part.
  LangResult<std::string> column_name();
  // Takes a `pg_catalog.` that qualifies a call (the word after it is
  // followed by `(`): the built-in functions live in that schema, so the
  // qualified call is the bare one.
  void skip_catalog_qualifier();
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

  // --- State the grammars share.
  std::optional<std::string> relation_alias;  // set and restored by GRAPH_TABLE
  bool gql_mode = false;                      // true inside a GQL body
  bool srid_given = false;                    // the last shape carried SRID 4326
  std::optional<bool> geo_cast;               // last ::geometry (true) / ::geography (false)

 private:
  static bool is_keyword(const Token& token, std::string_view word);
  LangResult<std::string> dotted_name(int max_parts);
  std::optional<LangError> refuse_gql_construct_word(std::string_view word) const;

  TokenList tokens_;
  size_t pos_ = 0;
  uint32_t depth_ = 0;
};

// Names separated by commas, then `close`, which is taken.
LangResult<std::vector<std::string>> names_until(Parser& p, TokenKind close);
// "(" names ")".
LangResult<std::vector<std::string>> paren_name_list(Parser& p);

}  // namespace dravino::lang::front
