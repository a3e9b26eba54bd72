// The text search calls (text_search_parse.cpp) shared by WHERE, the select
// list and CREATE INDEX.
#pragma once

#include <string>

#include "lang/lang_error.h"
#include "lang/sql/predicate.h"

namespace dravino::lang::front {
class Parser;
}  // namespace dravino::lang::front

namespace dravino::lang::sql {

LangResult<void> text_search_config(front::Parser& p);  // 'simple'
LangResult<std::string> to_tsvector_call(front::Parser& p);
LangResult<TsQuery> to_tsquery_call(front::Parser& p);

}  // namespace dravino::lang::sql
