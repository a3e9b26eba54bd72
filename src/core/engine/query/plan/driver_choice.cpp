/*
 * Decides where a query's candidates come from and prepares the query state that depends on that
 * decision. choose_driver follows the caller's choice or runs the automatic rule, a fixed sequence
 * of steps in which the first match wins; both build their drivers largely through
 * choose_candidate_driver, for a filter, and driver_for_order, for the order's own walk. The
 * chosen driver is stored in the query first, then checked against the order and the output
 * columns. Only after those checks are the filters, membership sets, text queries and nearest walk
 * set up, since their settings depend on which filter drives.
 */
#include "core/engine/query/plan/driver_choice.h"

#include <fmt/format.h>

#include "core/engine/database/database.h"
#include "core/engine/query/geometry_filter.h"
#include "core/engine/query/plan/driver_probes.h"

namespace dravino::engine::query::plan {

using cursors::PreparedDriver;
using cursors::PreparedFilter;
using run::DriverChoice;
using run::QueryResult;

namespace {

std::unexpected<run::QueryError> choice_refusal(std::string_view text) {
  return run::query_failure(Error::invalid_input(text));
}

// Position of the first filter of the given kind. Callers that dereference the result directly
// rely on such a filter being present.
template <typename Kind>
std::optional<uint64_t> first_of(std::span<const PreparedFilter> filters) {
  for (size_t p = 0; p < filters.size(); ++p) {
    if (std::holds_alternative<Kind>(filters[p].value)) return p;
  }
  return std::nullopt;
}

bool is_exact(const ScalarKeyRange& range) { return std::holds_alternative<ScalarKeyRange::Exact>(range.span()); }

// A cover that fails counts as unbounded and its error is dropped here. If the filter is chosen to
// drive after all, choose_candidate_driver computes the cover again and returns the error.
bool bounded_cover(const PreparedFilter::Point& p) {
  auto cover = p.filter.cover();
  return cover && !cover->fallback_world;
}

std::optional<uint64_t> find_bounded_point_filter(std::span<const PreparedFilter> filters) {
  for (size_t p = 0; p < filters.size(); ++p) {
    const auto* f = std::get_if<PreparedFilter::Point>(&filters[p].value);
    if (f && bounded_cover(*f)) return p;
  }
  return std::nullopt;
}

// Skips a filter whose cover fails or falls back to the whole world. The cover found here is
// thrown away and computed again when the driver is built, so this costs one extra preparation.
std::optional<uint64_t> find_bounded_geometry_filter(std::span<const PreparedFilter> filters) {
  for (size_t p = 0; p < filters.size(); ++p) {
    const auto* f = std::get_if<PreparedFilter::Geometry>(&filters[p].value);
    if (!f) continue;
    auto cover = prepare_geometry_filter(f->predicate);
    if (cover && !cover->fallback_world) return p;
  }
  return std::nullopt;
}

// Exact and Empty 0, Range 1, Null and Missing 2; the lowest class, then
// the first position.
std::optional<uint64_t> most_selective_scalar_filter(std::span<const PreparedFilter> filters) {
  std::optional<uint64_t> best;
  int best_class = 3;
  for (size_t p = 0; p < filters.size(); ++p) {
    const auto* s = std::get_if<PreparedFilter::Scalar>(&filters[p].value);
    if (!s) continue;
    const auto& span = s->range.span();
    const int c = std::holds_alternative<ScalarKeyRange::Range>(span)
                      ? 1
                      : (std::holds_alternative<ScalarKeyRange::Null>(span) ||
                         std::holds_alternative<ScalarKeyRange::Missing>(span))
                            ? 2
                            : 0;
    // Starting at class 3 lets the first scalar filter in, and the strict comparison keeps the
    // earlier of two equals: Null, Range, Range at positions 0, 1, 2 gives 1.
    if (c < best_class) best = p, best_class = c;
  }
  return best;
}

// True when the radius is drawn around the very point the order measures from, on the same index,
// so that a walk outward from that point also suits the filter. Coordinates are compared exactly;
// centres that differ in the last digit do not match.
bool radius_on_order_centre(const PreparedFilter::Point& p, const PreparedOrder::Distance& d) {
  const auto* r = std::get_if<index::spatial::PointFilter::Radius>(&p.filter.area);
  return r != nullptr && p.index.id == d.index.id && r->lon == d.lon && r->lat == d.lat;
}

// Also true when there is no point filter at all. auto_driver uses the reverse: a false answer
// proves that at least one point filter exists.
bool points_all_on_order_centre(std::span<const PreparedFilter> filters, const PreparedOrder::Distance& d) {
  return std::ranges::all_of(filters, [&](const PreparedFilter& f) {
    const auto* p = std::get_if<PreparedFilter::Point>(&f.value);
    return p == nullptr || radius_on_order_centre(*p, d);
  });
}

bool same_terms(const index::text::PreparedTextQuery& a, const index::text::PreparedTextQuery& b) {
  return a.index.id == b.index.id && a.mode == b.mode && a.terms == b.terms;
}

// The automatic rule: the first step that names a driver.
QueryResult<PreparedDriver> auto_driver(database::Database& db, const PreparedQuery& q) {
  std::span<const PreparedFilter> filters = q.filters;
  const auto* distance = std::get_if<PreparedOrder::Distance>(&q.order.value);
  // When the scalar filter is broad, the vector index drives and the filters are left as tests.
  // Otherwise the query goes through the filter steps below like any other order.
  if (std::holds_alternative<PreparedOrder::ApproximateVector>(q.order.value)) {
    auto broad = scalar_filter_is_broad(db, q.collection, filters);
    if (!broad) return std::unexpected(std::move(broad.error()));
    if (*broad) return driver_for_order(q.order, filters);
  }
  if (filters.empty() && distance) return prepare_nearest_driver(distance->index, filters, distance->lon, distance->lat);
  // Graph filters come ahead of the scalar ones. A query that reads the reaching edge is refused
  // by choose_driver unless its first graph filter drives.
  if (auto g = first_of<PreparedFilter::Graph>(filters)) return choose_candidate_driver(filters, *g);

  for (size_t p = 0; p < filters.size(); ++p) {
    const auto* e = std::get_if<PreparedFilter::Scalar>(&filters[p].value);
    // The first Exact or Empty filter settles the choice, as each path below returns. With a Range
    // at 0 and Exact filters at 1 and 2, only position 1 is considered.
    if (!e || !(is_exact(e->range) || std::holds_alternative<ScalarKeyRange::Empty>(e->range.span()))) continue;
    const auto* exact = std::get_if<ScalarKeyRange::Exact>(&e->range.span());
    const auto* scalar_order = std::get_if<PreparedOrder::Scalar>(&q.order.value);
    // Letting the order's walk drive pays off if it can stop early, so the probe is skipped
    // without a limit. It is also skipped when the equality is on the order's own index, and for
    // Empty, which has no key to probe.
    if (scalar_order && exact && e->index.id != scalar_order->index.id && q.cursor.limit) {
      auto meets = order_walk_meets_equality(db, scalar_order->index, scalar_order->descending, e->index, exact->key);
      if (!meets) return std::unexpected(std::move(meets.error()));
      if (*meets) return driver_for_order(q.order, filters);
    } else if (distance && exact && q.cursor.limit.value_or(0) != 0) {
      const bool all_on_centre = points_all_on_order_centre(filters, *distance);
      if (all_on_centre && filters_are_point_or_equality(filters)) {
        auto common = equality_key_is_common(db, *q.cursor.limit, e->index, exact->key);
        if (!common) return std::unexpected(std::move(common.error()));
        if (*common) return driver_for_order(q.order, filters);
      }
    }
    return choose_candidate_driver(filters, p);
  }
  if (auto t = first_of<PreparedFilter::Text>(filters)) return choose_candidate_driver(filters, *t);
  if (distance) {
    // Covers queries without a point filter too, as the test is then true; their other filters are
    // tested along the nearest walk.
    if (points_all_on_order_centre(filters, *distance)) {
      return prepare_nearest_driver(distance->index, filters, distance->lon, distance->lat);
    }
    if (auto p = find_bounded_point_filter(filters)) return choose_candidate_driver(filters, *p);
    // The dereference is sound because getting here means some point filter is off the order's
    // centre, so one exists. Its cover is not bounded, but it still drives.
    return choose_candidate_driver(filters, *first_of<PreparedFilter::Point>(filters));
  }
  // Filters with a bounded cover go first, then scalar ranges, and the point and geometry filters
  // that would cover the whole world come last.
  if (auto p = find_bounded_point_filter(filters)) return choose_candidate_driver(filters, *p);
  if (auto p = find_bounded_geometry_filter(filters)) return choose_candidate_driver(filters, *p);
  // Exact and Empty filters have returned above, so the choice here is between Range, Null and
  // Missing.
  if (auto p = most_selective_scalar_filter(filters)) return choose_candidate_driver(filters, *p);
  if (auto p = first_of<PreparedFilter::Point>(filters)) return choose_candidate_driver(filters, *p);
  if (auto p = first_of<PreparedFilter::Geometry>(filters)) return choose_candidate_driver(filters, *p);
  auto driver = driver_for_order(q.order, filters);
  // If the order would walk the whole collection, a boolean filter's membership set supplies the
  // candidates instead. An order with an index walk of its own keeps that walk.
  if (driver && std::holds_alternative<PreparedDriver::Entities>(driver->value)) {
    if (auto b = first_of<PreparedFilter::Boolean>(filters)) return PreparedDriver{PreparedDriver::Membership{*b}};
  }
  return driver;
}

// Without a key filter the driver keeps its default range and names no filter; with several, the
// first one's range is used and the others do not bound the walk.
QueryResult<PreparedDriver> keys_driver(std::span<const PreparedFilter> filters) {
  PreparedDriver::Keys keys;
  if (auto k = first_of<PreparedFilter::Key>(filters)) {
    keys.filter = *k;
    keys.range = std::get<PreparedFilter::Key>(filters[*k].value).range;
  }
  return PreparedDriver{std::move(keys)};
}

// The walk key of a Driver order; none for a driver without a walk order.
std::optional<rank::RankKeyKind> walk_key_of(const PreparedDriver& driver) {
  using K = rank::RankKeyKind;
  return std::visit(
      [](const auto& d) -> std::optional<K> {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, PreparedDriver::Scalar>) {
          return K{K::Scalar{d.index.id}};
        } else if constexpr (std::is_same_v<D, PreparedDriver::Spatial>) {
          return K{K::Cell{d.index.id}};
        } else if constexpr (std::is_same_v<D, PreparedDriver::Geometry>) {
          return K{K::GeomCell{d.index.id}};
        } else if constexpr (std::is_same_v<D, PreparedDriver::Keys>) {
          return K{K::Key{}};
        } else if constexpr (std::is_same_v<D, PreparedDriver::Entities> || std::is_same_v<D, PreparedDriver::Graph> ||
                             std::is_same_v<D, PreparedDriver::Text> ||
                             std::is_same_v<D, PreparedDriver::Membership>) {
          return K{K::Entity{}};
        } else {
          // The vector and nearest drivers end up here. choose_driver turns the missing key into a
          // refusal of a driver order.
          return std::nullopt;
        }
      },
      driver.value);
}

bool reads_reaching_edge(const PreparedQuery& q) {
  return std::holds_alternative<PreparedOrder::Edge>(q.order.value) ||
         std::ranges::any_of(q.columns, [](const OutputColumn& c) {
           return std::holds_alternative<OutputColumn::EdgeProperty>(c.value);
         });
}

bool vamana_order(const PreparedOrder& order) {
  const auto* a = std::get_if<PreparedOrder::ApproximateVector>(&order.value);
  return a != nullptr && a->query.index.family == catalog::IndexFamily::VamanaGraph;
}

// Tells text queries whether they may share the term frequencies of the driving text stream. It
// does nothing unless a Text driver is already stored in the query, so it has to run after the
// choice is final.
void mark_text_streams(PreparedQuery& q) {
  const auto* t = std::get_if<PreparedDriver::Text>(&q.driver.value);
  if (!t) return;
  using Stream = index::text::FrequencyReuseKey::Stream;
  // The key names the stream by its source, a filter position or the order. The order uses word 0,
  // and the tag keeps it apart from a filter at position 0.
  const index::text::FrequencyReuseKey stream{t->filter ? Stream::FromFilter : Stream::FromOrder, t->filter.value_or(0)};
  // Sharing stops above 8 terms: with 9, even a query identical to the driver's is marked Own.
  const bool few = t->query.terms.size() <= 8;
  auto mark = [&](index::text::PreparedTextQuery& query) {
    const bool shared = few && same_terms(t->query, query);
    query.frequency_reuse_key = {shared ? stream.tag : Stream::Own, stream.word};
  };
  for (PreparedFilter& f : q.filters) {
    if (auto* text = std::get_if<PreparedFilter::Text>(&f.value)) mark(text->query);
  }
  if (auto* bm25 = std::get_if<PreparedOrder::Bm25>(&q.order.value)) mark(bm25->query);
  // A score expression gets the driver's query, the stream and the term limit result to do its own
  // binding, instead of a single mark.
  if (auto* score = std::get_if<PreparedOrder::Score>(&q.order.value)) score->expr.bind_driver_text(t->query, stream, few);
}

}  // namespace

