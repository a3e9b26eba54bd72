// Names and values written into SQL text that clients replay, such as the
// CREATE INDEX statements of the catalog relations: a name that is not a
// plain lower-case identifier, or that is a keyword PostgreSQL reserves in
// some position, is double-quoted, so no name can end the statement early.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/engine/catalog/index_expression.h"

namespace dravino::lang {

// `name` as PostgreSQL's quote_ident writes it: unchanged when it is ASCII
// a-z, 0-9 and _, not led by a digit, and not a keyword other than an
// unreserved one; else in double quotes with inner ones doubled.
std::string quote_ident(std::string_view name);

// `text` as a string literal: in single quotes with inner ones doubled.
std::string quote_literal(std::string_view text);

// The keywords that PostgreSQL 15 reserves in some position (reserved, not
// a column name, not a type or function name), lower case, in byte order.
std::span<const std::string_view> restricted_keywords();

// The key of an index as SQL: the field, lower(field) or (field->>'member'),
// each name quoted.
std::string index_key_sql(std::string_view field, const std::optional<engine::catalog::IndexExpression>& expression);

}  // namespace dravino::lang
