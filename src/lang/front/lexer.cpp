/*
 * Splits a statement text into token spans in one pass from left to right. run() skips blanks and
 * comments, and hands any other byte to next_token, which picks the form by that byte and up to
 * two more. The form moves the shared cursor `pos_` past its lexeme and returns offset, length and
 * kind; values are not decoded, so quotes, doubled quotes and letter case stay as written. A
 * failing form returns its error at once, and the tokens gathered so far are dropped. scan_number
 * keeps no state and can be called without a Lexer.
 */
#include "lang/front/lexer.h"

#include <limits>

#include <fmt/format.h>

#include "core/unicode/utf8.h"

namespace dravino::lang::front {
namespace {

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Any byte from 0x80 up counts as part of a word, which admits non-ASCII letters without decoding
// them here; word() checks the collected bytes for UTF-8 afterwards.
bool starts_word(unsigned char c) { return is_letter(c) || c == '_' || c >= 0x80; }
bool continues_word(unsigned char c) { return starts_word(c) || is_digit(c); }
bool is_space(unsigned char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

LangError syntax_at(std::string message, size_t offset) { return LangError::syntax(std::move(message), offset); }

// Holds for one text and one run: the cursor only moves forward, and is never reset.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  LangResult<TokenList> run() {
    std::vector<TokenSpan> tokens;
    while (pos_ < text_.size()) {
      unsigned char c = byte(pos_);
      if (is_space(c)) {
        ++pos_;
        continue;
      }
      if (c == '-' && byte(pos_ + 1) == '-') {
        // Stops on the newline, not past it, and the blank branch takes it. A comment on the last
        // line may end with the text.
        size_t nl = text_.find('\n', pos_ + 2);
        pos_ = nl == std::string_view::npos ? text_.size() : nl;
        continue;
      }
      if (c == '/' && byte(pos_ + 1) == '*') {
        size_t close = text_.find("*/", pos_ + 2);
        if (close == std::string_view::npos) return std::unexpected(syntax_at("unterminated block comment", pos_));
        pos_ = close + 2;
        continue;
      }
      auto token = next_token(c);
      if (!token) return std::unexpected(std::move(token.error()));
      tokens.push_back(*token);
    }
    // A zero-length End sits at the text's size, so even an empty text yields one token and faults
    // at the end have an offset.
    tokens.push_back(TokenSpan{text_.size(), 0, TokenKind::End});
    return TokenList(text_, std::move(tokens));
  }

 private:
  // The byte at `i`, or 0 past the end (0 continues no form).
  unsigned char byte(size_t i) const { return i < text_.size() ? static_cast<unsigned char>(text_[i]) : 0; }

  // The lexeme from `start` to the cursor.
  TokenSpan span(TokenKind kind, size_t start) const { return TokenSpan{start, pos_ - start, kind}; }

  // The cursor moves first, since span() measures from the start up to it.
  TokenSpan punct(TokenKind kind, size_t len) {
    pos_ += len;
    return span(kind, pos_ - len);
  }

  LangResult<TokenSpan> next_token(unsigned char c) {
    if (c == '"') return quoted('"', TokenKind::QuotedIdent, "unterminated quoted identifier");
    if (c == '\'') return quoted('\'', TokenKind::Str, "unterminated string literal");
    if (c == '$') return parameter();
    // Must precede the `.` case below: `.5` is one Number, while a dot with no digit after it is a
    // Dot. A sign is never part of the number, so `-5` gives Minus and Number.
    if (is_digit(c) || (c == '.' && is_digit(byte(pos_ + 1)))) {
      const size_t start = pos_;
      auto scanned = scan_number(text_, pos_);
      if (!scanned) return std::unexpected(std::move(scanned.error()));
      pos_ = scanned->second;
      return span(TokenKind::Number, start);
    }
    if (starts_word(c)) return word();
    unsigned char n = byte(pos_ + 1);
    unsigned char n2 = byte(pos_ + 2);
    switch (c) {
      case '*': return punct(TokenKind::Star, 1);
      case ',': return punct(TokenKind::Comma, 1);
      case '.': return punct(TokenKind::Dot, 1);
      case ';': return punct(TokenKind::Semicolon, 1);
      case '(': return punct(TokenKind::LParen, 1);
      case ')': return punct(TokenKind::RParen, 1);
      case '{': return punct(TokenKind::LBrace, 1);
      case '}': return punct(TokenKind::RBrace, 1);
      case '[': return punct(TokenKind::LBracket, 1);
      case ']': return punct(TokenKind::RBracket, 1);
      case ':': return n == ':' ? punct(TokenKind::DoubleColon, 2) : punct(TokenKind::Colon, 1);
      case '=': return punct(TokenKind::Eq, 1);
      case '<':
        // The three-byte operators go before the two-byte ones; otherwise `<=>` would split into
        // LtEq and Gt.
        if (n2 == '>') {
          if (n == '=') return punct(TokenKind::LtEqGt, 3);
          if (n == '-') return punct(TokenKind::LtMinusGt, 3);
          if (n == '#') return punct(TokenKind::LtHashGt, 3);
          if (n == '+') return punct(TokenKind::LtPlusGt, 3);
        }
        if (n == '=') return punct(TokenKind::LtEq, 2);
        if (n == '>') return punct(TokenKind::NotEq, 2);
        if (n == '-') return punct(TokenKind::LeftArrow, 2);
        return punct(TokenKind::Lt, 1);
      case '>': return n == '=' ? punct(TokenKind::GtEq, 2) : punct(TokenKind::Gt, 1);
      case '!': return n == '=' ? punct(TokenKind::NotEq, 2) : punct(TokenKind::Bang, 1);
      case '+': return punct(TokenKind::Plus, 1);
      case '-':
        // `--` never gets here, because run() has already skipped it as a comment.
        if (n == '>') return n2 == '>' ? punct(TokenKind::LongArrow, 3) : punct(TokenKind::Arrow, 2);
        return punct(TokenKind::Minus, 1);
      case '/': return punct(TokenKind::Slash, 1);
      case '%': return punct(TokenKind::Percent, 1);
      case '^': return punct(TokenKind::Caret, 1);
      case '|': return n == '|' ? punct(TokenKind::Concat, 2) : punct(TokenKind::Pipe, 1);
      case '&': return n == '&' ? punct(TokenKind::AmpAmp, 2) : punct(TokenKind::Amp, 1);
      case '@':
        if (n == '@') return punct(TokenKind::AtAt, 2);
        if (n == '>') return punct(TokenKind::AtGt, 2);
        break;
      case '#':
        if (n == '>') return n2 == '>' ? punct(TokenKind::HashLongArrow, 3) : punct(TokenKind::HashArrow, 2);
        break;
      case '~': return punct(TokenKind::Tilde, 1);
      case '?': return punct(TokenKind::Question, 1);
      default: break;
    }
    // Bytes from 0x80 up went to word(), so the character put into the message is ASCII. A lone
    // `@` or `#` also ends here.
    return std::unexpected(syntax_at(fmt::format("unexpected character `{}`", static_cast<char>(c)), pos_));
  }

