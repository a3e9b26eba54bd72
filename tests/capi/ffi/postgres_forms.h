// Statements PostgreSQL 15 parses that the dialect once met with a syntax
// error pointing elsewhere: catalog queries clients send, and the forms a
// new user writes first. Each is answered, or refused by name with code 1
// or 3; none is a syntax error. The forms run in order over the table below
// (the UPDATE changes what the later ones read) through the C calls:
// postgres_forms_capi.cpp checks each code and the start of each answer or
// message, and postgres_forms_driver.cpp has PostgreSQL 15 parse each text.
#pragma once

#include <cstdint>
#include <string>

#include "support/capi.h"

namespace dravino::testing::postgres_forms {

// The table in both databases: three rows, one of them NULL but its name.
inline constexpr const char* kOurTable[] = {
    "CREATE TABLE t (name TEXT, age BIGINT, pw TEXT, ok BOOLEAN) WITH (index: [name, age, ok])",
    "INSERT INTO t (_key, name, age, pw, ok) VALUES ('a', 'ann', 30, 'x', TRUE), ('b', 'bob', 40, 'y', FALSE), "
    "('c', 'cy', NULL, NULL, NULL)",
};
inline constexpr const char* kPostgresTable =
    "CREATE TABLE t (_key text PRIMARY KEY, name text, age bigint, pw text, ok boolean);\n"
    "INSERT INTO t VALUES ('a', 'ann', 30, 'x', TRUE), ('b', 'bob', 40, 'y', FALSE), ('c', 'cy', NULL, NULL, NULL);\n";

enum class Call { Query, Execute };  // dravino_query, dravino_execute

struct Form {
  Call call;
  const char* sql;
  int code;           // the last error code, 0 for an answer
  const char* start;  // the answer (a count for Execute) or the message begins so
};

inline constexpr Form kForms[] = {
    {Call::Query, "SELECT pg_catalog.version()", 0, R"([{"version":"PostgreSQL 16.0 (dravino )"},
    {Call::Query, "SELECT pg_catalog.format_type(atttypid, atttypmod) FROM pg_attribute", 3,
     "unsupported: function `FORMAT_TYPE` is not in QL_CONTRACT §4"},
    {Call::Query, "SELECT pg_catalog.pg_namespace.nspname FROM pg_catalog.pg_namespace WHERE nspname = 'public'", 0,
     R"([{"nspname":"public"}])"},
    {Call::Query, "SELECT attname, attnotnull OR (attnum = 1) FROM pg_attribute", 3,
     "unsupported: `OR` in a select list"},
    {Call::Query, "SELECT typname = 'x' FROM pg_type", 3, "unsupported: `=` in a select list"},
    {Call::Query, "SELECT attname FROM pg_attribute WHERE NOT attisdropped AND attname = 'pw'", 0,
     R"([{"attname":"pw"}])"},
    {Call::Query, "SELECT nspname FROM pg_namespace WHERE nspname !~ '^pg_'", 1, "refused: `!~` is Tier 3"},
    {Call::Query, "SELECT nspname FROM pg_namespace WHERE nspname NOT LIKE 'pg_%'", 3,
     "unsupported: a predicate over `pg_catalog.pg_namespace` is a comparison"},
    {Call::Query, "SELECT conname FROM pg_constraint ORDER BY 1", 0, R"([{"conname":"t_pkey"}])"},
    {Call::Execute, "ROLLBACK TO SAVEPOINT s", 1, "refused: `ROLLBACK TO SAVEPOINT` is Tier 3"},
    {Call::Query, "SELECT 1 + 1", 3, "unsupported: SELECT without FROM"},
    {Call::Query, "SELECT now()", 3, "unsupported: SELECT without FROM"},
    {Call::Execute, "UPDATE t SET age = age + 1 WHERE name = 'ann'", 0, "1"},
    {Call::Query, "SELECT name FROM t WHERE pw = crypt($1, pw)", 3, "unsupported: column `pw` where a value stands"},

    {Call::Query, "SELECT name, age FROM t WHERE age > 0 ORDER BY 2 DESC", 0,
     R"([{"age":40,"name":"bob"},{"age":31,"name":"ann"}])"},
    {Call::Query, "SELECT name FROM t ORDER BY 2", 5, "ORDER BY position 2 is not in select list (SQLSTATE 42P10)"},
    {Call::Query, "SELECT name, count(*) AS n FROM t GROUP BY 1", 0,
     R"([{"n":1,"name":"ann"},{"n":1,"name":"bob"},{"n":1,"name":"cy"}])"},
    {Call::Query, "SELECT name FROM t WHERE ok", 0, R"([{"name":"ann"}])"},
    {Call::Query, "SELECT name FROM t WHERE NOT ok", 0, R"([{"name":"bob"}])"},
    {Call::Query, "SELECT name FROM t WHERE name NOT LIKE 'a%' AND age NOT BETWEEN 1 AND 35", 0,
     R"([{"name":"bob"}])"},
    {Call::Query, "SELECT name FROM t WHERE ok IS TRUE", 3, "unsupported: `ok IS TRUE`"},
    {Call::Query, "SELECT name FROM t WHERE name = pw", 3, "unsupported: column `pw` where a value stands"},
    {Call::Query, "SELECT name FROM t WHERE age = (40)", 0, R"([{"name":"bob"}])"},
    {Call::Query, "SELECT name FROM t WHERE age + 1 > 3", 3, "unsupported: `+` after `age` in a WHERE"},
    {Call::Query, "SELECT name, age + 1 FROM t", 3, "unsupported: `+` in a select list"},
    {Call::Query, "SELECT name FROM t WHERE length(name) > 2", 3, "unsupported: function `LENGTH` in a WHERE"},
    {Call::Query, "SELECT name FROM t WHERE pg_catalog.starts_with(name, 'b')", 0, R"([{"name":"bob"}])"},
    {Call::Query, "SELECT name FROM t WHERE ok LIMIT ALL", 0, R"([{"name":"ann"}])"},
    {Call::Query, "SELECT name FROM t WHERE age > 0 LIMIT $1", 3, "unsupported: LIMIT $1"},
    {Call::Query, "SELECT name FROM t WHERE _key = 'a' FOR UPDATE", 3, "unsupported: SELECT ... FOR UPDATE/SHARE"},
    {Call::Execute, "SAVEPOINT s", 1, "refused: `SAVEPOINT` is Tier 3"},
    {Call::Execute, "RELEASE SAVEPOINT s", 1, "refused: `RELEASE SAVEPOINT` is Tier 3"},
    {Call::Execute, "BEGIN ISOLATION LEVEL REPEATABLE READ, READ WRITE", 0, "0"},
    {Call::Execute, "COMMIT AND NO CHAIN", 0, "0"},
    {Call::Execute, "ROLLBACK AND CHAIN", 3, "unsupported: ROLLBACK AND CHAIN"},
    {Call::Execute, "SET TRANSACTION ISOLATION LEVEL SERIALIZABLE", 0, "0"},
};

struct Outcome {
  int code;          // the last error code, 0 for an answer
  std::string text;  // the answer, or the last error message
};

inline Outcome run(dravino_db* db, const Form& form) {
  if (form.call == Call::Execute) {
    const int64_t count = dravino_execute(db, form.sql, nullptr);
    if (count >= 0) return {0, std::to_string(count)};
  } else if (auto answer = take(dravino_query(db, form.sql, nullptr))) {
    return {0, *answer};
  }
  return {dravino_last_error_code(), last_error()};
}

}  // namespace dravino::testing::postgres_forms
