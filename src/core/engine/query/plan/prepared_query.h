// PreparedQuery: a typed query as the planner compiled it, and its cursor
// from page to page: the compiled filters with one membership slot each,
// the compiled order, the one chosen driver, the projection, the nearest
// walk of a Nearest driver and the page cursor. The caller that planned it
// owns it and hands it back to drive_query_page for every page; it is never
// driven by two threads at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/engine/catalog/index_descriptor.h"
#include "core/engine/database/database_fwd.h"
#include "core/engine/index/text/prepared_text_query.h"
#include "core/engine/query/cursors/nearest_walk.h"
#include "core/engine/query/cursors/prepared_driver.h"
#include "core/engine/query/cursors/prepared_filter.h"
#include "core/engine/query/membership/membership_set.h"
#include "core/engine/query/rank/page_cursor.h"
#include "core/engine/query/rank/rank_order.h"
#include "core/engine/query/score_expr.h"
#include "core/engine/query/vector_query.h"

namespace dravino::engine::query::plan {

// The compiled order. Its kinds number Score 7 and Edge 8, the other way
// round from the typed query's.
struct PreparedOrder {
  struct EntityId {};
  struct Scalar {
    catalog::IndexDescriptor index;
    bool descending = false;
  };
  struct ExactVector {
    index::vector::VectorMetric metric = index::vector::VectorMetric::Cosine;
    PreparedVectorQuery query;
  };
  struct ApproximateVector {
    index::vector::VectorMetric metric = index::vector::VectorMetric::Cosine;
    uint64_t ef = 0;
    PreparedVectorQuery query;
  };
  struct Bm25 {
    index::text::PreparedTextQuery query;
  };
  // The chosen driver's own walk order, filled once the driver is chosen.
  struct Driver {
    rank::RankKeyKind key_kind;
  };
  struct Distance {
    double lon = 0;
    double lat = 0;
    catalog::IndexDescriptor index;
  };
  struct Score {
    ScoreExpr expr;
    bool descending = false;
  };
  struct Edge {
    std::string property;
    bool descending = false;
  };

  std::variant<EntityId, Scalar, ExactVector, ApproximateVector, Bm25, Driver, Distance, Score, Edge> value;

  // The page's direction: the flag of Scalar, Score and Edge; Bm25 always
  // descending; every other order ascending.
  bool descending() const;
};

// One projected name: a plain field (its index into `fields`) or the
// property of the edge that reached the row.
struct OutputColumn {
  struct Field {
    uint64_t index = 0;
  };
  struct EdgeProperty {
    std::string property;  // the text after "@edge."
    std::string column;    // the whole name
  };
  std::variant<Field, EdgeProperty> value;
};

struct PreparedQuery {
  database::Database* db = nullptr;
  uint32_t collection = 0;
  cursors::PreparedDriver driver;
  std::vector<cursors::PreparedFilter> filters;
  std::vector<membership::MembershipSet> memberships;  // one per filter
  PreparedOrder order;
  std::vector<std::string> fields;
  std::vector<OutputColumn> columns;
  bool with_key = false;  // TypedQuery::with_key
  std::optional<cursors::NearestWalk> nearest;  // a Nearest driver's, kept between pages
  // limit, resume, rows_emitted, winners, more, seen.
  rank::PageCursor cursor;
  // The page's writer takes each winner's row where the walk read it; no
  // read, route or charge of the walk changes for it.
  bool hand_rows_to_writer = false;

  // 0: the driver does not walk in page order; 1: it does; 2: it does, its
  // index walked backwards.
  uint8_t driver_walk_order() const;
  // Whether the rank stage ranks the driver's whole stream, its walk not
  // being in page order, and carries the surplus winners to later pages.
  bool streams_in_driver_order() const;
  // cursors::execution_flag bits: rows read (0), the order read from the
  // driver's posting (8), an external-key Driver order (16), reaching
  // edges (24), and the rows handed to a writer (1).
  uint32_t execution_flags() const;
  // A descending Scalar order walked on its own index by the Scalar driver.
  bool scalar_walk_descending() const;
};

}  // namespace dravino::engine::query::plan
