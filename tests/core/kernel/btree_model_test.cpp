// Randomized model test: mixed inserts, replacements and deletes with keys
// and values of random sizes (overflowing values and values at the inline
// limit included), checked batch by batch against std::map through get,
// seek, seek_reverse and full scans both ways, plus the structure checker.
// DRAVINO_BTREE_OPS sets the operations per seed (default 100,000, fewer
// under the sanitizers); DRAVINO_BTREE_SEED runs that one seed instead.
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/tree_fixture.h"

namespace dravino::kernel {
namespace {

using testing::bytes;
using testing::text;
using Model = std::map<std::string, std::string>;

size_t ops_per_seed() {
  if (const char* env = std::getenv("DRAVINO_BTREE_OPS")) return std::strtoull(env, nullptr, 10);
#if defined(DRAVINO_SANITIZED)
  return 3000;
#else
  return 100000;
#endif
}

class Generator {
 public:
  Generator(uint64_t seed, bool longest_keys) : rng_(seed), longest_keys_(longest_keys) {}

  size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  std::string key() {
    // Mostly short keys over a small alphabet (many shared prefixes and
    // first bytes), some long ones; with `longest_keys`, a few up to the
    // longest key that an overflowing value still allows.
    size_t roll = below(100);
    size_t len = roll < 70                     ? 1 + below(12)
                 : roll < 95                   ? 13 + below(100)
                 : roll < 99 || !longest_keys_ ? 200 + below(1000)
                                               : 1200 + below(kMaxOverflowKey - 1199);
    std::string k(len, 'a');
    for (char& c : k) c = static_cast<char>(below(4) == 0 ? below(256) : 'a' + below(6));
    return k;
  }

  std::string value(size_t key_len) {
    size_t roll = below(100);
    size_t len;
    if (roll < 75) {
      len = below(120);
    } else if (roll < 88) {
      len = 120 + below(1500);
    } else if (roll < 94) {
      // Either side of the inline limit: K + V + 4 = 4052 stays, 4053 overflows.
      len = 4048 - key_len + below(2);
    } else {
      len = 4100 + below(14000);
    }
    std::string v(len, '\0');
    for (char& c : v) c = static_cast<char>(below(256));
    return v;
  }

