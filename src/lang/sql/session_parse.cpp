// The statements a client driver sends around its queries: transaction
// control, SET and RESET, SHOW, and the SELECT of server values and
// constants that probes the connection.
#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "lang/front/parser.h"
#include "lang/names.h"
#include "lang/sql/operand.h"
#include "lang/sql/session.h"
#include "lang/sql/write_statements.h"
#include "lang/try.h"

namespace dravino::lang::sql {

using front::Parser;
using front::Statement;
using front::TokenKind;
using front::describe_token;
using front::upper_ascii;

namespace {

// Settings a SET changes for the vector searches of the session.
constexpr std::array<std::string_view, 3> kKnobs = {"diskann.query_search_list_size", "hnsw.ef_search",
                                                    "ef_search"};

// Shared by the three refusals in transaction(): SAVEPOINT, RELEASE and ROLLBACK TO.
constexpr std::string_view kSavepoint =
    "QL_CONTRACT §2: a transaction commits or rolls back whole, so a savepoint has no atomic; ROLLBACK undoes the "
    "whole transaction.";

// Takes at most one of the two optional words; when neither is there, the cursor stays where it
// was.
void eat_transaction_or_work(Parser& p) {
  if (!p.eat_keyword("TRANSACTION")) p.eat_keyword("WORK");
}

// The modes after BEGIN or START TRANSACTION, with or without commas
// between them. A transaction holds the writer lock from its BEGIN to its
// end, so it is serializable and no mode asks for what it lacks: the modes
// are read and only READ ONLY is kept.
LangResult<bool> transaction_modes(Parser& p) {
  bool read_only = false;
  for (bool first = true;; first = false) {
    // Saved before the comma is tried, so that the exit below can give back a comma with no mode
    // after it.
    const size_t before = p.position();
    if (!first) p.eat(TokenKind::Comma);
    if (p.eat_keyword("ISOLATION")) {
      LANG_TRY_VOID(p.expect_keyword("LEVEL"));
      if (p.eat_keyword("SERIALIZABLE")) continue;
      // REPEATABLE falls through to the READ expected below. The other two levels start with READ
      // and end inside this branch. The level itself is not stored, so `ISOLATION LEVEL READ
      // COMMITTED` leaves read_only as it was.
      if (!p.eat_keyword("REPEATABLE")) {
        LANG_TRY_VOID(p.expect_keyword("READ"));
        if (!p.eat_keyword("COMMITTED")) LANG_TRY_VOID(p.expect_keyword("UNCOMMITTED"));
        continue;
      }
      LANG_TRY_VOID(p.expect_keyword("READ"));
    } else if (p.eat_keyword("READ")) {
      if (p.eat_keyword("WRITE")) continue;
      LANG_TRY_VOID(p.expect_keyword("ONLY"));
      read_only = true;
    } else if (!p.eat_keyword("DEFERRABLE")) {
      // Both words are checked before either is taken, so a NOT that starts something else is left
      // in place. This is also the normal way out of the loop, for instance at the end of a plain
      // BEGIN.
      if (!p.at_keyword("NOT") || !p.at_keyword_at(1, "DEFERRABLE")) {
        p.rewind(before);  // a comma that leads nowhere stays for parse_one to report
        return read_only;
      }
      p.advance();
      p.advance();
    }
  }
}

// After COMMIT or ROLLBACK: AND NO CHAIN is the plain end; AND CHAIN, which
// opens the next transaction at once, is refused.
LangResult<void> chain_clause(Parser& p, std::string_view word) {
  if (!p.at_keyword("AND")) return {};
  // The words are looked at before any is consumed. An AND followed by something else is therefore
  // left at the cursor, and the statement ends in front of it.
  if (p.at_keyword_at(1, "NO") && p.at_keyword_at(2, "CHAIN")) {
    for (int i = 0; i < 3; ++i) p.advance();
    return {};
  }
  if (!p.at_keyword_at(1, "CHAIN")) return {};
  return std::unexpected(LangError::unsupported(fmt::format(
      "{0} AND CHAIN: a transaction is opened by its own BEGIN, the writer lock taken anew; write {0}, then BEGIN",
      word)));
}

// Maps an upper-case word to the server value it names, without touching the parser; the four
// spellings of the user give one kind. Parentheses are the caller's business.
std::optional<FromlessItem> server_value(std::string_view word) {
  if (word == "VERSION") return FromlessItem{FromlessItem::Version{}};
  if (word == "DB_VERSION") return FromlessItem{FromlessItem::DbVersion{}};
  if (word == "CURRENT_SCHEMA") return FromlessItem{FromlessItem::CurrentSchema{}};
  if (word == "CURRENT_DATABASE") return FromlessItem{FromlessItem::CurrentDatabase{}};
  if (word == "USER" || word == "CURRENT_USER" || word == "SESSION_USER" || word == "CURRENT_ROLE") {
    return FromlessItem{FromlessItem::CurrentUser{}};
  }
  if (word == "PG_BACKEND_PID") return FromlessItem{FromlessItem::BackendPid{}};
  if (word == "POSTGIS_VERSION") return FromlessItem{FromlessItem::PostgisVersion{}};
  return std::nullopt;
}

// A pgcrypto call or a bare string, number or parameter; nothing when the
// cursor holds anything else or the call fails.
std::optional<Operand> fromless_operand(Parser& p) {
  // Three outcomes are told apart: an error, a parsed call, or no call at the cursor. The error is
  // dropped here, since giving nothing makes select_without_from rewind and leave the statement to
  // another grammar.
  auto call = crypto_call(p);
  if (!call) return std::nullopt;
  if (*call) return std::move(**call);
  switch (p.current().kind) {
    case TokenKind::Str: return Operand{Operand::Str{p.advance().text()}};
    case TokenKind::Number: return Operand{p.advance().number()};
    case TokenKind::Param: return Operand{Operand::Param{p.advance().param()}};
    default: return std::nullopt;
  }
}

// One item without its alias; nothing when the form does not apply.
std::optional<FromlessItem> fromless_item(Parser& p) {
  p.skip_catalog_qualifier();
  if (auto word = p.peek_keyword()) {
    if (auto item = server_value(*word)) {
      p.advance();
      // The parentheses are optional for all server values, so both `version()` and `current_user`
      // pass. An opening one must be closed at once; an argument means the form does not apply.
      if (p.eat(TokenKind::LParen) && !p.eat(TokenKind::RParen)) return std::nullopt;
      return item;
    }
    if (*word == "CURRENT_SETTING") {
      p.advance();
      if (!p.eat(TokenKind::LParen) || !p.at(TokenKind::Str)) return std::nullopt;
      std::string name = p.advance().text();
      // Skips one token as the second argument, whatever it is; a longer expression then fails on
      // the closing parenthesis.
      if (p.eat(TokenKind::Comma)) p.advance();  // missing_ok: answered the same either way
      if (!p.eat(TokenKind::RParen)) return std::nullopt;
      return FromlessItem{FromlessItem::CurrentSetting{std::move(name)}};
    }
  }
  std::optional<Operand> left = fromless_operand(p);
  if (!left) return std::nullopt;
  // `SELECT 1` ends here as a Value, while `SELECT 1 = 1` goes on to read the right side and
  // becomes an Equals.
  if (!p.eat(TokenKind::Eq)) return FromlessItem{FromlessItem::Value{std::move(*left)}};
  std::optional<Operand> right = fromless_operand(p);
  if (!right) return std::nullopt;
  return FromlessItem{FromlessItem::Equals{std::move(*left), std::move(*right)}};
}

// Reads the whole statement or gives nothing. A failure can leave the cursor midway, so the caller
// has to restore the parser.
std::optional<FromlessSelect> fromless_items(Parser& p) {
  if (!p.eat_keyword("SELECT")) return std::nullopt;
  FromlessSelect select;
  do {
    std::optional<FromlessItem> item = fromless_item(p);
    if (!item) return std::nullopt;
    std::optional<std::string> alias;
    // Without AS, an identifier counts as the alias unless it is FROM. In `SELECT 1 FROM t` the
    // FROM stays at the cursor, and the end check below turns the statement down.
    if (p.eat_keyword("AS") || (p.at(TokenKind::Ident) && !p.at_keyword("FROM")) || p.at(TokenKind::QuotedIdent)) {
      auto name = p.name();
      if (!name) return std::nullopt;
      alias = std::move(*name);
    }
    select.items.push_back({std::move(*item), std::move(alias)});
  } while (p.eat(TokenKind::Comma));
  // Anything left over, such as FROM or an operator, means this is not the constant form, even
  // though the items read so far were fine.
  if (!p.at(TokenKind::Semicolon) && !p.at(TokenKind::End)) return std::nullopt;
  return select;
}

}  // namespace

// Expects the cursor on the statement's first word, which it takes and compares in upper case.
// Savepoint words are refused before their arguments are read. Whatever matches none of the tests
// is handled as ROLLBACK at the end, which is how ABORT gets there.
LangResult<Statement> transaction(Parser& p) {
  const std::string word = upper_ascii(p.advance().text());
  if (word == "SAVEPOINT") return std::unexpected(LangError::refused("SAVEPOINT", kSavepoint, Tier::Three));
  if (word == "RELEASE") return std::unexpected(LangError::refused("RELEASE SAVEPOINT", kSavepoint, Tier::Three));
  if (word == "BEGIN") {
    if (p.eat_keyword("BULK")) return Statement{Statement::BeginBulk{}};
    eat_transaction_or_work(p);
    return Statement{Statement::Begin{LANG_TRY(transaction_modes(p))}};
  }
  if (word == "START") {
    LANG_TRY_VOID(p.expect_keyword("TRANSACTION"));
    return Statement{Statement::Begin{LANG_TRY(transaction_modes(p))}};
  }
  if (word == "COMMIT" || word == "END") {
    if (p.eat_keyword("BULK")) return Statement{Statement::EndBulk{}};
    eat_transaction_or_work(p);
    LANG_TRY_VOID(chain_clause(p, "COMMIT"));
    return Statement{Statement::Commit{}};
  }
  eat_transaction_or_work(p);
  // Tested before the chain clause, so that `ROLLBACK TO x` gets the savepoint refusal and is not
  // taken for a plain rollback with words left over.
  if (p.at_keyword("TO")) {
    return std::unexpected(LangError::refused("ROLLBACK TO SAVEPOINT", kSavepoint, Tier::Three));
  }
  LANG_TRY_VOID(chain_clause(p, "ROLLBACK"));
  return Statement{Statement::Rollback{}};
}

// Handles SET and RESET together. The special forms without `=` or TO come first, because the
// general path would read their first word as a setting name. Known search settings become SetKnob
// with a parsed operand; others become SetText with the remaining tokens as text.
LangResult<Statement> set(Parser& p) {
  const bool reset = p.eat_keyword("RESET");
  if (!reset) LANG_TRY_VOID(p.expect_keyword("SET"));
  // The scope word is accepted but not recorded in the statement.
  if (!p.eat_keyword("LOCAL")) p.eat_keyword("SESSION");
  if (p.eat_keyword("TIME")) {
    LANG_TRY_VOID(p.expect_keyword("ZONE"));
    return Statement{Statement::SetText{"TimeZone", rest_of_statement_text(p)}};
  }
  // In `SET SESSION CHARACTERISTICS ...` the SESSION was already taken as a scope word above, so
  // only this word is left to recognise.
  if (p.eat_keyword("CHARACTERISTICS")) {
    return Statement{Statement::SetText{"session characteristics", rest_of_statement_text(p)}};
  }
  if (!reset && p.eat_keyword("TRANSACTION")) {
    return Statement{Statement::SetText{"transaction", rest_of_statement_text(p)}};
  }
  if (reset && p.eat_keyword("ALL")) return Statement{Statement::SetText{"all", "DEFAULT"}};
  std::string setting = LANG_TRY(p.name());
  // The short names gain their prefix before the knob test. `query_search_list_size` becomes
  // `diskann.query_search_list_size`, which is in kKnobs; `diskann.query_rescore` is not in that
  // list and goes on as text.
  if (eq_ignore_ascii_case(setting, "query_rescore") || eq_ignore_ascii_case(setting, "query_search_list_size")) {
    setting = "diskann." + setting;
  }
  if (reset) return Statement{Statement::SetText{std::move(setting), "DEFAULT"}};
  if (!p.eat(TokenKind::Eq)) LANG_TRY_VOID(p.expect_keyword("TO"));
  // The lower-case copy serves the comparison; the statement keeps the name in the case it was
  // written.
  const std::string lower = ascii_lower(setting);
  bool knob = false;
  for (std::string_view k : kKnobs) knob = knob || lower == k;
  if (!knob) return Statement{Statement::SetText{std::move(setting), rest_of_statement_text(p)}};
  // These words are tried before operand() and stored as lower-case strings, so `SET ef_search =
  // DEFAULT` carries the string `default`.
  for (std::string_view word : {"ON", "OFF", "DEFAULT"}) {
    if (p.eat_keyword(word))
      return Statement{Statement::SetKnob{std::move(setting), Box<Operand>::make(Operand::Str{ascii_lower(word)})}};
  }
  Operand value = LANG_TRY(operand(p));
  return Statement{Statement::SetKnob{std::move(setting), Box<Operand>::make(std::move(value))}};
}

// Stops in front of the semicolon without taking it, and gives an empty string when no token is
// left.
std::string rest_of_statement_text(Parser& p) {
  std::string text;
  while (!p.at(TokenKind::Semicolon) && !p.at(TokenKind::End)) {
    if (!text.empty()) text += ' ';
    text += describe_token(p.advance());
  }
  return text;
}

LangResult<Statement> show(Parser& p) {
  p.advance();
  // Wraps any of the ShowKind alternatives in a boxed Show statement, so that the branches below
  // name just the alternative.
  auto shown = [](auto kind) { return Statement{Statement::Show{Box<ShowKind>::make(ShowKind{std::move(kind)})}}; };
  if (p.eat_keyword("TABLES")) return shown(ShowKind::Tables{});
  if (p.eat_keyword("EDGES")) {
    if (p.at_keyword("FROM") || p.at_keyword("TO")) {
      return std::unexpected(LangError::unsupported(
          "SHOW EDGES takes no FROM/TO here: it is sugar for `SELECT * FROM db_edges`, so the filter is written as "
          "one -- `SELECT * FROM db_edges WHERE from_table = 'x'`"));
    }
    return shown(ShowKind::Edges{});
  }
  if (p.eat_keyword("INDEXES") || p.eat_keyword("INDEX")) {
    ShowKind::Indexes indexes;
    if (p.eat_keyword("ON")) indexes.table = LANG_TRY(p.qualified_name());
    return shown(std::move(indexes));
  }
  if (p.eat_keyword("CREATE")) {
    LANG_TRY_VOID(p.expect_keyword("TABLE"));
    // The stored name, schema included, so that s.t is not read as public t.
    return shown(ShowKind::TableDefinition{LANG_TRY(p.qualified_name())});
  }
  if (p.at_keyword("ALL")) {
    return std::unexpected(LangError::unsupported(
        "SHOW ALL lists a settings table; zq has none. The client GUCs a driver sets are accepted as notices and "
        "each answers `SHOW <name>` from a constant"));
  }
  // Guarantees that the loop below collects at least one word, which the later use of `words[0]`
  // depends on.
  if (!p.at(TokenKind::Ident) && !p.at(TokenKind::QuotedIdent)) {
    return std::unexpected(p.syntax_here(fmt::format(
        "SHOW takes TABLES, EDGES, INDEXES [ON t], CREATE TABLE t, a collection or a setting name, found `{}`",
        describe_token(p.current()))));
  }
  std::vector<std::string> words;
  while (words.size() < 4 && (p.at(TokenKind::Ident) || p.at(TokenKind::QuotedIdent))) words.push_back(p.advance().text());
  // Tries the longest run of words first, then drops words from the end. `SHOW TRANSACTION
  // ISOLATION LEVEL` fails as three words joined and matches transaction_isolation with two. The
  // canonical name from the table is what the statement carries.
  for (size_t n = words.size(); n >= 1; --n) {
    std::string joined = words[0];
    for (size_t i = 1; i < n; ++i) joined += "_" + words[i];
    if (auto setting = client_setting(joined)) return shown(ShowKind::Name{std::string(setting->name)});
  }
  // A single word that is no setting passes as written; several unknown words cannot name a
  // collection and are an error.
  if (words.size() == 1) return shown(ShowKind::Name{std::move(words[0])});
  return std::unexpected(p.syntax_here(fmt::format(
      "SHOW {}: `{}` is not a setting this engine has, and a collection is named by ONE word",
      fmt::join(words, " "), fmt::join(words, "_"))));
}

// Tries the constant form as a speculative parse. On failure the position and both shape flags go
// back together, so the next grammar starts from the state this one found.
std::optional<Statement> select_without_from(Parser& p) {
  const size_t start = p.position();
  const std::optional<bool> saved_geo_cast = p.geo_cast;
  const bool saved_srid_given = p.srid_given;
  if (std::optional<FromlessSelect> select = fromless_items(p)) {
    return Statement{Statement::FromlessSelect{Box<FromlessSelect>::make(std::move(*select))}};
  }
  p.rewind(start);
  p.geo_cast = saved_geo_cast;
  p.srid_given = saved_srid_given;
  return std::nullopt;
}

}  // namespace dravino::lang::sql
