// The driver of projection_vs_postgres.py. Loads documents into a typed
// collection through the C interface in the directory argv[1]/db, writes
// them to argv[1]/docs.tsv (key, document), then reads every stored row back
// through the engine's row reader and writes to argv[1]/ours.tsv, per list
// of names (argv[1]/names.txt, one comma-separated list a line) and row, the
// list's number, the key and the projected fields as a JSON object: a
// Missing field left out, a Null one as null, a vector as its lanes.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/engine/database/database.h"
#include "core/engine/database/open.h"
#include "core/engine/query/projection.h"
#include "core/engine/query/row_reader.h"
#include "core/engine/store/dense_row.h"
#include "dravino.h"

namespace projection_driver {

namespace {

using namespace dravino::engine;
using dravino::JsonValue;

// x, y and zz, which kNameLists also asks for, are left undeclared: documents carry x and y as
// extras, and none has a zz.
constexpr const char* kFields = R"([{"name":"a","kind":"text"},{"name":"b","kind":"int"},
  {"name":"c","kind":"real"},{"name":"d","kind":"bool"},{"name":"e","kind":"json"},
  {"name":"p","kind":"point"},{"name":"v","kind":"vector","dimension":3}])";

// A list's position here is its line in names.txt and the number in ours.tsv, so the two files
// pair up by order. zz is never present, and "b,b" asks for one field twice.
const std::vector<std::string> kNameLists = {
    "a,b", "c,d,e", "x,y", "p,a,zz", "e,x,b,a", "v", "b,b", "y,e,d,c,p",
};

// Never returns, which is what lets callers dereference a result right after checking it.
[[noreturn]] void fail(const std::string& what) {
  std::cerr << "projection_driver: " << what << "\n";
  std::exit(1);
}

// Document i: every kind, with members left out, nulls and extras in turn.
JsonValue document(int i) {
  JsonValue doc = JsonValue::object();
  // The moduli differ from field to field, so absent, null and present values meet in changing
  // combinations. Leaving out wins over null: document 7 has a null a, document 21 has no a at
  // all.
  if (i % 5 != 1) doc["a"] = i % 7 == 0 ? JsonValue(nullptr) : JsonValue("text é ☃ " + std::to_string(i));
  // The shift stays at 62 or less, within int64_t. Document 45 gives -(2^45), document 5 gives
  // 5000015.
  if (i % 4 != 2) doc["b"] = i % 3 == 0 ? -(int64_t{1} << (i % 63)) : int64_t{i} * 1'000'003;
  if (i % 6 != 3) doc["c"] = i % 2 == 0 ? 0.1 * i : -1.0 / (i + 1);
  if (i % 3 != 1) doc["d"] = i % 2 == 0;
  if (i % 8 != 5) {
    doc["e"] = i % 4 == 0 ? JsonValue(nullptr)
                          : JsonValue{{"n", i}, {"list", JsonValue::array({1, "two", nullptr, 3.5})},
                                      {"nested", {{"deep", {{"er", i % 2 == 0}}}}}};
  }
  if (i % 5 != 4) doc["p"] = {{"type", "Point"}, {"coordinates", JsonValue::array({i * 1.5 - 90, i * 0.75 - 40})}};
  // Lanes such as 0.1 have no exact 32-bit form, so the read-back text shows the stored lane's
  // rounding, not the document's decimal.
  if (i % 3 != 2) doc["v"] = JsonValue::array({0.1 * i, -1.0 / (i + 3), 1e-7 * i});
  if (i % 2 == 0) doc["x"] = i % 4 == 0 ? JsonValue(nullptr) : JsonValue("extra " + std::to_string(i));
  if (i % 3 == 0) doc["y"] = JsonValue{{"z", JsonValue::array({i, i + 1})}};
  return doc;
}

std::vector<std::string> split(const std::string& list) {
  std::vector<std::string> out;
  std::istringstream in(list);
  std::string name;
  while (std::getline(in, name, ',')) out.push_back(name);
  return out;
}

}  // namespace

int driver_main(int argc, char** argv) {
  if (argc != 2) fail("usage: projection_driver WORKDIR");
  const std::string work = argv[1];
  constexpr int kDocuments = 48;

  std::ofstream docs(work + "/docs.tsv");
  {
    dravino_db* db = dravino_open((work + "/db").c_str());
    if (db == nullptr) fail("open");
    // Success is 1 here, but 0 from dravino_put below.
    if (dravino_create_collection(db, "docs", kFields) != 1) fail("create_collection");
    for (int i = 0; i < kDocuments; ++i) {
      const std::string key = "k" + std::to_string(100 + i);
      // docs.tsv gets the very string that was stored, so both sides start from the same input.
      const std::string text = dravino::json::render_json(document(i));
      if (dravino_put(db, "docs", key.c_str(), text.c_str()) != 0) fail("put " + key);
      docs << key << '\t' << text << '\n';
    }
    // The C handle is closed before the engine opens the same directory itself.
    dravino_close(db);
  }
  std::ofstream names_file(work + "/names.txt");
  for (const auto& list : kNameLists) names_file << list << '\n';

  auto db = database::open_database(work + "/db", store::pagewal::StoreConfig{});
  if (!db) fail("engine open: " + db.error().display());
  auto collection = (*db)->resolve_collection("public", "docs");
  if (!collection || !*collection) fail("resolve docs");

  std::ofstream ours(work + "/ours.tsv");
  run::BudgetMeter meter(run::QueryBudget{});
  for (size_t list = 0; list < kNameLists.size(); ++list) {
    std::vector<std::string> names = split(kNameLists[list]);
    // The key goes first so that fields[0] identifies the row; the object loop below therefore
    // starts at 1.
    names.insert(names.begin(), "__zq_key");
    // A new plan for each list, reused for all its rows.
    query::ProjectionPlan plan;
    query::RowReader reader(**db);
    reader.set_cursor_mode(true);
    int found = 0;
    // Sequences may have gaps, so the scan runs until all 48 rows are found, but gives up after
    // sequence 192.
    for (uint64_t sequence = 1; found < kDocuments && sequence <= 4 * kDocuments; ++sequence) {
      auto row = query::read_entity_row(reader, sequence, **collection);
      if (!row) fail("read: " + row.error().display());
      if (!*row) continue;
      ++found;
      auto layout_id = store::read_row_header(**row);
      if (!layout_id) fail("row header: " + layout_id.error().display());
      auto layout = (*db)->layout(*layout_id);
      if (!layout) fail("layout: " + layout.error().display());
      std::vector<query::ProjectedField> fields;
      auto ok = query::build_projected_row(**db, sequence, **collection, **layout, **row, names, plan, fields, meter);
      if (!ok) fail("project: " + ok.error().display());
      JsonValue object = JsonValue::object();
      for (size_t i = 1; i < fields.size(); ++i) {
        if (const auto* json = std::get_if<JsonValue>(&fields[i].value)) {
          // A repeated name writes the same member again, so "b,b" yields a single b.
          object[fields[i].name] = *json;
        } else if (std::holds_alternative<store::NullField>(fields[i].value)) {
          object[fields[i].name] = nullptr;
        }
      }
      ours << list << '\t' << std::get<JsonValue>(fields[0].value).get<std::string>() << '\t'
           << dravino::json::render_json(object) << '\n';
    }
    // Without this check, rows that could not be found would just be absent from ours.tsv.
    if (found != kDocuments) fail("rows found: " + std::to_string(found));
  }
  return 0;
}

}  // namespace projection_driver
