// The barrier of the service's statements: a service owns its transaction
// boundaries (the write guard's commit and rollback, which the change feed
// and the publication follow), so SQL that would begin, commit or roll back
// a transaction is refused before it runs: by its first word, and, since a
// comment can hide that word, again by what it compiled to.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lang/compile/compiled_statement.h"

namespace dravino::capi::service {

// The run of ASCII letters after leading Unicode white space, upper-cased;
// empty when the text starts otherwise.
std::string first_word(std::string_view sql);

// BEGIN, START, COMMIT, END or ROLLBACK when `word` (upper-cased) is one.
std::optional<std::string_view> barrier_keyword(std::string_view word);
// The keyword of a statement compiled to a transaction boundary: BEGIN,
// COMMIT, ROLLBACK, BEGIN BULK or END BULK.
std::optional<std::string_view> barrier_keyword(const lang::compile::CompiledStatement& compiled);

// "{keyword}: BEGIN, COMMIT and ROLLBACK are the service's own barrier: ..."
std::string barrier_message(std::string_view keyword);
// "{keyword}: a transaction handle ends only with dravino_tx_commit or
// dravino_tx_rollback": a single-mode transaction handle's own barrier,
// since a COMMIT inside it would make writes durable that the handle's
// rollback then reports undone.
std::string handle_barrier_message(std::string_view keyword);

}  // namespace dravino::capi::service
