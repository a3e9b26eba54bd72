// The driver of body_vs_sqlite.py: opens a database in the directory argv[1]
// with the graph turned on and edge types t1 and t2, reads one command a
// line (tab-separated fields) and answers one line each, or "ERR" and the
// error's display text: the graph commands of support/graph_commands.h, and
//
//   label NAME                  a collection NAME {v BIGINT, tag TEXT}: its id
//   node C KEY V TAG            the document {v, tag} of KEY in C: 0
//   sql TEXT                    the rows of a GRAPH_TABLE statement run
//                               through the SQL front door, each row's
//                               values "|"-joined, rows joined by ";"
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "capi/api/sql_database.h"
#include "core/engine/database/database.h"
#include "core/engine/database/open.h"
#include "support/catalog_fixture.h"
#include "support/graph_commands.h"

namespace body_driver {

namespace {

using namespace dravino;
using engine::database::Database;
using dravino::testing::GraphNames;

engine::Result<std::string> apply(Database& db, GraphNames& names, const std::vector<std::string>& f) {
  if (auto shared = dravino::testing::apply_graph_command(db, names, f)) return std::move(*shared);
  if (f.at(0) == "label") {
    using engine::store::Kind;
    auto id = db.create_collection("public", f.at(1), {.fields = {{"v", Kind::Int}, {"tag", Kind::Text}}});
    if (!id) return std::unexpected(id.error());
    names.collections[f.at(1)] = *id;
    names.collection_names[*id] = f.at(1);
    return std::to_string(*id);
  }
  if (f.at(0) == "node") {
    const uint32_t collection = names.collections.at(f.at(1));
    // The script's tags are plain words.
    auto id = db.put(collection, f.at(2),
                     JsonValue::parse(fmt::format(R"({{"v": {}, "tag": "{}"}})", std::stoll(f.at(3)), f.at(4))));
    if (!id) return std::unexpected(id.error());
    names.documents[{collection, f.at(2)}] = *id;
    names.keys[{collection, id->sequence}] = f.at(2);
    return std::string("0");
  }
  if (f.at(0) != "sql") return std::unexpected(engine::Error::invalid_input("unknown driver command " + f.at(0)));
  auto answer = capi::api::SqlDatabase::sql(db, f.at(1), {}, {});
  if (!answer) return std::unexpected(engine::Error::invalid_input(answer.error().display()));
  const auto* rows = std::get_if<capi::api::SqlAnswer::Rows>(&answer->value);
  if (!rows) return std::unexpected(engine::Error::invalid_input("the statement answered no rows"));
  std::vector<std::string> out;
  for (const auto& row : rows->rows) {
    std::vector<std::string> values;
    for (const auto& value : row) values.push_back(value.sql_text());
    out.push_back(fmt::format("{}", fmt::join(values, "|")));
  }
  return fmt::format("{}", fmt::join(out, ";"));
}

}  // namespace

int driver_main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto opened = engine::database::open_database(argv[1], engine::store::pagewal::StoreConfig{});
  if (!opened) {
    std::cerr << "open: " << opened.error().display() << "\n";
    return 3;
  }
  std::unique_ptr<Database> db = std::move(*opened);
  if (!db->begin_graph_write()) return 4;
  dravino::testing::add_graph_names(*db, 2, 0);
  GraphNames names;
  std::string line;
  while (std::getline(std::cin, line)) {
    auto answer = apply(*db, names, dravino::testing::command_fields(line));
    std::cout << (answer ? *answer : "ERR\t" + answer.error().display()) << "\n" << std::flush;
  }
  return 0;
}

}  // namespace body_driver
