// Crash safety of text indexes: a forked child writes documents in
// transactions (inserts, updates and deletes of texts of every size, null and
// missing fields, texts without tokens) and acknowledges each commit through
// a pipe; the parent kills it with SIGKILL at a random moment, reopens the
// directory and re-analyses every row: each text index must still obey the
// consistency rule. One index is kept row by row from the start; in a later
// round the child registers a second one and fills it with the packed build
// before it writes again (a kill during that build leaves it building, and
// the next child builds it again first), so later rounds crash over packed
// records with single ones layered on them.
//
// DRAVINO_CRASH_ROUNDS sets the number of rounds (default 10).
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>

#include "core/engine/database/open.h"
#include "core/engine/index/text/text_index.h"
#include "support/catalog_fixture.h"
#include "support/killed_child.h"
#include "support/temp_dir.h"
#include "support/text_index_check.h"
#include "support/text_table.h"

namespace dravino::engine::index::text {
namespace {

using database::Database;
using catalog::IndexState;
using store::pagewal::StoreConfig;
using testing::must;

constexpr int kBuildRound = 3;
const char* const kRows = "rows_text";
const char* const kPacked = "packed_text";

std::unique_ptr<Database> open(const std::filesystem::path& dir) {
  return must(database::open_database(dir, StoreConfig{}));
}

std::optional<uint64_t> index_named(Database& db, uint32_t collection, const std::string& name) {
  for (const auto& d : must(db.index_registry(collection))) {
    if (d.name == name) return d.id;
  }
  return std::nullopt;
}

JsonValue random_document(std::mt19937_64& rng) {
  static const std::vector<std::string> words = {"ant", "Bee", "cat", "dog", "eel", "fox", "gnu", "HEN",
                                                 "ibis", "jay", "koi", "lynx", "mole", "newt", "owl", "pig"};
  switch (rng() % 10) {
    case 0: return JsonValue::object();
    case 1: return {{"body", nullptr}};
    case 2: return {{"body", "-- ?"}};
  }
  // Now and then a text of thousands of words, so that transactions spill
  // pages into the log before they commit.
  const size_t count = rng() % 12 == 0 ? 1500 + rng() % 1500 : 1 + rng() % 20;
  std::string text;
  for (size_t i = 0; i < count; ++i) text += words[std::min(rng() % words.size(), rng() % words.size())] + ", ";
  return {{"body", text}};
}

// The child: builds the packed index when its round has come (or again,
// after a kill during the build), then writes transactions until killed.
[[noreturn]] void write_until_killed(const std::filesystem::path& dir, uint32_t collection, int round, int ack) {
  try {
    auto db = open(dir);
    testing::TextTable table([&]() -> Database& { return *db; }, collection);
    auto packed = index_named(*db, collection, kPacked);
    if (!packed && round >= kBuildRound) {
      packed = table.add_index(kPacked, "body");
      must(db->commit());
    }
    if (packed && table.descriptor(*packed).lifecycle.state == IndexState::Building) must(table.build(*packed));
    std::mt19937_64 rng(static_cast<uint64_t>(round) * 7919 + 1);
    std::vector<uint64_t> live;
    for (uint64_t s = 1; s < must(db->read_sequence_record(collection)); ++s) {
      if (!table.document(s).is_null()) live.push_back(s);
    }
    for (int transaction = 0; transaction < 100000; ++transaction) {
      for (size_t i = 0, n = 1 + rng() % 30; i < n; ++i) {
        const uint64_t op = rng() % 5;
        if (live.empty() || op < 2) {
          live.push_back(must(table.insert(random_document(rng))));
        } else if (op == 2) {
          const size_t at = rng() % live.size();
          must(table.remove(live[at]));
          live.erase(live.begin() + static_cast<ptrdiff_t>(at));
        } else {
          must(table.update(live[rng() % live.size()], random_document(rng)));
        }
      }
      must(db->commit());
      const uint64_t committed = transaction + 1;
      if (::write(ack, &committed, sizeof committed) != sizeof committed) ::_exit(4);
    }
  } catch (const std::exception& e) {
    fprintf(stderr, "child: %s\n", e.what());
    ::_exit(3);
  }
  ::_exit(5);
}

TEST(TextCrash, IndexesStayConsistentAfterAKillAnywhere) {
  const char* env = std::getenv("DRAVINO_CRASH_ROUNDS");
  const int rounds = env ? std::atoi(env) : 10;
  testing::TempDir tmp;
  const auto dir = tmp / "db";
  uint32_t collection = 0;
  {
    auto db = open(dir);
    collection = must(db->create_collection("public", "docs", {{{"body", store::Kind::Text}}}));
    testing::TextTable table([&]() -> Database& { return *db; }, collection);
    table.set_ready(table.add_index(kRows, "body"));
    must(db->commit());
  }
  std::mt19937_64 rng(2024);
  for (int round = 1; round <= rounds; ++round) {
    // Kill after a random number of acknowledged commits, a moment into the
    // next transaction; a round may also kill during the packed build.
    const uint64_t acks = round == kBuildRound && rng() % 2 == 0 ? 0 : 1 + rng() % 40;
    const auto pause = std::chrono::microseconds(rng() % 20000);
    const testing::KilledChild child =
        testing::kill_after([&](int ack) { write_until_killed(dir, collection, round, ack); }, acks, pause);
    ASSERT_TRUE(child.killed) << "round " << round << ": child exit " << child.exit_code;
    ASSERT_GE(child.acknowledged, acks) << "round " << round;

    auto db = open(dir);
    for (const char* name : {kRows, kPacked}) {
      const auto index = index_named(*db, collection, name);
      if (!index || must(db->index_descriptor(*index)).lifecycle.state != IndexState::Ready) continue;
      EXPECT_EQ(testing::text_index_disagreement(*db, *index), "") << "round " << round << ", " << name;
    }
  }
}

}  // namespace
}  // namespace dravino::engine::index::text
