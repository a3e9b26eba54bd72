/*
 * Checks that a text index is usable, tokenizes the query and expands the tokens over the index's
 * dictionary, keeping only a notice and a record of the search. Every step that can fail comes
 * before the first write to the context, which is what leaves it untouched on error.
 */
#include "lang/compile/search_expand.h"

#include <fmt/format.h>

#include "core/engine/database/database.h"
#include "core/engine/index/text/database_tree.h"
#include "core/engine/index/text/fuzzy.h"
#include "core/engine/index/text/text_descriptor.h"
#include "core/engine/index/text/text_query.h"

namespace dravino::lang::compile {

namespace text = engine::index::text;

LangResult<void> search_expand_terms(SearchContext& ctx, uint64_t index, std::string_view query) {
  const auto failure = [](engine::Error e) { return std::unexpected(LangError::from_engine(std::move(e))); };
  auto descriptor = ctx.db.index_descriptor(index);
  if (!descriptor) return failure(std::move(descriptor.error()));
  if (auto r = text::check_text_descriptor(*descriptor); !r) return failure(std::move(r.error()));
  if (descriptor->lifecycle.state != engine::catalog::IndexState::Ready) {
    return failure(engine::Error::invalid_input("index is not ready"));
  }
  auto tokens = text::tokenize_query(query);
  if (!tokens) return failure(std::move(tokens.error()));
  text::DatabaseTree tree(ctx.db);
  auto expansion = text::expand_fuzzy_terms(tree, index, tokens->tokens);
  if (!expansion) return failure(std::move(expansion.error()));

  // Hitting a bound is not an error: compilation goes on and the notice reports the counts.
  if (expansion->truncated) {
    ctx.notices.push_back(fmt::format(
        "search() stopped at its bound ({} dictionary entries visited of {} allowed, {} terms kept of {} allowed): "
        "the terms below are the best matches found up to that cap, not every term within the edit bound",
        expansion->visited, text::kFuzzyVisitLimit, expansion->terms.size(), text::kFuzzyKeepLimit));
  }
  // Moves from empty to one recorded search to SeveralSearches and never back. A second search()
  // counts even when its text and index equal the first.
  if (std::holds_alternative<std::monostate>(ctx.search_record)) {
    ctx.search_record = RecordedSearch{std::string(query), index};
  } else {
    ctx.search_record = SeveralSearches{};
  }
  return {};
}

}  // namespace dravino::lang::compile
