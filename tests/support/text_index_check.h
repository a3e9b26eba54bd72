// The consistency rule of a text index, checked against its collection's
// rows: every row's indexed text is re-analysed, and then every document
// with text has a live length equal to its token count and no other
// document has one; each term's live postings (read through a term stream,
// which also holds them to the term's document frequency) are exactly the
// documents holding it with their frequencies; the corpus counts are the
// number and sum of the live lengths.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "core/engine/database/database.h"

namespace dravino::testing {

// "" when the index agrees with the rows, else the first disagreement.
std::string text_index_disagreement(engine::database::Database& db, uint64_t index);

// Every record of a text index, keyed and valued readably:
//   "u cat 5" -> "2"       "v 5" -> "3", or "empty"      "w cat" -> "1"
//   "x" -> "2 7"           "z cat 300" -> "5:1 7:2 300:1"
//   "{ 1" -> "256:3 300:140" (sequence:length)
// A value that does not decode shows as "?".
std::map<std::string, std::string> text_index_records(engine::database::Database& db, uint64_t index);

}  // namespace dravino::testing
