// Driver of the corpus check (corpus_scores.py). It keeps a collection of
// documents {"body": ...} with text indexes on the body and answers text
// queries from the index alone. Commands, one per line:
//   insert JSON | update SEQ JSON | delete SEQ | commit
//   index NAME          registers a text index on the body (building)
//   ready NAME          marks it ready, as a build over no rows would
//   build NAME          the packed build over the rows
//   query NAME any|all TEXT
// A query answers one line per matching document in ascending sequence,
// "SEQ BITS" with the BM25 score's bits as 16 hex digits, then ".". The
// matches come from one term stream per query term; each score from the
// document length and the term frequencies read for the document, as a
// rank stage reads them, in the mode the database header says. Any failure prints "error: " and its text and ends
// the driver.
#include <bit>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "core/engine/index/text/bm25.h"
#include "core/engine/index/text/database_tree.h"
#include "core/engine/index/text/prepared_text_query.h"
#include "core/engine/index/text/text_reads.h"
#include "core/engine/index/text/text_term_stream.h"
#include "support/catalog_fixture.h"
#include "support/text_table.h"

namespace corpus_driver {

namespace {

namespace testing = dravino::testing;
namespace engine = dravino::engine;
using dravino::JsonValue;
using namespace dravino::engine::index::text;
using engine::store::Kind;
using dravino::testing::must;

template <typename T>
T unless_query_error(engine::run::QueryResult<T> r) {
  if (!r) throw std::runtime_error(r.error().display());
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

JsonValue parse(const std::string& text) {
  auto parsed = dravino::json::parse_json(text);
  if (!parsed) throw std::runtime_error(parsed.error().display());
  return std::move(*parsed);
}

void answer(testing::CatalogFixture& fixture, uint32_t collection, uint64_t index, TextMatch mode,
            const std::string& text) {
  auto& db = fixture.db();
  const PreparedTextQuery query =
      unless_query_error(prepare_text_query(db, collection, index, text, mode));
  // The documents of each term, from its stream.
  std::map<uint64_t, size_t> holders;
  std::map<std::pair<size_t, uint64_t>, uint32_t> streamed;
  for (size_t t = 0; t < query.terms.size(); ++t) {
    auto stream = must(TextTermStream::open(db, index, query.terms[t], query.document_frequencies[t]));
    engine::run::BudgetMeter meter{engine::run::QueryBudget{}};
    while (auto posting = unless_query_error(stream.next(meter))) {
      ++holders[posting->sequence];
      streamed[{t, posting->sequence}] = posting->frequency;
    }
  }
  TextScoreState state;
  for (const auto& [sequence, held] : holders) {
    if (mode == TextMatch::All && held != query.terms.size()) continue;
    auto length = must(text_document_length(db, index, sequence, state));
    if (!length) throw std::runtime_error(fmt::format("document {} has postings but no length", sequence));
    std::vector<uint32_t> frequencies;
    std::vector<double> idfs;
    for (size_t t = 0; t < query.terms.size(); ++t) {
      auto frequency = must(text_term_frequency(db, index, query.terms[t], sequence, state));
      const auto from_stream = streamed.find({t, sequence});
      const uint32_t expected = from_stream == streamed.end() ? 0 : from_stream->second;
      if (frequency.value_or(0) != expected) {
        throw std::runtime_error(fmt::format("{} in {}: read {}, streamed {}", query.terms[t], sequence,
                                             frequency.value_or(0), expected));
      }
      if (!frequency) continue;
      frequencies.push_back(*frequency);
      idfs.push_back(query.idf[t]);
    }
    const double score = must(bm25_score(*length, frequencies, idfs, query.average_document_length));
    std::cout << sequence << ' ' << fmt::format("{:016x}", std::bit_cast<uint64_t>(score)) << '\n';
  }
  std::cout << ".\n";
}

void run() {
  testing::CatalogFixture fixture;
  testing::TextTable table{fixture, "docs", {{"body", Kind::Text}}};
  std::map<std::string, uint64_t> indexes;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    std::string rest;
    std::getline(in >> std::ws, rest);
    if (command == "insert") {
      must(table.insert(parse(rest)));
    } else if (command == "update" || command == "delete") {
      std::istringstream args(rest);
      uint64_t sequence = 0;
      args >> sequence;
      std::string document;
      std::getline(args >> std::ws, document);
      if (command == "delete") {
        must(table.remove(sequence));
      } else {
        must(table.update(sequence, parse(document)));
      }
    } else if (command == "commit") {
      must(fixture.db().commit());
    } else if (command == "index") {
      indexes[rest] = table.add_index(rest, "body");
    } else if (command == "ready") {
      table.set_ready(indexes.at(rest));
    } else if (command == "build") {
      must(table.build(indexes.at(rest)));
    } else if (command == "query") {
      std::istringstream args(rest);
      std::string name, mode, text;
      args >> name >> mode;
      std::getline(args >> std::ws, text);
      answer(fixture, table.collection(), indexes.at(name), mode == "all" ? TextMatch::All : TextMatch::Any, text);
    } else {
      throw std::runtime_error("unknown command " + command);
    }
  }
}

}  // namespace

int driver_main(int, char**) {
  try {
    run();
  } catch (const std::exception& e) {
    std::cout << "error: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}

}  // namespace corpus_driver
