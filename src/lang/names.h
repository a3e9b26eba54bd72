// Names as SQL compares them, in ASCII case only, and the stored form of
// collection names. A collection of schema `public` is stored by its bare
// name; any other schema is joined to the name by one NUL byte, which is why
// no schema or collection name may contain NUL.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace dravino::lang {

inline constexpr std::string_view kThreePartName =
    "a three-part name: a file is one database, so a name is `table` or `schema.table`";
inline constexpr std::string_view kFourPartName =
    "a four-part name: a file is one database, so a column is `column`, `table.column` or `schema.table.column`";

// Same length and equal bytes once A-Z are mapped to a-z; every other byte,
// those of multi-byte characters included, compares exactly.
bool eq_ignore_ascii_case(std::string_view a, std::string_view b);

// The text with A-Z mapped to a-z and every other byte kept.
std::string ascii_lower(std::string_view text);

// The stored name of `name` in `schema`: the name itself for `public` in any
// ASCII case, else schema, NUL, name.
std::string qualify_name(std::string_view schema, std::string name);

// The inverse: (schema, name) split at the first NUL; a name without NUL is
// in `public`. Both parts borrow from `stored`.
std::pair<std::string_view, std::string_view> split_qualified_name(std::string_view stored);

// The name as messages and the catalog's `table` columns show it: schema, a
// full stop, name; the name alone when the schema is empty. A caller that
// hides `public` passes the empty schema for it.
std::string display_qualified_name(std::string_view schema, std::string_view name);

}  // namespace dravino::lang
