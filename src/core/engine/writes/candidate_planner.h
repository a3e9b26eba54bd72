// CandidatePlanner: how the UPDATE and DELETE pass takes the candidates of
// its statement's query. The planner holds the query (its filters and
// parameters) and prepares a fresh walk for every page, resumed where the
// previous page stopped. The query engine implements it with
// query::plan::QueryCandidatePlanner, whose walk without filters is every
// row in entity order.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "core/engine/database/database_fwd.h"
#include "core/engine/run/candidate_driver.h"
#include "core/engine/run/candidate_pages.h"
#include "core/engine/store/error.h"

namespace dravino::engine::writes {

class CandidatePlanner {
 public:
  virtual ~CandidatePlanner() = default;
  // The query over `collection`, in the driver's own walk order, positioned
  // after `resume`. With `with_rows` its pages hand on the rows their walk
  // read (CandidatePage::rows), without reading or charging more.
  virtual Result<std::unique_ptr<run::CandidateWalk>> plan(database::Database& db, uint32_t collection,
                                                           run::DriverChoice choice,
                                                           const std::optional<run::ResumePoint>& resume,
                                                           bool with_rows) const = 0;
};

}  // namespace dravino::engine::writes
