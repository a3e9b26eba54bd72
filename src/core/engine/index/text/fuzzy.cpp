/*
 * Expands query tokens into the dictionary terms that lie within a small edit distance. For each
 * token the index's term statistics are walked in key order, a matcher compares each term and may
 * rule out a whole key range, and a bounded list keeps the best scores. The lists are then merged
 * into one sorted set of terms, and each token gets a group of matches that point into it by
 * position. The visit count is shared by all tokens, so an early token can use up the allowance of
 * later ones.
 */
#include "core/engine/index/text/fuzzy.h"

#include <algorithm>
#include <compare>
#include <optional>

#include "core/engine/index/text/text_keys.h"
#include "core/engine/index/text/text_records.h"
#include "core/kernel/key_order.h"
#include "core/unicode/utf8_chars.h"

namespace dravino::engine::index::text {

namespace {

namespace tag = catalog::tag;

// What comparing one dictionary term with a token decided.
struct Comparison {
  // Reject rules out just the compared term, while Skip rules out every term sharing its first
  // bytes.
  enum class Outcome : uint8_t { Accept, Reject, Skip };
  Outcome outcome = Outcome::Reject;
  uint32_t distance = 0;  // Accept
  size_t consumed = 0;    // Skip: no term that begins with these bytes can match
};

// Levenshtein distance over code points between one token and dictionary
// terms, row by row, stopping as soon as no continuation of the term read so
// far can come within the bound. The last token also matches a term when a
// prefix of the term is within the bound.
class TokenMatcher {
 public:
  TokenMatcher(std::string_view token, bool last) : last_(last) {
    for (size_t at = 0; at < token.size();) {
      const unicode::DecodedChar c = unicode::decode_char(token, at);
      token_.push_back(c.cp);
      at += c.size;
    }
    // The bound follows the number of code points, not bytes, so accented letters do not loosen
    // it.
    bound_ = fuzzy_edit_bound(token_.size());
    previous_.resize(token_.size() + 1);
    current_.resize(token_.size() + 1);
  }

  size_t code_points() const { return token_.size(); }
  uint32_t bound() const { return bound_; }
  bool last() const { return last_; }

  // `term` is UTF-8.
  Comparison compare(std::string_view term) {
    using enum Comparison::Outcome;
    const size_t m = token_.size();
    // Row zero: reaching the first x code points of the token from an empty term takes x
    // insertions. It is rebuilt per term because the two row buffers are reused.
    for (size_t x = 0; x <= m; ++x) previous_[x] = static_cast<uint32_t>(x);
    std::optional<uint32_t> best_prefix;
    size_t consumed = 0;
    uint32_t j = 0;
    while (consumed < term.size()) {
      const unicode::DecodedChar w = unicode::decode_char(term, consumed);
      consumed += w.size;
      current_[0] = ++j;
      uint32_t least = current_[0];
      for (size_t x = 1; x <= m; ++x) {
        const uint32_t substitute = previous_[x - 1] + (token_[x - 1] != w.cp ? 1 : 0);
        current_[x] = std::min({substitute, current_[x - 1] + 1, previous_[x] + 1});
        least = std::min(least, current_[x]);
      }
      // The last column is the distance from the whole token to the term read so far, so its
      // minimum over the rows is the best prefix match.
      if (last_ && current_[m] <= bound_) best_prefix = std::min(best_prefix.value_or(current_[m]), current_[m]);
      // The least value of a row cannot fall in later rows, so no longer term can come back within
      // the bound. For "apple" with bound 1, reading "ban" of "banana" gives a least value of 2,
      // and all terms in "ban" are skipped.
      if (least > bound_) {
        // An earlier prefix already matched, so this is an accept and not a skip: other terms with
        // that prefix may match as well.
        if (last_ && best_prefix) return {Accept, *best_prefix, 0};
        return {Skip, 0, consumed};
      }
      std::swap(previous_, current_);
    }
    // The term ended while its rows were still within reach, so a miss is a Reject: a longer term
    // with the same start could still match.
    if (last_) return best_prefix ? Comparison{Accept, *best_prefix, 0} : Comparison{};
    // The swap put the last finished row into previous_; for an empty term it is still row zero.
    return previous_[m] <= bound_ ? Comparison{Accept, previous_[m], 0} : Comparison{};
  }

