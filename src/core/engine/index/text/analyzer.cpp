/*
 * Cuts text into lower-cased terms with one scanner and hands each finished term to a sink. One
 * sink counts terms in an ordered map, one gives them ids that last for a whole build, and one
 * counts a query's terms and steps a phrase matcher while charging a budget. Text over the byte
 * limit is refused before scanning; the other limits are tested as terms grow and end. The first
 * failure, from scanner or sink, stops the scan and is returned to the caller.
 */
#include "core/engine/index/text/analyzer.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/kernel/fault.h"
#include "core/unicode/unicode.h"
#include "core/unicode/utf8_chars.h"

namespace dravino::engine::index::text {

namespace {

using store::BudgetResource;

// How often, in text bytes, the verification form tests the budget between
// tokens.
constexpr size_t kCheckEveryBytes = 256;

bool is_ascii_token_byte(unsigned char b) { return b < 0x80 && unicode::is_token_char(b); }

// The scan shared by the three forms. A sink supplies end_term(term), and,
// when its kPeriodic is set, before_char(offset) and next_check(), the
// offset at which before_char next has work to do. Both calls give an
// expected<void, E>. The term buffer is emptied after every term the sink
// accepts.
template <typename E, typename Sink>
std::expected<void, E> scan_text(std::string_view text, std::string& term, Sink& sink) {
  term.clear();
  const size_t n = text.size();
  size_t pos = 0;
  while (pos < n) {
    if constexpr (Sink::kPeriodic) {
      if (auto r = sink.before_char(pos); !r) return r;
    }
    const auto b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) {
      if (unicode::is_token_char(b)) {
        // A run of ASCII token characters is lower-cased at once; it stops
        // where the periodic check is due, so no check moves.
        size_t end = pos + 1;
        size_t stop = n;
        // A run cut here goes on in the same term: with a check due at offset 256, the run stops
        // there, the loop performs the check, and the next bytes are appended because no separator
        // was seen.
        if constexpr (Sink::kPeriodic) stop = std::min(n, sink.next_check());
        while (end < stop && is_ascii_token_byte(static_cast<unsigned char>(text[end]))) ++end;
        const size_t old = term.size();
        // Tested before the buffer grows, so a term of exactly 128 bytes passes and one more byte
        // fails.
        if (old + (end - pos) > kMaxTermBytes) return std::unexpected(AnalyzerLimit::TermBytes);
        term.resize(old + (end - pos));
        for (size_t i = pos; i < end; ++i) {
          const char c = text[i];
          term[old + (i - pos)] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        }
        pos = end;
        continue;
      }
      ++pos;
    } else {
      const unicode::DecodedChar d = unicode::decode_char_slow(text, pos);
      // An ill-formed sequence also moves the position on and then falls through to end the term,
      // like any separator.
      pos += d.size;
      if (d.valid && unicode::is_token_char_above_ascii(d.cp)) {
        unicode::push_lowercase_above_ascii(d.cp, term);
        // The lower-cased form is appended first and measured afterwards, so the buffer can
        // briefly exceed the limit by one code point's output.
        if (term.size() > kMaxTermBytes) return std::unexpected(AnalyzerLimit::TermBytes);
        continue;
      }
    }
    // A separator ends the term being read, if any.
    if (!term.empty()) {
      if (auto r = sink.end_term(term); !r) return r;
      term.clear();
    }
  }
  // Text that ends inside a token has no separator after it, so its last term is handed over here.
  if (!term.empty()) {
    if (auto r = sink.end_term(term); !r) return r;
    term.clear();
  }
  return {};
}

struct MapSink {
  static constexpr bool kPeriodic = false;
  AnalyzedText& out;
  std::vector<std::string>* in_order = nullptr;  // receives the first `keep` terms
  size_t keep = 0;

