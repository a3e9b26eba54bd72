// Cursor helpers every GQL grammar routine uses: GQL names fold to ASCII
// lower case unless quoted, and what is missing is reported by what was
// expected, after the refusal probe has had its say.
#pragma once

#include <string>
#include <string_view>

#include "lang/lang_error.h"

namespace dravino::lang::front {
class Parser;
}  // namespace dravino::lang::front

namespace dravino::lang::gql {

// An unquoted identifier folded to ASCII lower case, or a quoted one as
// written; else "expected {description}, found `...`".
LangResult<std::string> identifier(front::Parser& p, std::string_view description);
// An identifier or quoted identifier, as written.
LangResult<std::string> exact_name(front::Parser& p, std::string_view description);
// Both words consumed, or neither.
bool eat_keyword_pair(front::Parser& p, std::string_view first, std::string_view second);
// The refusal probe's refusal, else "expected {}, found `{}`" here.
LangError expected(const front::Parser& p, std::string_view description);

}  // namespace dravino::lang::gql