 private:
  std::vector<char32_t> token_;
  uint32_t bound_ = 0;
  bool last_ = false;
  std::vector<uint32_t> previous_;
  std::vector<uint32_t> current_;
};

// Walks the dictionary for one token, offering every accepted term.
Result<void> walk_token(TreeReader& tree, const Key& prefix, TokenMatcher& matcher, BestTerms& kept,
                        uint64_t& visited) {
  if (auto r = tree.seek(prefix); !r) return r;
  for (;;) {
    auto entry = tree.next();
    if (!entry) return std::unexpected(std::move(entry.error()));
    if (!*entry || !kernel::has_prefix((*entry)->key, prefix)) return {};
    // Tested once another entry of the index has been read, so a walk that ends exactly at the
    // limit is not marked as truncated.
    if (visited == kFuzzyVisitLimit) {
      kept.truncated = true;
      return {};
    }
    ++visited;
    auto term = decode_term_statistics_key((*entry)->key, prefix.size());
    if (!term) return std::unexpected(std::move(term.error()));
    auto documents = decode_term_statistics((*entry)->value);
    if (!documents) return std::unexpected(std::move(documents.error()));
    const Comparison c = matcher.compare(*term);
    switch (c.outcome) {
      case Comparison::Outcome::Reject: break;
      case Comparison::Outcome::Accept: {
        const size_t q = matcher.code_points();
        const size_t length = unicode::char_count(*term);
        uint64_t completion = 0;
        double factor = 1.0;
        // Only the last token is matched by prefix, so only there are extra code points treated as
        // a completion. "apple" against "applesauce" has distance 0, completion 5 and factor 5/10,
        // which gives a score of 0.5.
        if (matcher.last() && length > q) {
          completion = length - q;
          factor = static_cast<double>(q) / static_cast<double>(length);
        }
        // Dividing by bound + 1 keeps a match at the full bound above zero: distance 1 with bound
        // 1 gives 0.5.
        const double score =
            (1.0 - static_cast<double>(c.distance) / static_cast<double>(matcher.bound() + 1)) * factor;
        kept.offer(*term, *documents, c.distance, completion, score);
        break;
      }
      case Comparison::Outcome::Skip: {
        // Moves the walk to the first key past all those starting with the consumed bytes. Terms
        // jumped over this way do not count as visits.
        Key skipped = prefix;
        skipped.insert(skipped.end(), term->begin(), term->begin() + static_cast<ptrdiff_t>(c.consumed));
        auto next = catalog::prefix_successor(skipped);
        // No key can follow the range, so the walk is complete.
        if (!next) return {};
        if (auto r = tree.seek(*next); !r) return r;
        break;
      }
    }
  }
}

}  // namespace

// Lengths up to 4 must match exactly, 5 to 8 allow one edit, and 9 or more allow two.
uint32_t fuzzy_edit_bound(size_t code_points) {
  if (code_points < 5) return 0;
  if (code_points <= 8) return 1;
  return 2;
}

void BestTerms::offer(std::string_view term, uint64_t document_frequency, uint32_t distance, uint64_t completion,
                      double score) {
  if (candidates.size() < capacity) {
    candidates.push_back({std::string(term), document_frequency, completion, distance, score});
    return;
  }
  // From here some accepted term is lost, either the new one or the one it replaces.
  truncated = true;
  if (candidates.empty()) return;
  size_t worst = 0;
  for (size_t i = 1; i < candidates.size(); ++i) {
    const auto order = std::strong_order(candidates[i].score, candidates[worst].score);
    // Among equal scores the term latest in byte order counts as worst, so the choice of what to
    // drop is fixed.
    if (order < 0 || (order == 0 && candidates[i].term > candidates[worst].term)) worst = i;
  }
  // An equal score does not replace anything; terms are offered in key order, so the newcomer
  // would be the later one anyway.
  if (score > candidates[worst].score) {
    candidates[worst] = {std::string(term), document_frequency, completion, distance, score};
  }
}

Result<FuzzyExpansion> expand_fuzzy_terms(TreeReader& tree, uint64_t index, std::span<const std::string> tokens) {
  FuzzyExpansion out;
  out.tokens.assign(tokens.begin(), tokens.end());
  if (tokens.empty()) return out;
  // The keep limit is shared evenly, with at least one term each when there are more tokens than
  // the limit.
  const uint64_t quota = std::max<uint64_t>(kFuzzyKeepLimit / tokens.size(), 1);
  const Key prefix = text_key_prefix(tag::TEXT_TERM_STATS, index);
  std::vector<BestTerms> kept(tokens.size());
  for (size_t i = 0; i < tokens.size(); ++i) {
    TokenMatcher matcher(tokens[i], i + 1 == tokens.size());
    kept[i].capacity = quota;
    if (auto r = walk_token(tree, prefix, matcher, kept[i], out.visited); !r) {
      return std::unexpected(std::move(r.error()));
    }
    out.truncated = out.truncated || kept[i].truncated;
  }

  // Two tokens may accept the same term, which must appear once in the output. The pointers stay
  // valid because `kept` is not changed after the walks.
  std::vector<const FuzzyCandidate*> distinct;
  for (const BestTerms& best : kept) {
    for (const FuzzyCandidate& c : best.candidates) {
      const bool seen =
          std::any_of(distinct.begin(), distinct.end(), [&](const FuzzyCandidate* d) { return d->term == c.term; });
      if (!seen) distinct.push_back(&c);
    }
  }
  // This order makes term positions follow byte order and is what the binary search below relies
  // on.
  std::sort(distinct.begin(), distinct.end(),
            [](const FuzzyCandidate* a, const FuzzyCandidate* b) { return a->term < b->term; });
  for (const FuzzyCandidate* c : distinct) {
    out.terms.push_back(c->term);
    out.document_frequencies.push_back(c->document_frequency);
  }

  out.match_groups.reserve(kept.size());
  for (const BestTerms& best : kept) {
    std::vector<FuzzyMatch>& group = out.match_groups.emplace_back();
    for (const FuzzyCandidate& c : best.candidates) {
      // An exact hit, since each candidate's term was put into the list above.
      const auto at = std::lower_bound(out.terms.begin(), out.terms.end(), c.term);
      group.push_back({static_cast<uint64_t>(at - out.terms.begin()), c.completion, c.score, c.distance});
    }
    // Best score first; equal scores fall back to the term's position, which is its byte order.
    std::sort(group.begin(), group.end(), [](const FuzzyMatch& a, const FuzzyMatch& b) {
      const auto order = std::strong_order(a.score, b.score);
      if (order != 0) return order > 0;
      return a.term_index < b.term_index;
    });
  }
  return out;
}

}  // namespace dravino::engine::index::text
