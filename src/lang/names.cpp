/*
 * Compares names ignoring ASCII case and packs a schema and a name into one stored string.
 * qualify_name joins them with a NUL byte and split_qualified_name cuts at the first one.
 */
#include "lang/names.h"

namespace dravino::lang {
namespace {

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool eq_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  }
  return true;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower_ascii(c);
  return out;
}

std::string qualify_name(std::string_view schema, std::string name) {
  // Public names are stored bare: "t" stays "t", while schema "s" gives the three bytes s, NUL, t.
  if (eq_ignore_ascii_case(schema, "public")) return name;
  std::string stored;
  stored.reserve(schema.size() + 1 + name.size());
  stored.append(schema);
  stored.push_back('\0');
  stored.append(name);
  return stored;
}

std::pair<std::string_view, std::string_view> split_qualified_name(std::string_view stored) {
  size_t nul = stored.find('\0');
  // No separator means the name was stored bare, so it belongs to public.
  if (nul == std::string_view::npos) return {"public", stored};
  return {stored.substr(0, nul), stored.substr(nul + 1)};
}

std::string display_qualified_name(std::string_view schema, std::string_view name) {
  if (schema.empty()) return std::string(name);
  std::string out;
  out.reserve(schema.size() + 1 + name.size());
  out.append(schema);
  out.push_back('.');
  out.append(name);
  return out;
}

}  // namespace dravino::lang