  AnalyzerResult<void> end_term(const std::string& term) {
    // Tested before counting: token 16384 is accepted and the next one is refused.
    if (out.token_count == kMaxTokens) return std::unexpected(AnalyzerLimit::Tokens);
    ++out.token_count;
    if (in_order && in_order->size() < keep) in_order->push_back(term);
    // The position found serves both as the lookup and as the insertion hint, so a new term needs
    // no second search.
    auto it = out.terms.lower_bound(term);
    if (it != out.terms.end() && it->first == term) {
      ++it->second;
      return {};
    }
    // Reached only by a term not yet in the map; repeats of known terms still count when 4096 are
    // held.
    if (out.terms.size() == kMaxDistinctTerms) return std::unexpected(AnalyzerLimit::DistinctTerms);
    out.terms.emplace_hint(it, term, 1);
    return {};
  }
};

struct CheckedSink {
  static constexpr bool kPeriodic = true;
  const CheckedQuery& query;
  std::vector<uint32_t>& frequencies;
  run::BudgetMeter& meter;
  size_t checkpoint = kCheckEveryBytes;
  uint32_t token_count = 0;
  size_t matched = 0;  // phrase terms matched so far
  bool phrase_found = false;

  size_t next_check() const { return checkpoint; }

  std::expected<void, CheckedFailure> before_char(size_t offset) {
    if (offset < checkpoint) return {};
    if (auto r = meter.check(); !r) return std::unexpected(std::move(r.error()));
    // Measured from the current offset, not from the old checkpoint: if a two-byte character
    // carries the scan from 255 to 257, the next check is due at 513. The checkpoint therefore
    // lies ahead of the scan position after each call.
    checkpoint = offset + kCheckEveryBytes;
    return {};
  }

  std::expected<void, CheckedFailure> end_term(const std::string& term) {
    if (auto r = meter.check(); !r) return std::unexpected(std::move(r.error()));
    if (auto r = meter.add(BudgetResource::TextTokens, 1); !r) return std::unexpected(std::move(r.error()));
    if (token_count == kMaxTokens) return std::unexpected(AnalyzerLimit::Tokens);
    ++token_count;
    for (size_t i = 0; i < query.terms.size(); ++i) {
      if (query.terms[i] == term) {
        if (frequencies[i] != UINT32_MAX) ++frequencies[i];
        // Query terms are distinct, so the first hit is the only one.
        break;
      }
    }
    advance_phrase(term);
    return {};
  }

  // One step of the prefix-table matcher; overlapping occurrences count.
  void advance_phrase(const std::string& term) {
    const size_t m = query.phrase.size();
    if (m == 0) return;
    // `matched` is below the phrase length between calls, because a full match falls back through
    // the table at once. This keeps the index into the phrase in range.
    size_t h = matched;
    while (h > 0 && query.phrase[h] != term) h = query.phrase_table[h - 1];
    if (query.phrase[h] == term) ++h;
    if (h == m) {
      phrase_found = true;
      // Falling back instead of restarting lets matches overlap. For the phrase "a b a" with table
      // 0, 0, 1, a full match leaves one term matched, so a following "b a" completes it again.
      h = query.phrase_table[m - 1];
    }
    matched = h;
  }
};

}  // namespace

// Ignores the term it is given, because tokenize_text lets the scan write straight into the
// interner's own buffer. It stands outside the unnamed namespace so that it is the type the
// interner's friend declaration names.
struct InternerSink {
  static constexpr bool kPeriodic = false;
  TermInterner& interner;
  AnalyzerResult<void> end_term(const std::string&) { return interner.finish_term(); }
};

std::string_view analyzer_limit_message(AnalyzerLimit limit) {
  switch (limit) {
    case AnalyzerLimit::TextBytes: return "indexed text exceeds 64 KiB";
    case AnalyzerLimit::TermBytes: return "indexed term exceeds 128 UTF-8 bytes";
    case AnalyzerLimit::Tokens: return "indexed text exceeds 16384 tokens";
    case AnalyzerLimit::DistinctTerms: return "indexed text exceeds 4096 distinct terms";
  }
  // Reached only by a value that is none of the enumerators.
  return {};
}

store::Error analyzer_limit_error(AnalyzerLimit limit) {
  return store::Error::invalid_input(analyzer_limit_message(limit));
}

store::Error analyzer_bounds_corrupt(AnalyzerLimit limit) {
  return store::Error::corrupt_owned(
      fmt::format("authoritative text violates analyzer bounds: {}", analyzer_limit_message(limit)));
}

AnalyzerResult<AnalyzedText> analyze_text(std::string_view text) {
  std::vector<std::string> none;
  // With a `keep` of 0 no term is ever copied into the list.
  return analyze_text_in_order(text, none, 0);
}

