// The SQL front door with arbitrary texts and JSON parameter lists against a
// small fixed catalog: the first line is the statement, the second its
// parameters, the third the parameters of a re-bind. Every outcome is an
// answer or a LangError; writing statements are prepared and re-bound but
// never run, so the catalog stays the same from one input to the next.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "capi/api/sql_database.h"
#include "capi/api/statement_checks.h"
#include "core/engine/database/database.h"
#include "core/engine/database/open.h"
#include "core/json/json_value.h"
#include "lang/explain/prepare_sql.h"
#include "lang/fuzz_checks.h"

using namespace dravino;
using namespace dravino::lang;
using capi::api::SqlDatabase;

namespace {

engine::database::Database& front_door_database() {
  static std::unique_ptr<engine::database::Database> db = [] {
    char dir[] = "/tmp/dravino-front-door-fuzz-XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    auto opened = engine::database::open_database(dir, {});
    if (!opened) std::abort();
    auto made = std::move(*opened);
    for (const char* sql :
         {"CREATE TABLE t (n INT, price DOUBLE PRECISION, body TEXT, pt GEOMETRY(Point, 4326), emb VECTOR(3)) "
          "WITH (index: [n, price])",
          "CREATE INDEX t_body ON t USING gin (to_tsvector('simple', body))", "CREATE INDEX t_pt ON t USING gist (pt)",
          "CREATE INDEX t_emb ON t USING exact (emb)",
          "INSERT INTO t (_key, n, price, body) VALUES ('a', 1, 1.5, 'cat'), ('b', 2, 2.5, 'dog')", "COMMIT"}) {
      if (!SqlDatabase::sql(*made, sql, {}, {})) std::abort();
    }
    std::filesystem::remove_all(dir);
    return made;
  }();
  return *db;
}

// A JSON parameter list as the statement calls read one: an array gives
// $1..$n, any other value $1, text that is not JSON none.
std::vector<value::ParamValue> front_door_params(std::string_view text) {
  auto json = json::parse_json(text);
  if (!json) return {};
  std::vector<json::JsonValue> list;
  if (json->is_array()) {
    list.assign(json->begin(), json->end());
  } else {
    list.push_back(*json);
  }
  return capi::api::params_to_values(list);
}

void check_answer(const LangResult<capi::api::SqlAnswer>& answer, std::string_view text) {
  if (!answer) check_error(answer.error(), text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  engine::database::Database& db = front_door_database();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t first = input.find('\n');
  const std::string_view text = input.substr(0, first);
  std::string_view rest = first == std::string_view::npos ? std::string_view() : input.substr(first + 1);
  const size_t second = rest.find('\n');
  const auto params = front_door_params(rest.substr(0, second));
  const auto rebound = front_door_params(second == std::string_view::npos ? std::string_view() : rest.substr(second + 1));

  auto prepared = explain::prepare_sql(db, text, params, {}, nullptr);
  if (!prepared) {
    check_error(prepared.error(), text);
    return 0;
  }
  const bool writes = prepared->compiled.kind == compile::CompiledKind::Write;
  if (!writes) check_answer(SqlDatabase::sql(db, text, params, {}), text);
  check_answer(SqlDatabase::run_read(db, *prepared, {}), text);
  if (auto r = compile::CompiledStatement::rebind(*prepared, db, rebound); r) {
    check_answer(SqlDatabase::run_read(db, *prepared, {}), text);
  } else {
    fuzz_require(!r.error().display().empty());
  }
  // A statement that wrote nothing leaves nothing to undo; a failed read may
  // still leave the engine asking for a rollback.
  if (db.pending_writes() || db.poisoned()) {
    if (!db.rollback()) std::abort();
  }
  return 0;
}
