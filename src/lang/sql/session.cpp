/*
 * Holds the constant table of client settings and finds a row in it by a forgiving name match. The
 * lookup passes both the asked name and each row's name through the same folding function, so the
 * table can keep its readable spellings, and it scans the rows in order until one agrees.
 */
#include "lang/sql/session.h"

namespace dravino::lang::sql {

const std::array<ClientSetting, 18> CLIENT_SETTINGS = {{
    {"client_encoding", "UTF8"},
    {"server_encoding", "UTF8"},
    {"server_version", "16.0"},
    {"datestyle", "ISO, MDY"},
    {"intervalstyle", "postgres"},
    {"timezone", "UTC"},
    {"application_name", ""},
    {"search_path", "\"$user\", public"},
    {"bytea_output", "hex"},
    {"extra_float_digits", "1"},
    {"standard_conforming_strings", "on"},
    {"integer_datetimes", "on"},
    {"transaction_isolation", "read committed"},
    {"default_transaction_isolation", "read committed"},
    {"transaction_read_only", "off"},
    {"is_superuser", "on"},
    {"max_identifier_length", "63"},
    {"session_authorization", "postgres"},
}};

namespace {

// Lower-cased, without spaces and underscores.
std::string setting_key(std::string_view name) {
  std::string key;
  key.reserve(name.size());
  for (char c : name) {
    if (c == ' ' || c == '_') continue;
    key.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return key;
}

}  // namespace

std::optional<ClientSetting> client_setting(std::string_view name) {
  const std::string key = setting_key(name);
  for (const ClientSetting& row : CLIENT_SETTINGS) {
    // The row is returned as a copy whose views point at string literals, so it stays valid after
    // the call.
    if (setting_key(row.name) == key) return row;
  }
  return std::nullopt;
}

}  // namespace dravino::lang::sql
