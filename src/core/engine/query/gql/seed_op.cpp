// Seed: binds the first node of a pattern, one output row per candidate
// node of each input row, by external key, by an index seed's query, from
// a node the row holds, or by a scan of the label's collections.
#include <deque>
#include <variant>

#include "core/engine/database/collection_scan.h"
#include "core/engine/database/database.h"
#include "core/engine/query/gql/operators.h"
#include "core/engine/query/plan/drive_query_page.h"
#include "core/engine/query/plan/plan_query.h"
#include "core/kernel/fault.h"

namespace dravino::engine::query::gql {

namespace {

// A scan reads this many rows per opening, so that no tree cursor stays
// pinned between pulls; an index seed asks its query for pages this long.
constexpr size_t kScanBatch = 256;

std::unexpected<run::QueryError> seed_refusal(std::string text) {
  return std::unexpected(run::QueryError::database(Error::invalid_input_owned(std::move(text))));
}

class SeedOp final : public GqlOperator {
 public:
  SeedOp(OperatorBox input, const SeedSpec& spec) : input_(std::move(input)), spec_(spec) {}

  RowResult next_row(GqlRunContext& ctx) override {
    for (;;) {
      if (!row_ || std::holds_alternative<Exhausted>(state_)) {
        auto row = input_->next_row(ctx);
        if (!row) return row;
        if (!*row) {
          row_.reset();
          return std::nullopt;
        }
        row_ = std::move(**row);
        if (auto started = start(ctx); !started) {
          row_.reset();
          return std::unexpected(std::move(started.error()));
        }
        continue;
      }
      auto candidate = next_candidate(ctx);
      if (!candidate) return std::unexpected(std::move(candidate.error()));
      if (!*candidate) continue;
      BindingRow out = *row_;
      out[spec_.out_slot] = GqlValue::node(**candidate);
      if (auto charged = charge_binding_row(ctx); !charged) return std::unexpected(charged.error());
      return out;
    }
  }

 private:
  struct Exhausted {};
  struct One {
    store::EntityId node;
  };
  struct KeyProbe {
    std::string key;
    size_t next = 0;  // into the collection list
  };
  // An index seed's planned query, read a page at a time.
  struct IndexRun {
    plan::PreparedQuery query;
    std::deque<store::EntityId> winners;  // of the page last read, not yet given
    bool done = false;                    // that page was the query's last
  };
  struct ScanRun {
    size_t next = 0;  // the collection after the one being scanned
    std::optional<store::EntityId> after;  // the last row read of it
    std::deque<store::EntityId> batch;
    bool scanning = false;  // a collection is being read
  };
  using State = std::variant<Exhausted, One, KeyProbe, IndexRun, ScanRun>;

  const std::vector<store::CollectionId>& collections() const {
    static const std::vector<store::CollectionId> none;
    return spec_.collections ? *spec_.collections : none;
  }

  run::QueryResult<void> start(GqlRunContext& ctx) {
    const BindingRow& row = *row_;
    switch (spec_.kind) {
      case SeedKind::Key: {
        auto env = ctx.env();
        auto key = ctx.evaluator.evaluate_value(spec_.index, row, env);
        if (!key) return std::unexpected(std::move(key.error()));
        if (key->is_null()) {
          state_ = Exhausted{};
        } else if (key->kind() == GqlValue::Kind::Text) {
          state_ = KeyProbe{key->as_text(), 0};
        } else {
          return seed_refusal("a key seed needs a text key, not " + key->debug_text());
        }
        return {};
      }
      case SeedKind::NodeSource: {
        auto env = ctx.env();
        auto query = ctx.evaluator.eval_host_form(spec_.index, ctx.database, row, env);
        if (!query) return std::unexpected(std::move(query.error()));
        if (!*query) {
          state_ = Exhausted{};
          return {};
        }
        auto prepared = plan::plan_query(ctx.database, **query);
        if (!prepared) return std::unexpected(std::move(prepared.error()));
        state_ = IndexRun{std::move(*prepared), {}, false};
        return {};
      }
      case SeedKind::Bound: {
        const GqlValue& value = row[spec_.operand];
        if (value.is_null()) {
          state_ = Exhausted{};
        } else if (value.kind() != GqlValue::Kind::Node) {
          return seed_refusal("a bound seed needs a node, not " + value.debug_text());
        } else if (spec_.collections && !holds(*spec_.collections, value.as_node().id.collection)) {
          state_ = Exhausted{};
        } else {
          state_ = One{value.as_node().id};
        }
        return {};
      }
      case SeedKind::Scan: state_ = ScanRun{}; return {};
    }
    kernel::fault("a seed of a known kind");
  }