AnalyzerResult<AnalyzedText> analyze_text_in_order(std::string_view text, std::vector<std::string>& terms,
                                                   size_t keep) {
  terms.clear();
  if (text.size() > kMaxTextBytes) return std::unexpected(AnalyzerLimit::TextBytes);
  AnalyzedText out;
  MapSink sink{out, &terms, keep};
  std::string term;
  // The spare bytes leave room for a code point that is appended before the length test.
  term.reserve(kMaxTermBytes + 8);
  if (auto r = scan_text<AnalyzerLimit>(text, term, sink); !r) {
    terms.clear();
    return std::unexpected(r.error());
  }
  return out;
}

// Counts the term now in the buffer for the current document. A refusal leaves that document's
// counts half filled; tokenize_text clears them through end_document.
AnalyzerResult<void> TermInterner::finish_term() {
  if (token_count_ == kMaxTokens) return std::unexpected(AnalyzerLimit::Tokens);
  ++token_count_;
  uint32_t id;
  if (auto it = ids_.find(term_); it != ids_.end()) {
    id = it->second;
  } else {
    kernel::check(texts_.size() < UINT32_MAX, "a term interner holds fewer than 2^32 terms");
    id = static_cast<uint32_t>(texts_.size());
    // The key must view the copy held in the deque, not the buffer, which the scan empties and
    // reuses.
    ids_.emplace(texts_.emplace_back(term_), id);
    slots_.push_back(0);
  }
  // A zero slot marks the term's first occurrence in this document, so the distinct-term limit
  // applies per document and not to the whole dictionary.
  if (slots_[id] == 0) {
    if (touched_.size() == kMaxDistinctTerms) return std::unexpected(AnalyzerLimit::DistinctTerms);
    touched_.push_back(id);
  }
  ++slots_[id];
  return {};
}

void TermInterner::end_document(bool keep_pairs) {
  pairs_.clear();
  // Only slots the document touched are reset, so the cost follows its distinct terms and not the
  // size of the dictionary. The order of this list gives the pairs their first-occurrence order.
  for (const uint32_t id : touched_) {
    if (keep_pairs) pairs_.push_back({id, slots_[id]});
    slots_[id] = 0;
  }
  touched_.clear();
  term_.clear();
  token_count_ = 0;
}

AnalyzerResult<uint32_t> tokenize_text(TermInterner& interner, std::string_view text) {
  if (text.size() > kMaxTextBytes) {
    // Clears the previous document's pairs, which would otherwise still be readable after this
    // failure.
    interner.end_document(false);
    return std::unexpected(AnalyzerLimit::TextBytes);
  }
  InternerSink sink{interner};
  const auto scanned = scan_text<AnalyzerLimit>(text, interner.term_, sink);
  // Must be read before end_document sets the count back to zero.
  const uint32_t tokens = interner.token_count_;
  interner.end_document(scanned.has_value());
  if (!scanned) return std::unexpected(scanned.error());
  return tokens;
}

run::QueryError CheckedFailure::into_query_error() && {
  // A stored budget error takes precedence; the limit has meaning only when there is none.
  if (error_) return std::move(*error_);
  return run::QueryError::database(analyzer_bounds_corrupt(limit_));
}

std::expected<CheckedText, CheckedFailure> analyze_checked(std::string_view text, const CheckedQuery& query,
                                                           std::vector<uint32_t>& frequencies, std::string& term,
                                                           run::BudgetMeter& meter) {
  kernel::check(query.phrase_table.size() == query.phrase.size(), "a phrase has one prefix-table entry per term");
  // Each entry must be at most its index, so a fallback strictly shortens the match. Without this
  // the matcher's loop might not end or could read outside the phrase.
  for (size_t i = 0; i < query.phrase_table.size(); ++i) {
    kernel::check(query.phrase_table[i] <= i, "a phrase prefix-table entry is a proper prefix length");
  }
  if (text.size() > kMaxTextBytes) return std::unexpected(AnalyzerLimit::TextBytes);
  frequencies.assign(query.terms.size(), 0);
  CheckedSink sink{query, frequencies, meter};
  if (auto r = scan_text<CheckedFailure>(text, term, sink); !r) return std::unexpected(std::move(r.error()));
  return CheckedText{sink.token_count, sink.phrase_found};
}

}  // namespace dravino::engine::index::text