 private:
  std::mt19937_64 rng_;
  bool longest_keys_;
};

// Compares every observable read path with the model.
void expect_matches(testing::TreeFixture& f, const Model& model, Generator& gen) {
  auto shape = testing::check_tree(*f.pool, f.root, f.tree_id);
  ASSERT_EQ(shape.error, "");
  ASSERT_EQ(shape.entries, model.size());

  auto t = f.tree();
  auto forward = t.seek({});
  ASSERT_TRUE(forward);
  for (const auto& [k, v] : model) {
    auto e = forward->next();
    ASSERT_TRUE(e) << e.error().display();
    ASSERT_TRUE(e->has_value());
    ASSERT_EQ(text((*e)->key), k);
    ASSERT_EQ(text((*e)->value), v);
  }
  auto end = forward->next();
  ASSERT_TRUE(end && !end->has_value());

  auto reverse = t.seek_reverse(bytes(std::string(1100, '\xff')));
  ASSERT_TRUE(reverse);
  for (auto it = model.rbegin(); it != model.rend(); ++it) {
    auto e = reverse->current();
    ASSERT_TRUE(e) << e.error().display();
    ASSERT_TRUE(e->has_value());
    ASSERT_EQ(text((*e)->key), it->first);
    ASSERT_EQ(text((*e)->value), it->second);
    reverse->advance();
  }
  auto rend = reverse->current();
  ASSERT_TRUE(rend && !rend->has_value());

  for (int probe = 0; probe < 40; ++probe) {
    std::string k = gen.key();
    if (!model.empty() && gen.below(2) == 0) {
      auto it = model.begin();
      std::advance(it, gen.below(model.size()));
      k = it->first;
    }
    auto got = t.get(bytes(k));
    ASSERT_TRUE(got);
    auto found = model.find(k);
    ASSERT_EQ(got->has_value(), found != model.end());
    if (found != model.end()) {
      ASSERT_EQ(text(**got), found->second);
    }

    auto lower = model.lower_bound(k);
    auto cursor = t.seek(bytes(k));
    ASSERT_TRUE(cursor);
    for (int step = 0; step < 3; ++step, ++lower) {
      auto peeked = cursor->peek();
      ASSERT_TRUE(peeked) << peeked.error().display();
      ASSERT_EQ(peeked->has_value(), lower != model.end());
      if (lower == model.end()) break;
      ASSERT_EQ(text((*peeked)->key), lower->first);
      ASSERT_EQ(text((*peeked)->value), lower->second);
      cursor->advance();
    }

    auto below = model.lower_bound(k);
    auto back = t.seek_reverse(bytes(k));
    ASSERT_TRUE(back);
    auto e = back->current();
    ASSERT_TRUE(e);
    ASSERT_EQ(e->has_value(), below != model.begin());
    if (below != model.begin()) {
      ASSERT_EQ(text((*e)->key), std::prev(below)->first);
    }
  }
}

void run_seed(uint64_t seed, size_t ops, bool longest_keys) {
  SCOPED_TRACE(::testing::Message() << "seed " << seed << (longest_keys ? " with the longest keys" : ""));
  // A small pool, so that eviction, write-back and the direct overflow path
  // all take part.
  testing::TreeFixture f(256 * 1024);
  Generator gen(seed, longest_keys);
  Model model;
  std::vector<std::string> keys;  // the model's keys, for picking one at random
  const size_t batch = 2000;
  for (size_t i = 0; i < ops; ++i) {
    size_t roll = gen.below(100);
    if (roll < 55 || keys.empty()) {
      std::string k = gen.key();
      std::string v = gen.value(k.size());
      ASSERT_NO_FATAL_FAILURE(f.put(k, v));
      if (model.emplace(k, v).second) {
        keys.push_back(k);
      } else {
        model[k] = v;
      }
    } else if (roll < 70) {
      const std::string& k = keys[gen.below(keys.size())];
      std::string v = gen.value(k.size());
      ASSERT_NO_FATAL_FAILURE(f.put(k, v));
      model[k] = v;
    } else {
      size_t at = gen.below(keys.size());
      std::string k = gen.below(10) == 0 ? gen.key() : keys[at];
      bool present = model.erase(k) == 1;
      ASSERT_EQ(f.remove(k), present) << "key of " << k.size() << " bytes";
      if (present && keys[at] == k) {
        keys[at] = keys.back();
        keys.pop_back();
      }
    }
    if ((i + 1) % batch == 0 || i + 1 == ops) {
      ASSERT_NO_FATAL_FAILURE(expect_matches(f, model, gen)) << "after op " << i;
    }
  }
  // Drain: every delete path down to an empty root leaf. Separators of
  // thousands of bytes may leave underfull interior pages that no sibling
  // can take in, so with them the emptied tree may keep its height.
  for (const auto& [k, v] : model) ASSERT_TRUE(f.remove(k));
  model.clear();
  ASSERT_NO_FATAL_FAILURE(expect_matches(f, model, gen));
  if (!longest_keys) {
    EXPECT_EQ(testing::check_tree(*f.pool, f.root, f.tree_id).depth, 0u);
  }
}

std::vector<uint64_t> seeds(std::vector<uint64_t> fixed) {
  if (const char* env = std::getenv("DRAVINO_BTREE_SEED")) return {std::strtoull(env, nullptr, 10)};
  return fixed;
}

TEST(BTreeModel, MatchesOrderedMapAcrossSeeds) {
  const size_t ops = ops_per_seed();
  for (uint64_t seed : seeds({1, 7, 1234567})) {
    ASSERT_NO_FATAL_FAILURE(run_seed(seed, ops, false));
  }
}

TEST(BTreeModel, MatchesOrderedMapWithTheLongestKeys) {
  const size_t ops = ops_per_seed();
  for (uint64_t seed : seeds({3})) {
    ASSERT_NO_FATAL_FAILURE(run_seed(seed, ops, true));
  }
}

}  // namespace
}  // namespace dravino::kernel
