// QueryCandidatePlanner: the candidates of an UPDATE or DELETE pass from the
// query planner. Every page plans the statement's filters afresh (order
// Driver, no projection, no limit, the pass's DriverChoice), resumes at the
// pass's resume point and drives one page, so nothing of a walk outlives the
// page the pass writes after but its membership sets. The page hands them on
// (CandidatePage::carry), and the next page of a pass that writes nothing
// but its candidates takes them over while the catalog stays where it was:
// they still answer for every row ahead of the walk, and a filter's postings
// are walked once a pass rather than once a page. The first page's driver is
// kept for the later ones: the automatic choice probes the data, which the
// pass's own writes change, and a walk resumed under another driver would
// start over. A statement without filters that the Entities driver walks
// reads the row leaves straight (entity_page_walk.h), to the same pages.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/engine/query/typed_query.h"
#include "core/engine/writes/candidate_planner.h"

namespace dravino::engine::query::plan {

// The query a pass plans for its first page: the filters, order Driver, no
// projection, no limit and `choice`. EXPLAIN of an UPDATE or DELETE plans
// the same query, so it names the driver the pass would take.
TypedQuery pass_query(uint32_t collection, std::span<const QueryFilter> filters, run::DriverChoice choice);

class QueryCandidatePlanner final : public writes::CandidatePlanner {
 public:
  // Copies the filters; none walks every row.
  explicit QueryCandidatePlanner(std::span<const QueryFilter> filters = {}) : filters_(filters.begin(), filters.end()) {}

  // The plan's refusals as engine errors.
  Result<std::unique_ptr<run::CandidateWalk>> plan(database::Database& db, uint32_t collection,
                                                   run::DriverChoice choice,
                                                   const std::optional<run::ResumePoint>& resume,
                                                   bool with_rows) const override;

 private:
  std::vector<QueryFilter> filters_;
  mutable std::optional<run::DriverChoice> pinned_;
};

}  // namespace dravino::engine::query::plan
