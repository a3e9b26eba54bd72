/*
 * Turns the text of a search predicate and two flags into a match mode and the words to match.
 * Fuzzy and plain text pass through unchanged. Tsquery text is trimmed, tested for a quoted
 * phrase, checked for operators that are refused, then split on its one operator and rejoined with
 * spaces. The order matters: quoted phrases are settled before any operator check, and the
 * splitting relies on mixed operators having been refused.
 */
#include "lang/sql/text_query_form.h"

#include "core/unicode/unicode.h"
#include "core/unicode/utf8_chars.h"

namespace dravino::lang::sql {
namespace {

// Runs of characters other than white space.
size_t word_count(std::string_view text) {
  size_t words = 0;
  bool in_word = false;
  for (size_t pos = 0; pos < text.size();) {
    auto c = unicode::decode_char(text, pos);
    bool blank = unicode::is_white_space(c.cp);
    if (!blank && !in_word) ++words;
    in_word = !blank;
    pos += c.size;
  }
  return words;
}

// One quoted span: a quote at each end and none between them.
bool single_quoted_span(std::string_view t) {
  return t.size() >= 2 && t.front() == '\'' && t.back() == '\'' &&
         t.substr(1, t.size() - 2).find('\'') == std::string_view::npos;
}

LangError refuse_tsquery(std::string construct, std::string_view message, Tier tier) {
  return LangError::refused(std::move(construct), message, tier);
}

}  // namespace

LangResult<BoundTextQuery> bind_text_query(std::string text, bool tsquery_syntax, bool fuzzy) {
  // The fuzzy flag is tested first, so it wins even when tsquery_syntax is also set.
  if (fuzzy) return BoundTextQuery{TextMatch::Search, std::move(text)};
  if (!tsquery_syntax) return BoundTextQuery{TextMatch::Any, std::move(text)};
  std::string_view t = unicode::trim_white_space(text);
  if (t.empty()) return BoundTextQuery{TextMatch::All, {}};
  // The size test keeps a lone quote from serving as both ends and keeps `size - 2` from wrapping
  // below zero.
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') {
    return BoundTextQuery{TextMatch::Phrase, std::string(unicode::trim_white_space(t.substr(1, t.size() - 2)))};
  }
  // 'quick fox' is a phrase; 'quick' & 'fox' is two quoted terms.
  if (single_quoted_span(t)) {
    std::string_view inside = unicode::trim_white_space(t.substr(1, t.size() - 2));
    // One quoted word is no phrase and goes on to the term splitting below.
    if (word_count(inside) >= 2) return BoundTextQuery{TextMatch::Phrase, std::string(inside)};
  }
  // Past this check at most one of the two operators is present, so a single separator is enough
  // for the split.
  if (t.find('&') != std::string_view::npos && t.find('|') != std::string_view::npos) {
    return std::unexpected(refuse_tsquery(
        "tsquery & |",
        "QL_CONTRACT §4.6: a tsquery that mixes `&` and `|` is a boolean TREE inside one index's postings; the "
        "Tier-1 tsquery is one operator, and a union ACROSS predicates is written with SQL's own OR.",
        Tier::Two));
  }
  if (t.find('!') != std::string_view::npos) {
    return std::unexpected(refuse_tsquery(
        "tsquery !",
        "QL_CONTRACT §4.6: a tsquery `!` inside a larger tsquery is a boolean TREE over one index's postings; the "
        "Tier-1 spelling is `!term` alone, which is NOT over the text set.",
        Tier::Two));
  }
  if (t.find("<->") != std::string_view::npos) {
    return std::unexpected(refuse_tsquery(
        "tsquery <->",
        "QL_CONTRACT §4.6: a tsquery distance operator is a positional constraint; the Tier-1 phrase atomic is a "
        "quoted phrase (TextMatch::Phrase).",
        Tier::Two));
  }
  bool any = t.find('|') != std::string_view::npos;
  char separator = any ? '|' : '&';
  std::string joined;
  size_t pieces = 0;
  // Stepping past the end stops the loop: `a & b` has size 5, so start goes 0, 3, 6. Empty pieces,
  // as after a trailing separator, are skipped.
  for (size_t start = 0; start <= t.size();) {
    size_t end = t.find(separator, start);
    if (end == std::string_view::npos) end = t.size();
    std::string_view piece = unicode::trim_white_space(t.substr(start, end - start));
    start = end + 1;
    if (piece.empty()) continue;
    if (piece.find(':') != std::string_view::npos) {
      return std::unexpected(refuse_tsquery(
          "tsquery weight",
          "QL_CONTRACT §4.6: tsvector weights have no atomic; analyzer v1 stores one weight per token.",
          Tier::Three));
    }
    if (pieces++ > 0) joined += ' ';
    joined += piece;
  }
  // `quick & fox` gives All with "quick fox", `quick | fox` gives Any, and a single term gives
  // Any.
  TextMatch mode = any || pieces == 1 ? TextMatch::Any : TextMatch::All;
  return BoundTextQuery{mode, std::move(joined)};
}

}  // namespace dravino::lang::sql
