/*
 * Turns a statement's filters into one page of candidate entities. plan() builds the query,
 * settles the driver, places the cursor at the resume point, and then either lets entity_page_walk
 * supply the walk or wraps the prepared query in one of its own. A walk is meant to be given the
 * last page's carry, if there is one, before it is driven, since driving uses the membership
 * slots. After the drive, the page's resume point and carry are read from the same prepared query,
 * in the state the drive left it.
 */
#include "core/engine/query/plan/query_candidate_planner.h"

#include <algorithm>

#include "core/engine/query/plan/drive_query_page.h"
#include "core/engine/query/plan/entity_page_walk.h"
#include "core/engine/query/plan/plan_query.h"

namespace dravino::engine::query::plan {

namespace {

using membership::MembershipSet;

// Built, overflowed included: what a page's walk leaves for the next.
bool is_built(const MembershipSet& set) {
  return std::holds_alternative<MembershipSet::List>(set.value) ||
         std::holds_alternative<MembershipSet::Bitmap>(set.value) ||
         std::holds_alternative<MembershipSet::Overflow>(set.value);
}

// A page's membership sets, one slot per filter, and the catalog generation
// they were built under: a moved catalog may plan the filters otherwise.
struct BuiltSets final : run::WalkCarry {
  BuiltSets(std::vector<MembershipSet> s, uint64_t g) : sets(std::move(s)), generation(g) {}
  std::vector<MembershipSet> sets;
  uint64_t generation;
};

class PlannedWalk final : public run::CandidateWalk {
 public:
  explicit PlannedWalk(PreparedQuery query) : query_(std::move(query)) {}

  run::CandidateDriver driver() const override { return query_.driver.summary(); }

  // The plan is the last page's (same filters, pinned driver, same
  // catalog), so each slot left unbuilt takes the set built for it.
  void take_over(std::shared_ptr<const run::WalkCarry> carry) override {
    // A null carry and a carry of another type both come out of the cast as null, so the walk then
    // keeps its own slots and builds what it needs.
    const auto* built = dynamic_cast<const BuiltSets*>(carry.get());
    if (!built || built->generation != query_.db->catalog_generation() ||
        built->sets.size() != query_.memberships.size()) {
      return;
    }
    for (size_t p = 0; p < query_.memberships.size(); ++p) {
      MembershipSet& slot = query_.memberships[p];
      // Slots are matched by position alone, which holds because each page plans the same filters
      // in the same order. The set is copied, as the carry is shared and const.
      if (std::holds_alternative<MembershipSet::Unbuilt>(slot.value) && is_built(built->sets[p])) slot = built->sets[p];
    }
  }

  run::QueryResult<run::CandidatePage> drive(uint64_t page_size, run::BudgetMeter& meter) override {
    if (!query_.hand_rows_to_writer) return page_of(drive_query_page(page_size, query_, meter, &entity_assembly()), {});
    // The winners' ids, and their rows when the walk read every one of them.
    std::vector<std::vector<uint8_t>> rows;
    // The lambda fills the local vector by reference, so it may run only while drive_query_page
    // does. It clears the vector first, so a repeated call does not add to the rows of an earlier
    // one.
    const rank::PageAssembly with_rows = [&rows](std::span<rank::RankKey> winners, run::BudgetMeter& m) {
      rows.clear();
      for (rank::RankKey& k : winners) {
        // One winner without its row voids them all. With three winners and the second lacking a
        // row, the vector ends empty, and page_of sees 0 rows against 3 entities and leaves
        // out.rows alone.
        if (!k.handed_row) {
          rows.clear();
          break;
        }
        rows.push_back(std::move(*k.handed_row));
      }
      return entity_assembly()(winners, m);
    };
    auto page = drive_query_page(page_size, query_, meter, &with_rows);
    return page_of(std::move(page), std::move(rows));
  }

 private:
  run::QueryResult<run::CandidatePage> page_of(run::QueryResult<rank::QueryPage> page,
                                               std::vector<std::vector<uint8_t>> rows) const {
    if (!page) return std::unexpected(std::move(page.error()));
    run::CandidatePage out;
    out.entities.reserve(page->rows.size());
    for (const rank::OutputRow& row : page->rows) out.entities.push_back(row.entity);
    // The cursor is taken as a resume point only when the page holds an entity; otherwise
    // out.resume keeps its initial state.
    if (!out.entities.empty()) out.resume = query_.cursor.resume;
    out.exhausted = page->done;
    if (rows.size() == out.entities.size()) out.rows = std::move(rows);
    if (std::ranges::any_of(query_.memberships, is_built)) {
      out.carry = std::make_shared<const BuiltSets>(query_.memberships, query_.db->catalog_generation());
    }
    return out;
  }

  PreparedQuery query_;
};

// The choice that names `driver` again without probing.
run::DriverChoice choice_of(const cursors::PreparedDriver& driver) {
  using Kind = run::DriverChoice::Kind;
  // The first two kinds follow from the driver's type. For the others the filter number decides: a
  // driver that proves filter 2 becomes Filter with 2, and one that proves none becomes Order.
  if (std::holds_alternative<cursors::PreparedDriver::Entities>(driver.value)) return {Kind::Entities};
  if (std::holds_alternative<cursors::PreparedDriver::Keys>(driver.value)) return {Kind::Keys};
  const std::optional<uint64_t> filter = driver.proved_filter();
  return filter ? run::DriverChoice{Kind::Filter, *filter} : run::DriverChoice{Kind::Order};
}

}  // namespace

TypedQuery pass_query(uint32_t collection, std::span<const QueryFilter> filters, run::DriverChoice choice) {
  return TypedQuery{collection, {filters.begin(), filters.end()}, QueryOrder{QueryOrder::Driver{}}, std::nullopt,
                    std::nullopt, choice};
}

Result<std::unique_ptr<run::CandidateWalk>> QueryCandidatePlanner::plan(database::Database& db, uint32_t collection,
                                                                        run::DriverChoice choice,
                                                                        const std::optional<run::ResumePoint>& resume,
                                                                        bool with_rows) const {
  auto prepared = plan_query(db, pass_query(collection, filters_, pinned_.value_or(choice)));
  if (!prepared) return std::unexpected(std::move(prepared.error()).into_engine());
  // Pinned only after a plan succeeds, so a refused first page leaves the next call free to use
  // its own choice. Since the pin is never reset, a planner object serves a single pass.
  if (!pinned_) pinned_ = choice_of(prepared->driver);
  if (resume) prepared->cursor.resume = *resume;
  // The resume point is set by now, because both kinds of walk start from it. When no leaf walk
  // comes back, the prepared query is still needed whole below.
  if (auto leaves = entity_page_walk(*prepared, with_rows)) return leaves;
  prepared->hand_rows_to_writer = with_rows;
  return std::make_unique<PlannedWalk>(std::move(*prepared));
}

}  // namespace dravino::engine::query::plan
