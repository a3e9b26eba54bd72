// The build walk over real leaves: the text leaf's driver-backed set, the
// shapes of inner nodes, complements inside their universes, the run's
// memory account and the holder's test at every node.
#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <random>
#include <set>

#include "core/engine/query/filters/membership_build.h"
#include "core/engine/query/filters/text_members.h"
#include "filter_fixture.h"

namespace dravino::engine::query::filters {
namespace {

using index::text::TextMatch;
using membership::MembershipByteAccount;
using membership::MembershipSet;
using membership::MembershipSpan;
using run::BudgetMeter;
using run::QueryBudget;

// "[1, 4]", "bitmap [2, 9]", the state word or the error.
std::string walk_shown(const run::QueryResult<MembershipSet>& r) {
  if (!r) return r.error().display();
  std::vector<uint64_t> members;
  // Members are shown in the list's own order, not sorted, so a test can see whether the walk kept
  // that order.
  if (const auto* list = std::get_if<MembershipSet::List>(&r->value)) {
    members = *list->sequences;
  } else if (const auto* bitmap = std::get_if<MembershipSet::Bitmap>(&r->value)) {
    // One bit per sequence, starting at 1, so two bytes cover 1 to 16. All bits are asked,
    // including those past the span in the last byte, so a stray bit there would show up.
    for (uint64_t s = 1; s <= 8 * bitmap->bytes->size(); ++s) {
      if (*r->contains(s)) members.push_back(s);
    }
  } else {
    return membership::describe_membership_set(*r);
  }
  // The prefix makes the shape part of the expected text: the same members as a list and as a
  // bitmap do not compare equal.
  std::string text = std::holds_alternative<MembershipSet::Bitmap>(r->value) ? "bitmap [" : "[";
  for (size_t i = 0; i < members.size(); ++i) text += (i ? ", " : "") + std::to_string(members[i]);
  return text + "]";
}

template <typename... N>
std::vector<BooleanNode> nodes(N&&... n) {
  // Moves the nodes in one by one, in argument order, since a braced list would have to copy them.
  std::vector<BooleanNode> list;
  (list.push_back(std::forward<N>(n)), ...);
  return list;
}

class BuildWalkTest : public FilterFixture {
 protected:
  BuildWalkTest() {
    // These become the sequences 1, 2 and 3, so "apple" matches {1, 3} and "pear" {2, 3}; the
    // expected sets below rest on this.
    for (const char* body : {"apple", "pear", "apple pear"}) insert(fmt::format(R"({{"body": "{}"}})", body));
    testing::must(db().commit());
  }

  BooleanNode text_leaf(const char* text) { return {BooleanNode::Text{text_query(text, TextMatch::Any)}}; }
  BooleanNode scalar_leaf() { return {BooleanNode::Scalar{descriptor(number), ScalarKeyRange::Range{}}}; }
  static BooleanNode set_leaf(std::vector<uint64_t> s) {
    // The list is taken as given, neither sorted nor checked, so tests can pass sequences out of
    // order, zero or past the span.
    return {BooleanNode::Set{std::make_shared<const std::vector<uint64_t>>(std::move(s))}};
  }
  static BooleanNode union_of(std::vector<BooleanNode> c) { return {BooleanNode::Union{std::move(c)}}; }
  static BooleanNode intersection_of(std::vector<BooleanNode> c) { return {BooleanNode::Intersection{std::move(c)}}; }
  static BooleanNode complement_of(BooleanNode c) {
    return {BooleanNode::Complement{std::make_unique<BooleanNode>(std::move(c))}};
  }

