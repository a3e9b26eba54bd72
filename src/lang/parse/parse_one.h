// parse_one: one statement text to its Statement tree, dispatched on its
// first word to the SQL, DDL and GQL grammars.
#pragma once

#include <string_view>

#include "lang/front/parser.h"
#include "lang/front/statement.h"
#include "lang/lang_error.h"

namespace dravino::lang::parse {

// One statement, dispatched on its first word; the cursor stays after it.
LangResult<front::Statement> statement(front::Parser& p);
// Tokenizes and parses exactly one statement, optionally followed by one `;`.
LangResult<front::Statement> parse_one(std::string_view text);

}  // namespace dravino::lang::parse