// Builds the driver for one filter and records its position, so that later steps can tell which
// filter the driver stands for.
QueryResult<PreparedDriver> choose_candidate_driver(std::span<const PreparedFilter> filters, uint64_t position) {
  if (position < filters.size()) {
    // A folded filter hands over to the one it was folded into: if filter 2 is folded into 0,
    // asking for 2 makes 0 drive. Just one step is followed, and a target that is itself folded is
    // refused below.
    if (const auto* folded = std::get_if<PreparedFilter::Folded>(&filters[position].value)) position = folded->into;
  }
  // The bound is tested first because the other conditions index the filters. It also catches a
  // fold target that is out of range.
  if (position >= filters.size() || std::holds_alternative<PreparedFilter::JsonEquality>(filters[position].value) ||
      std::holds_alternative<PreparedFilter::Key>(filters[position].value) ||
      std::holds_alternative<PreparedFilter::Folded>(filters[position].value)) {
    return choice_refusal("selected filter cannot drive candidates");
  }
  return std::visit(
      [&](const auto& f) -> QueryResult<PreparedDriver> {
        using F = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<F, PreparedFilter::Scalar>) {
          return PreparedDriver{PreparedDriver::Scalar{position, f.index, f.range}};
        } else if constexpr (std::is_same_v<F, PreparedFilter::Graph>) {
          return PreparedDriver{PreparedDriver::Graph{position}};
        } else if constexpr (std::is_same_v<F, PreparedFilter::Point>) {
          auto cover = f.filter.cover();
          if (!cover) return run::query_failure(std::move(cover.error()));
          return PreparedDriver{
              PreparedDriver::Spatial{f.filter, f.index, std::move(cover->ranges), position, cover->fallback_world}};
        } else if constexpr (std::is_same_v<F, PreparedFilter::Geometry>) {
          auto cover = prepare_geometry_filter(f.predicate);
          if (!cover) return std::unexpected(std::move(cover.error()));
          // Read before the cover is moved into the driver, since the flag is passed after it in
          // the same initializer.
          const bool world = cover->fallback_world;
          return PreparedDriver{PreparedDriver::Geometry{f.index, std::move(*cover), position, world}};
        } else if constexpr (std::is_same_v<F, PreparedFilter::Text>) {
          return PreparedDriver{PreparedDriver::Text{position, f.query}};
        } else if constexpr (std::is_same_v<F, PreparedFilter::Boolean>) {
          return PreparedDriver{PreparedDriver::Membership{position}};
        } else {
          // The kinds refused above still need a branch for the visit to compile. A kind without a
          // driver of its own ends here as well.
          return choice_refusal("selected filter cannot drive candidates");
        }
      },
      filters[position].value);
}