  // A quoted identifier or a string: a doubled quote stands for one.
  LangResult<TokenSpan> quoted(char quote, TokenKind kind, const char* unterminated) {
    // For `'it''s'` the search finds the quote at 3, sees another at 4 and resumes at 5; the quote
    // at 6 closes, and the span is all 7 bytes.
    const size_t open = pos_;
    bool holds_nul = false;
    size_t i = open + 1;
    for (;;) {
      size_t q = text_.find(quote, i);
      std::string_view run = text_.substr(i, q == std::string_view::npos ? std::string_view::npos : q - i);
      // Checking run by run is enough, as an ASCII quote cannot lie inside a multi-byte sequence.
      // This test precedes the one for a missing end, so bad bytes are reported first.
      if (!unicode::is_utf8(run)) return std::unexpected(syntax_at("statement text is not UTF-8", open));
      if (q == std::string_view::npos) return std::unexpected(syntax_at(unterminated, open));
      holds_nul = holds_nul || run.find('\0') != std::string_view::npos;
      if (byte(q + 1) == static_cast<unsigned char>(quote)) {
        i = q + 2;
        continue;
      }
      pos_ = q + 1;
      break;
    }
    // Stored names join schema and name with NUL, so no name may hold one.
    if (kind == TokenKind::QuotedIdent && holds_nul) {
      return std::unexpected(syntax_at("a name cannot contain NUL", open));
    }
    return span(kind, open);
  }

  LangResult<TokenSpan> parameter() {
    const size_t dollar = pos_;
    size_t i = dollar + 1;
    if (!is_digit(byte(i))) return std::unexpected(syntax_at("`$` must be followed by a digit", dollar));
    uint64_t n = 0;
    bool overflow = false;
    for (; is_digit(byte(i)); ++i) {
      uint64_t d = byte(i) - '0';
      // Tests before multiplying. With n = 1844674407370955161 a next digit 5 still fits, giving
      // the largest uint64, while 6 sets the flag. The scan goes on to the last digit either way.
      if (n > (std::numeric_limits<uint64_t>::max() - d) / 10) overflow = true;
      n = n * 10 + d;
    }
    // Asked before the zero test, since `n` may have wrapped to 0 by then.
    if (overflow) return std::unexpected(syntax_at("parameter number is out of range", dollar));
    if (n == 0) return std::unexpected(syntax_at("parameters are numbered from $1", dollar));
    pos_ = i;
    return span(TokenKind::Param, dollar);
  }

  LangResult<TokenSpan> word() {
    // The caller has checked the first byte, so the loop starts at the second.
    const size_t start = pos_;
    size_t i = start + 1;
    while (continues_word(byte(i))) ++i;
    std::string_view bytes = text_.substr(start, i - start);
    if (!unicode::is_utf8(bytes)) return std::unexpected(syntax_at("statement text is not UTF-8", start));
    pos_ = i;
    return span(TokenKind::Ident, start);
  }

  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

LangResult<TokenList> tokenize(std::string_view text) { return Lexer(text).run(); }

LangResult<std::pair<Token, size_t>> scan_number(std::string_view text, size_t start) {
  auto at = [&](size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0; };
  size_t i = start;
  while (is_digit(at(i))) ++i;
  const size_t whole_digits = i - start;
  // The dot belongs to the literal even with no digit after it, so `1.` is one number.
  if (at(i) == '.') {
    ++i;
    while (is_digit(at(i))) ++i;
  }
  bool exponent = false;
  if (at(i) == 'e' || at(i) == 'E') {
    // Looks ahead with `j` and commits only when a digit follows: `1e5` is one literal, whereas
    // `1e+` ends after `1` and leaves `e` to be read as a word.
    size_t j = i + 1;
    if (at(j) == '+' || at(j) == '-') ++j;
    if (is_digit(at(j))) {
      exponent = true;
      while (is_digit(at(j))) ++j;
      i = j;
    }
  }
  const std::string_view literal = text.substr(start, i - start);
  // Without an exponent, fewer than 309 whole digits stay below the largest
  // double: only the other literals need converting to be checked here.
  if ((exponent || whole_digits > 308) && !literal_double(literal)) {
    return std::unexpected(LangError::syntax("number literal is out of range", start));
  }
  return std::pair<Token, size_t>(Token{TokenKind::Number, start, literal}, i);
}

}  // namespace dravino::lang::front