  static bool holds(const std::vector<store::CollectionId>& list, store::CollectionId id) {
    return std::find(list.begin(), list.end(), id) != list.end();
  }

  // The next candidate of the current row; none for a step that found
  // nothing to give yet (the state says whether more may come).
  run::QueryResult<std::optional<store::EntityId>> next_candidate(GqlRunContext& ctx) {
    if (auto* one = std::get_if<One>(&state_)) {
      const store::EntityId node = one->node;
      state_ = Exhausted{};
      return node;
    }
    if (auto* probe = std::get_if<KeyProbe>(&state_)) return probe_key(*probe, ctx);
    if (auto* index = std::get_if<IndexRun>(&state_)) return index_next(*index, ctx);
    if (auto* scan = std::get_if<ScanRun>(&state_)) return scan_next(*scan, ctx);
    kernel::fault("a seed state with candidates to give");
  }

  run::QueryResult<std::optional<store::EntityId>> probe_key(KeyProbe& probe, GqlRunContext& ctx) {
    const auto& list = collections();
    while (probe.next < list.size()) {
      const store::CollectionId collection = list[probe.next++];
      if (auto charged = ctx.accounting.charge(store::BudgetResource::KeyPostings, 1); !charged) {
        return std::unexpected(charged.error());
      }
      auto found = ctx.database.external_key_lookup(collection.value, probe.key, false, false);
      if (!found) return run::query_failure(std::move(found.error()));
      if (*found) return (*found)->id;
    }
    state_ = Exhausted{};
    return std::nullopt;
  }

  // The next winner of the query, reading its pages as they are needed;
  // only the entities are taken from a page, never the rows.
  run::QueryResult<std::optional<store::EntityId>> index_next(IndexRun& index, GqlRunContext& ctx) {
    while (index.winners.empty() && !index.done) {
      auto page = plan::drive_query_page(kScanBatch, index.query, ctx.accounting.meter(), &plan::entity_assembly());
      if (!page) return std::unexpected(std::move(page.error()));
      index.done = page->done;
      for (const rank::OutputRow& row : page->rows) index.winners.push_back(row.entity);
    }
    if (index.winners.empty()) {
      state_ = Exhausted{};
      return std::nullopt;
    }
    const store::EntityId id = index.winners.front();
    index.winners.pop_front();
    return id;
  }

  run::QueryResult<std::optional<store::EntityId>> scan_next(ScanRun& scan, GqlRunContext& ctx) {
    const auto& list = collections();
    for (;;) {
      if (!scan.batch.empty()) {
        const store::EntityId id = scan.batch.front();
        scan.batch.pop_front();
        return id;
      }
      if (!scan.scanning) {
        if (scan.next >= list.size()) {
          state_ = Exhausted{};
          return std::nullopt;
        }
        ++scan.next;
        scan.after.reset();
        scan.scanning = true;
      }
      auto read = read_batch(list[scan.next - 1], scan, ctx);
      if (!read) return std::unexpected(std::move(read.error()));
    }
  }

  // Up to a batch of the collection's rows after the last one read, each a
  // Candidates charge; a short batch ends the collection.
  static run::QueryResult<void> read_batch(store::CollectionId collection, ScanRun& scan, GqlRunContext& ctx) {
    auto opened = ctx.database.open_collection_scan(collection.value, scan.after);
    if (!opened) return run::query_failure(std::move(opened.error()));
    while (scan.batch.size() < kScanBatch) {
      auto row = opened->next();
      if (!row) return run::query_failure(std::move(row.error()));
      if (!*row) {
        scan.scanning = false;
        return {};
      }
      if (auto charged = ctx.accounting.charge(store::BudgetResource::Candidates, 1); !charged) return charged;
      scan.after = (*row)->id;
      scan.batch.push_back((*row)->id);
    }
    return {};
  }

  OperatorBox input_;
  const SeedSpec& spec_;
  std::optional<BindingRow> row_;
  State state_ = Exhausted{};
};

}  // namespace

OperatorBox make_seed(OperatorBox input, const SeedSpec& spec) {
  return std::make_unique<SeedOp>(std::move(input), spec);
}

}  // namespace dravino::engine::query::gql