QueryResult<PreparedDriver> driver_for_order(const PreparedOrder& order, std::span<const PreparedFilter> filters) {
  return std::visit(
      [&](const auto& o) -> QueryResult<PreparedDriver> {
        using O = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<O, PreparedOrder::Scalar>) {
          // The empty position records that no filter stands behind this walk, unlike the Scalar
          // driver built for a filter.
          return PreparedDriver{PreparedDriver::Scalar{std::nullopt, o.index, ScalarKeyRange::Range{}}};
        } else if constexpr (std::is_same_v<O, PreparedOrder::ExactVector>) {
          return PreparedDriver{PreparedDriver::ExactVector{o.query.index}};
        } else if constexpr (std::is_same_v<O, PreparedOrder::ApproximateVector>) {
          if (o.query.index.family == catalog::IndexFamily::VamanaGraph) {
            return PreparedDriver{PreparedDriver::VamanaVector{o.query.index}};
          }
          return PreparedDriver{PreparedDriver::QuantizedVector{o.query.index}};
        } else if constexpr (std::is_same_v<O, PreparedOrder::Bm25>) {
          return PreparedDriver{PreparedDriver::Text{std::nullopt, o.query}};
        } else if constexpr (std::is_same_v<O, PreparedOrder::Distance>) {
          return prepare_nearest_driver(o.index, filters, o.lon, o.lat);
        } else if constexpr (std::is_same_v<O, PreparedOrder::Edge>) {
          auto g = first_of<PreparedFilter::Graph>(filters);
          // The edge value ranked by comes from a traversal, so without a graph filter there is
          // nothing to rank.
          if (!g) return choice_refusal("an edge ranking requires the graph filter whose edge it ranks by");
          return PreparedDriver{PreparedDriver::Graph{*g}};
        } else {
          // EntityId, Driver and Score: a vector leaf's walk never yields a
          // row without a vector, which every other driver scores -inf.
          return PreparedDriver{PreparedDriver::Entities{}};
        }
      },
      order.value);
}

