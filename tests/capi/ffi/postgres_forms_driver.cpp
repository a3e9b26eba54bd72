// The driver of PostgresForms.ParseInPostgres: runs the statements of
// postgres_forms.h through the C calls on a database in DIR and writes, for
// answers-vs-postgres, whether each one met a syntax error here, next to
// the SQL that asks PostgreSQL 15 the same of its own parser. Usage:
// postgres_forms_driver DIR.
#include <cstdio>
#include <string>

#include "capi/ffi/postgres_forms.h"
#include "support/capi.h"
#include "support/pg_cases.h"

namespace postgres_forms_driver {

namespace {

using dravino::testing::last_error;
using namespace dravino::testing::postgres_forms;

// A statement's verdict in PostgreSQL: run it whole and tell only a syntax
// error (SQLSTATE 42601) apart. Every other failure (no such function, a
// transaction statement inside a function, a missing parameter) comes after
// the text parsed.
constexpr const char* kParses = R"(SET client_min_messages = warning;
CREATE FUNCTION parses(statement text) RETURNS text LANGUAGE plpgsql AS $$
BEGIN
  EXECUTE statement;
  RETURN 'parsed';
EXCEPTION
  WHEN syntax_error THEN RETURN 'syntax error';
  WHEN OTHERS THEN RETURN 'parsed';
END $$;
)";

}  // namespace

int driver_main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: postgres_forms_driver DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  dravino::testing::Handle db(dravino_open((dir + "/db").c_str()));
  if (!db) {
    std::fprintf(stderr, "open: %s\n", last_error().c_str());
    return 1;
  }
  for (const char* sql : kOurTable) {
    if (dravino_execute(db.get(), sql, nullptr) < 0) {
      std::fprintf(stderr, "%s: %s\n", sql, last_error().c_str());
      return 1;
    }
  }
  dravino::testing::PgCases cases;
  for (const Form& form : kForms) {
    const Outcome ours = run(db.get(), form);
    const bool syntax = ours.code == DRAVINO_INVALID_INPUT && ours.text.starts_with("syntax error");
    cases.add(form.sql, "SELECT parses(" + dravino::testing::sql_quote(form.sql) + ");",
              syntax ? "syntax error" : "parsed");
  }
  return cases.write(dir, std::string(kParses) + kPostgresTable) ? 0 : 1;
}

}  // namespace postgres_forms_driver
