// DDL text that replays a table's definition: the CREATE INDEX statement of
// one index and the generator of a column's DEFAULT, in PostgreSQL's
// syntax. Every name is quoted as quote_ident quotes it and a JSON member is
// a literal, so a crafted name replays as itself and never as more SQL.
#pragma once

#include <string>
#include <string_view>

#include "core/engine/catalog/column_rule.h"
#include "core/engine/catalog/index_descriptor.h"

namespace dravino::lang::compile {

// A stored relation name as SQL naming that one relation: each part quoted.
std::string quoted_relation_name(std::string_view stored);

// "CREATE [UNIQUE ]INDEX name ON table USING method (key)", no semicolon;
// `stored_table` is the table's stored relation name, each part quoted.
std::string index_ddl_text(std::string_view stored_table, const engine::catalog::IndexDescriptor& index);

// "now()", "uuid4()", "uuid5(namespace, name)" (these words) or "ulid()".
std::string default_generator_text(const engine::catalog::ColumnGenerator& generator);

}  // namespace dravino::lang::compile