QueryResult<void> choose_driver(database::Database& db, PreparedQuery& q, DriverChoice choice) {
  // A placeholder that each case replaces. A kind outside the cases would come back as cancelled.
  QueryResult<PreparedDriver> driver = std::unexpected(run::QueryError::cancelled());
  switch (choice.kind) {
    case DriverChoice::Kind::Entities: driver = PreparedDriver{PreparedDriver::Entities{}}; break;
    case DriverChoice::Kind::Filter: driver = choose_candidate_driver(q.filters, choice.position); break;
    case DriverChoice::Kind::Order: driver = driver_for_order(q.order, q.filters); break;
    case DriverChoice::Kind::Keys: driver = keys_driver(q.filters); break;
    case DriverChoice::Kind::Auto: driver = auto_driver(db, q); break;
  }
  if (!driver) return std::unexpected(std::move(driver.error()));
  // Stored before the checks because they read it from the query. A refusal below therefore leaves
  // the new driver in place, with memberships and text marks not yet updated for it.
  q.driver = std::move(*driver);

  if (reads_reaching_edge(q)) {
    const auto* g = std::get_if<PreparedDriver::Graph>(&q.driver.value);
    // The right driver kind is not enough, it must also be the first graph filter: with traversals
    // at 1 and 3, driving from 3 is refused.
    if (!g || g->filter != *first_of<PreparedFilter::Graph>(q.filters)) {
      return run::query_failure(Error::invalid_input_owned(fmt::format(
          "reading the reaching edge requires the traversal that bound it to drive the candidates; this query's "
          "driver is {}, whose candidates carry no edge",
          q.driver.summary().display())));
    }
  }
  if (vamana_order(q.order) && !std::holds_alternative<PreparedDriver::VamanaVector>(q.driver.value)) {
    return choice_refusal("an approximate order over a vamana graph index must be driven by that index");
  }
  // The key kind can be filled in only now, because it depends on the driver just chosen.
  if (auto* d = std::get_if<PreparedOrder::Driver>(&q.order.value)) {
    auto key = walk_key_of(q.driver);
    if (!key) return choice_refusal("driver order needs a driver that walks in an order of its own");
    d->key_kind = std::move(*key);
  }

  const auto own = q.driver.proved_filter();
  const bool from_filter = std::holds_alternative<PreparedDriver::Scalar>(q.driver.value) && own.has_value();
  const bool quantized = std::holds_alternative<PreparedDriver::QuantizedVector>(q.driver.value);
  // Resets all slots to the default set, so nothing carries over from an earlier choice. Slots
  // marked Unbuilt below are the ones asking for a set before the page is ranked.
  q.memberships.assign(q.filters.size(), membership::MembershipSet{});
  for (size_t p = 0; p < q.filters.size(); ++p) {
    auto& f = q.filters[p].value;
    const bool driving = own == p;
    // A boolean filter asks for its set even when it drives, because a Membership driver takes its
    // candidates from that set.
    bool unbuilt = std::holds_alternative<PreparedFilter::Boolean>(f);
    if (auto* s = std::get_if<PreparedFilter::Scalar>(&f)) {
      const auto* exact = std::get_if<ScalarKeyRange::Exact>(&s->range.span());
      // An exact filter is probed unless it is the scalar filter that drives. With an Exact driver
      // at 0, a Range at 1 and an Exact at 2, filter 0 gets neither setting, 1 gets an Unbuilt set
      // and 2 gets exact_probe.
      if (exact && !(from_filter && driving)) s->exact_probe = true;
      if (std::holds_alternative<ScalarKeyRange::Range>(s->range.span()) && !driving) unbuilt = true;
      // Under a quantized vector driver, exact filters ask for a set in addition to the probe,
      // except where the key is the single byte 0x00.
      if (quantized && exact && !driving && !(exact->key.size() == 1 && exact->key[0] == 0x00)) unbuilt = true;
    }
    // A point filter asks for a set only if its cover is bounded; one that falls back to the
    // world, or whose cover fails, keeps the default slot.
    if (const auto* pt = std::get_if<PreparedFilter::Point>(&f); pt && !driving && bounded_cover(*pt)) unbuilt = true;
    if (unbuilt) q.memberships[p] = membership::MembershipSet{membership::MembershipSet::Unbuilt{}};
  }
  mark_text_streams(q);
  if (const auto* n = std::get_if<PreparedDriver::Nearest>(&q.driver.value)) {
    // The walk starts here once and later pages carry it forward. A query without a limit passes
    // 0.
    q.nearest.emplace(n->index, q.cursor.limit.value_or(0), n->radius, n->lon, n->lat);
  }
  return {};
}

}  // namespace dravino::engine::query::plan
