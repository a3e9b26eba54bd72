/*
 * Decides in stages whether a document matches a text query, and scores it if so. The document
 * length comes first, then the term frequencies, then the query's own match rule, and for a phrase
 * the stored text, analysed again and compared with the index. A candidate that drops out at one
 * stage returns nullopt and skips the reads and charges of the later ones. The frequencies and
 * idfs for the score are gathered in the caller's scratch.
 */
#include "core/engine/query/filters/text_verification.h"

#include <array>

#include "core/engine/index/text/analyzer.h"
#include "core/engine/index/text/bm25.h"
#include "core/engine/index/text/database_tree.h"
#include "core/engine/store/dense_row_reader.h"

namespace dravino::engine::query::filters {
namespace {

using index::text::FrequencyReuseKey;
using run::QueryError;
using run::QueryResult;

// Size of the array of presence flags; a longer query is refused before the array is touched.
constexpr size_t kMaxQueryTerms = 64;
// A query of 9 terms is looked up term by term even if the driver counted all 9.
constexpr size_t kDrivenTerms = 8;

std::unexpected<QueryError> damaged(std::string_view text) {
  return std::unexpected(QueryError::database(Error::corrupt(text)));
}

// The authoritative text of the indexed field.
QueryResult<std::string_view> stored_text(const CandidateRow& row, const std::string& field) {
  auto text = store::read_row_text_field(*row.layout, row.bytes, field);
  if (!text) return std::unexpected(QueryError::database(store::dense_row_corrupt(text.error())));
  constexpr std::string_view absent = "text posting points to absent authoritative primary text";
  switch (text->kind) {
    case store::RowText::Kind::Text: return text->text;
    case store::RowText::Kind::Null:
    case store::RowText::Kind::Absent: return damaged(absent);
    case store::RowText::Kind::NoTextField: break;
  }
  // From here on each path ends in an error; the field is read a second time only to choose which
  // one. A null counts as absent, a string as a column not declared as text, and a vector or any
  // other JSON value as non-text.
  auto field_value = store::read_row_field(*row.layout, row.bytes, field);
  if (!field_value) return std::unexpected(QueryError::database(std::move(field_value.error())));
  const auto* value = std::get_if<JsonValue>(&*field_value);
  if (!value) {
    if (std::holds_alternative<store::VectorField>(*field_value)) {
      return damaged("text posting points to non-text authoritative primary field");
    }
    return damaged(absent);
  }
  if (value->is_null()) return damaged(absent);
  if (value->is_string()) return damaged("text index field is not a declared text column");
  return damaged("text posting points to non-text authoritative primary field");
}

}  // namespace

bool text_frequencies_stand_in(const index::text::PreparedTextQuery& query,
                               const std::optional<TextFrequencies>& driven) {
  // The counts must equal the terms in number, because tf[j] is later taken as the frequency of
  // terms[j].
  if (!driven || driven->term_count != query.terms.size() || query.terms.size() > kDrivenTerms) return false;
  const FrequencyReuseKey& key = query.frequency_reuse_key;
  switch (key.tag) {
    case FrequencyReuseKey::Stream::FromFilter:
      // Being a filter's counts is not enough: they must come from the very filter the key names.
      return driven->source.kind == TextFrequencySource::Kind::Filter && driven->source.filter == key.word;
    case FrequencyReuseKey::Stream::FromOrder: return driven->source.kind == TextFrequencySource::Kind::Order;
    case FrequencyReuseKey::Stream::Own: return false;
  }
  return false;
}

QueryResult<std::optional<double>> verify_text_candidate(
    database::Database& db, RowReader& reader, const index::text::PreparedTextQuery& query, uint64_t sequence,
    uint32_t collection, const std::optional<TextFrequencies>& driven, RowSlot& row,
    std::optional<std::vector<uint8_t>>& handed, index::text::TextScoreState& scratch, run::BudgetMeter& meter,
    run::BudgetMeter::Step step) {
  const size_t n = query.terms.size();
  if (n == 0) return std::nullopt;
  if (auto ok = charge_one(meter, step, store::BudgetResource::TextPostings); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  auto length = index::text::text_document_length(db, query.index.id, sequence, scratch);
  if (!length) return run::query_failure(std::move(length.error()));
  if (!*length) return std::nullopt;
  const uint32_t dl = **length;
  const bool counted = text_frequencies_stand_in(query, driven);
  // A document without a length has already returned nullopt, so an oversized query is reported
  // only for a document that has one.
  if (n > kMaxQueryTerms) return damaged("prepared text query exceeds its term bound");

  index::text::CandidateScratch& lists = scratch.candidate;
  lists.frequencies.clear();
  lists.idfs.clear();
  std::array<bool, kMaxQueryTerms> present{};
  // Terms beyond the idf list are not looked up, yet query.matches still sees them as missing:
  // with 3 terms and 2 idfs, two are walked and present[2] stays false.
  const size_t walked = std::min(n, query.idf.size());
  for (size_t j = 0; j < walked; ++j) {
    uint32_t tf = 0;
    if (counted) {
      tf = driven->tf[j];
    } else {
      if (auto ok = charge_one(meter, step, store::BudgetResource::TextPostings); !ok) {
        return std::unexpected(std::move(ok.error()));
      }
      auto found = index::text::text_term_frequency(db, query.index.id, query.terms[j], sequence, scratch);
      if (!found) return run::query_failure(std::move(found.error()));
      tf = found->value_or(0);
    }
    // An absent term goes into neither list, so the two stay aligned with each other but not with
    // the terms: counts 2, 0, 3 give frequencies 2, 3 and flags true, false, true.
    if (tf == 0) continue;
    present[j] = true;
    lists.frequencies.push_back(tf);
    lists.idfs.push_back(query.idf[j]);
  }
  if (lists.frequencies.empty()) return std::nullopt;
  if (!query.matches(std::span<const bool>(present.data(), n))) return std::nullopt;

  if (query.phrase_tokens) {
    if (auto ok = fetch_candidate_row(db, reader, sequence, collection, row, handed, meter, step); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
    auto text = stored_text(*row, query.index.field);
    if (!text) return std::unexpected(std::move(text.error()));
    const index::text::CheckedQuery checked{query.terms, *query.phrase_tokens, query.phrase_table};
    auto analysed = index::text::analyze_checked(*text, checked, lists.checked_frequencies, lists.term, meter);
    if (!analysed) return std::unexpected(std::move(analysed.error()).into_query_error());
    if (analysed->token_count != dl) return damaged("text norm disagrees with authoritative primary text");
    constexpr std::string_view disagree = "text posting frequency disagrees with authoritative primary text";
    // Absent terms were skipped above, so only a full list of n lets position i mean the same term
    // on both sides. The size test also keeps the loop in bounds.
    if (lists.frequencies.size() != n || lists.checked_frequencies.size() != n) return damaged(disagree);
    for (size_t i = 0; i < n; ++i) {
      if (lists.checked_frequencies[i] != lists.frequencies[i]) return damaged(disagree);
    }
    // Looked at last, so that a disagreement with the index is reported even when the phrase is
    // missing.
    if (!analysed->phrase_found) return std::nullopt;
  }

  auto score = index::text::bm25_score(dl, lists.frequencies, lists.idfs, query.average_document_length);
  if (!score) return run::query_failure(std::move(score.error()));
  return *score;
}

}  // namespace dravino::engine::query::filters
