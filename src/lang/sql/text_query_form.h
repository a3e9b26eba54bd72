// The forms a text query is written in: search() text as typed (the
// typo-tolerant match), plain text as Any, and the single-operator tsquery
// forms (terms joined by one of `&` or `|`, a quoted phrase). The boolean
// trees, distances and weights of a full tsquery are refused.
#pragma once

#include <string>

#include "core/engine/index/text/text_query.h"
#include "lang/lang_error.h"

namespace dravino::lang::sql {

using engine::index::text::TextMatch;

// A text predicate's match mode and the text it matches.
struct BoundTextQuery {
  TextMatch mode = TextMatch::Any;
  std::string text;
  bool operator==(const BoundTextQuery&) const = default;
};

LangResult<BoundTextQuery> bind_text_query(std::string text, bool tsquery_syntax, bool fuzzy);

}  // namespace dravino::lang::sql
