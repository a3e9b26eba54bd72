// The driver of edges_vs_networkx.py: opens a database at argv[1], then
// reads one command a line (tab-separated fields) and applies it through the
// C calls, answering one line each: the integer result, or the text answer
// ("NULL" when there is none), followed on failure by the last error's code
// and message.
//
//   collection NAME                          dravino_create_collection
//   put COLLECTION KEY JSON                  dravino_put
//   delete COLLECTION KEY                    dravino_delete
//   get COLLECTION KEY                       dravino_get
//   link FC FK TYPE TC TK                    dravino_link
//   link_with FC FK TYPE TC TK JSON          dravino_link_with
//   unlink FC FK TYPE TC TK                  dravino_unlink
//   neighbours C K TYPE|- DIRECTION LIMIT    dravino_neighbours
//   count                                    dravino_scan_count_edges
#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "dravino.h"
#include "support/capi.h"

namespace edges_driver {

namespace {

using dravino::testing::last_error;
using dravino::testing::take;

std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  std::string field;
  while (std::getline(in, field, '\t')) fields.push_back(field);
  return fields;
}

std::string failure() { return "\t" + std::to_string(dravino_last_error_code()) + "\t" + last_error(); }

std::string number(int64_t result) { return std::to_string(result) + (result < 0 ? failure() : ""); }

std::string text(char* answer) {
  auto owned = take(answer);
  return owned ? *owned : "NULL" + failure();
}

}  // namespace

int driver_main(int argc, char** argv) {
  if (argc != 2) return 2;
  dravino::testing::Handle db = dravino::testing::open_handle(argv[1]);
  if (!db) return 3;
  dravino_db* h = db.get();
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto f = fields_of(line);
    const auto c = [&](size_t i) { return f.at(i).c_str(); };
    const std::string& op = f.at(0);
    std::string out;
    if (op == "collection") {
      out = number(dravino_create_collection(h, c(1), "[]"));
    } else if (op == "put") {
      out = number(dravino_put(h, c(1), c(2), c(3)));
    } else if (op == "delete") {
      out = number(dravino_delete(h, c(1), c(2)));
    } else if (op == "get") {
      out = text(dravino_get(h, c(1), c(2)));
    } else if (op == "link") {
      out = number(dravino_link(h, c(1), c(2), c(3), c(4), c(5)));
    } else if (op == "link_with") {
      out = number(dravino_link_with(h, c(1), c(2), c(3), c(4), c(5), c(6)));
    } else if (op == "unlink") {
      out = number(dravino_unlink(h, c(1), c(2), c(3), c(4), c(5)));
    } else if (op == "neighbours") {
      const char* type = f.at(3) == "-" ? nullptr : c(3);
      out = text(dravino_neighbours(h, c(1), c(2), type, std::stoi(f.at(4)), std::stoull(f.at(5))));
    } else if (op == "count") {
      out = number(dravino_scan_count_edges(h));
    } else {
      return 4;
    }
    std::cout << out << '\n' << std::flush;
  }
  return 0;
}

}  // namespace edges_driver