  run::QueryResult<MembershipSet> build(const BooleanNode& node, uint64_t span, BudgetMeter& meter,
                                        MembershipByteAccount& account) {
    // Meter and account belong to the caller, so several builds can count against one account, as
    // they do within a run.
    return build_membership_set(db(), collection(), node, MembershipSpan::of(span), account, meter,
                                BudgetMeter::Step::InterruptThenDeadline);
  }
  // The default span of 3 covers just the three inserted rows. Each call has its own meter and
  // account, so the cases do not affect one another.
  std::string built(const BooleanNode& node, uint64_t span = 3) {
    BudgetMeter meter(QueryBudget{});
    MembershipByteAccount account;
    return walk_shown(build(node, span, meter, account));
  }
};

TEST_F(BuildWalkTest, TextLeavesCollectWhatTheDriverYields) {
  const auto members = [&](const char* text, uint64_t span) {
    BudgetMeter meter(QueryBudget{});
    const BooleanNode leaf = text_leaf(text);
    // Kept for comparison after the call: collecting members must leave the leaf's query as it
    // was.
    const auto before = std::get<BooleanNode::Text>(leaf.value).query.terms;
    auto r = collect_text_members(db(), collection(), std::get<BooleanNode::Text>(leaf.value), MembershipSpan::of(span),
                                  meter);
    EXPECT_EQ(std::get<BooleanNode::Text>(leaf.value).query.terms, before);
    return walk_shown(r);
  };
  EXPECT_EQ(members("pear", 3), "bitmap [2, 3]");  // list bound 0
  // At this span two members fit within the list bound, so the same set comes back as a list.
  EXPECT_EQ(members("pear", 200), "[2, 3]");
  EXPECT_EQ(members("zebra", 0), "[]");
  // "pear" has postings at 2 and 3, which a span of 0 cannot hold. "zebra" matches nothing, so the
  // same span is no error there.
  EXPECT_EQ(members("pear", 0), "Database(Corrupt(\"membership posting sequence past the collection span\"))");
}

TEST_F(BuildWalkTest, InnerNodesCombineTheirChildren) {
  // Both empty nodes give no members; an empty intersection does not stand for every row.
  EXPECT_EQ(built(union_of(nodes())), "[]");
  EXPECT_EQ(built(intersection_of(nodes())), "[]");
  // Span 64, list bound 1: a union drops what lies past the span, a lone
  // child of an intersection comes back as it is.
  EXPECT_EQ(built(union_of(nodes(set_leaf({2, 90}))), 64), "[2]");
  EXPECT_EQ(built(intersection_of(nodes(set_leaf({2, 90}))), 64), "[2, 90]");
  EXPECT_EQ(built(union_of(nodes(set_leaf({1, 2}), set_leaf({3}))), 24), "bitmap [1, 2, 3]");  // bound 0 < 3
  // Both 3 and 1 are in apple's {1, 3}, and the result keeps the order of the semi-join list.
  EXPECT_EQ(built(intersection_of(nodes(set_leaf({3, 1}), text_leaf("apple"))), 24), "[3, 1]");
  // A semi-join list is complemented within the whole span: 1 to 3 without 2.
  EXPECT_EQ(built(complement_of(set_leaf({2}))), "bitmap [1, 3]");
  // A text leaf is complemented within the rows that have text: {1, 2, 3} without {1, 3}.
  EXPECT_EQ(built(complement_of(text_leaf("apple"))), "bitmap [2]");
  // The complement of "pear" adds only row 1 and not the sequences 4 to 200, which shows that its
  // universe is the rows with text and not the span.
  EXPECT_EQ(built(union_of(nodes(complement_of(text_leaf("pear")), set_leaf({3}))), 200), "bitmap [1, 3]");
  for (auto&& operand : {scalar_leaf(), BooleanNode{BooleanNode::Key{ScalarKeyRange::Range{}, collection()}},
                         union_of(nodes()), intersection_of(nodes()), complement_of(set_leaf({1}))}) {
    // The elements of a braced list are const and cannot be moved from, so each operand is cloned.
    EXPECT_EQ(built(complement_of(BooleanNode{operand.clone()})),
              "Database(Corrupt(\"a boolean complement reached the walk with no leaf universe\"))");
  }
}

TEST_F(BuildWalkTest, TheWalkStopsAtTheLimitAndAtAnInterrupt) {
  // Without a bitmap a complement cannot reserve its working bytes (the
  // universe overflowed, the operand's list counted): the intersection
  // ends there, its second child never read.
  BudgetMeter meter(QueryBudget{});
  MembershipByteAccount account;
  // 8 x 8,388,608 + 1 sequences, so a bitmap needs 8,388,609 bytes, one more than the limit. The
  // expected total adds the 8 bytes of the operand's one-entry list.
  const auto huge = 67'108'865;
  EXPECT_EQ(walk_shown(build(intersection_of(nodes(complement_of(set_leaf({1})), text_leaf("pear"))), huge, meter,
                             account)),
            run::QueryError::budget_exceeded(store::BudgetResource::MembershipBytes, 8'388'608, 8 + 8'388'609).display());
  EXPECT_EQ(meter.used().text_postings, 0u);
  // Only the operand's list is still counted; the refused reservation left nothing behind.
  EXPECT_EQ(account.live, 8u);

  // Two sets of 5,000,000 bytes in one run: the second does not fit.
  std::vector<uint64_t> many(625'000);
  std::iota(many.begin(), many.end(), 1);
  // A fresh account, because the one above still counts 8 bytes.
  MembershipByteAccount run_account;
  auto first = build(set_leaf(many), huge, meter, run_account);
  ASSERT_TRUE(first);
  EXPECT_EQ(walk_shown(build(set_leaf(many), huge, meter, run_account)),
            run::QueryError::budget_exceeded(store::BudgetResource::MembershipBytes, 8'388'608, 10'000'000).display());
  // The first set's bytes alone: the refused second build is not left in the account.
  EXPECT_EQ(run_account.live, 5'000'000u);

  // An interrupt at the root: nothing is read.
  const run::InterruptCheck stop = [] { return true; };
  BudgetMeter stopped(QueryBudget{}, &stop);
  MembershipByteAccount untouched;
  EXPECT_EQ(walk_shown(build(text_leaf("pear"), 3, stopped, untouched)), "Cancelled");
  // Equal to untouched work, so the interrupt was seen before anything was charged.
  EXPECT_EQ(stopped.used(), run::QueryWork{});
}

// Trees no compiler would make: empty inner nodes, complements stacked deep
// over any child, semi-join lists out of order, with zeros and past the
// span. Each gives a set or one of the walk's texts, never a crash.
TEST_F(BuildWalkTest, TreesBuiltDirectlyGiveASetOrTheirText) {
  std::mt19937_64 rng(5);
  const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  // A std::function, because a lambda held by auto cannot name itself to recurse.
  std::function<BooleanNode(int)> random_tree = [&](int depth) -> BooleanNode {
    // Past depth 12 only the three leaf kinds are drawn, which ends the recursion.
    const int kind = depth > 12 ? pick(0, 2) : pick(0, 5);
    switch (kind) {
      case 0: return text_leaf(pick(0, 1) ? "pear" : "apple zebra");
      case 1: return scalar_leaf();
      case 2: {
        std::vector<uint64_t> s;
        // Up to four draws from 0 to 70: these may be zero, repeated, unsorted, or past either
        // span used below.
        for (int n = pick(0, 4); n > 0; --n) s.push_back(static_cast<uint64_t>(pick(0, 70)));
        return set_leaf(std::move(s));
      }
      case 3: return complement_of(random_tree(depth + 1));
      default: {
        std::vector<BooleanNode> children;
        // Zero children are allowed, which makes the empty inner nodes.
        for (int n = pick(0, 3); n > 0; --n) children.push_back(random_tree(depth + 1));
        return kind == 4 ? union_of(std::move(children)) : intersection_of(std::move(children));
      }
    }
  };
  const std::set<std::string> texts = {
      "Database(Corrupt(\"a boolean complement reached the walk with no leaf universe\"))",
      "Database(Corrupt(\"membership posting sequence is zero\"))",
      "Database(Corrupt(\"membership posting sequence past the collection span\"))",
      "Database(Corrupt(\"a boolean filter was tested before its membership set was built\"))",
  };
  int sets = 0;
  for (int i = 0; i < 300; ++i) {
    const BooleanNode tree = random_tree(1);
    // The list bound is 0 for a span of 3 and 1 for a span of 64, so the trees meet both sides of
    // the choice between list and bitmap.
    const uint64_t span = pick(0, 1) ? 3 : 64;
    BudgetMeter meter(QueryBudget{});
    MembershipByteAccount account;
    const auto r = build(tree, span, meter, account);
    if (r) {
      ++sets;
      EXPECT_FALSE(std::holds_alternative<MembershipSet::Unbuilt>(r->value));
      // After a successful build the account holds the bytes of the returned set and no more, so
      // every intermediate set must have given its own back.
      EXPECT_EQ(account.live, r->byte_size());
    } else {
      EXPECT_TRUE(texts.contains(r.error().display())) << r.error().display();
    }
  }
  // Guards against a loop that passes on expected errors alone: more than 30 of the 300 trees must
  // give a set.
  EXPECT_GT(sets, 30);
}

}  // namespace
}  // namespace dravino::engine::query::filters
