// The write pass of a predicated UPDATE or DELETE. Each page is planned
// afresh and resumed where the previous one stopped, taking over what the
// previous page's walk built that the pass's writes left true; its
// candidates are fixed before the first of them is written, and an UPDATE
// is refused when it would write the field of the index whose postings the
// walk rides, so no row is met twice. A candidate whose row has gone
// (removed by an earlier cascade of the same pass, say) is skipped and not
// counted.
#include "core/engine/writes/write_pass.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/engine/catalog/collection_layout.h"
#include "core/engine/catalog/graph_keys.h"
#include "core/engine/catalog/key_space.h"
#include "core/engine/catalog/stored_layout.h"
#include "core/engine/database/database.h"
#include "core/engine/store/dense_row.h"
#include "core/engine/writes/column_rewrite.h"
#include "core/engine/writes/entity_removal.h"
#include "core/engine/writes/external_key_removals.h"
#include "core/engine/writes/index_checks.h"
#include "core/engine/writes/record_limit.h"

namespace dravino::engine::writes {

namespace {

// Held for a whole evaluation, also when a fatal check unwinds it.
struct Borrow {
  uint32_t& borrows;
  explicit Borrow(uint32_t& b) : borrows(b) { ++borrows; }
  ~Borrow() { --borrows; }
  Borrow(const Borrow&) = delete;
  Borrow& operator=(const Borrow&) = delete;
};

Error reentered() { return Error::invalid_input("a patch expression re-entered its own patch"); }

}  // namespace

Result<JsonValue> PatchValue::value_for(const JsonValue& row) const {
  if (const auto* literal = std::get_if<JsonValue>(&value_)) return *literal;
  RowExpression& expression = *std::get<std::shared_ptr<RowExpression>>(value_);
  if (expression.borrows != 0) return std::unexpected(reentered());
  const Borrow borrow(expression.borrows);
  return expression.evaluator->evaluate(row);
}

std::optional<Result<JsonValue>> PatchValue::value_for_fields(std::span<const store::ScalarField> fields,
                                                              std::span<const uint32_t> slots) const {
  if (const auto* literal = std::get_if<JsonValue>(&value_)) return *literal;
  RowExpression& expression = *std::get<std::shared_ptr<RowExpression>>(value_);
  if (expression.borrows != 0) return Result<JsonValue>(std::unexpected(reentered()));
  const Borrow borrow(expression.borrows);
  return expression.evaluator->evaluate_fields(fields, slots);
}

std::optional<std::span<const std::string>> PatchValue::reads() const {
  if (std::holds_alternative<JsonValue>(value_)) return std::span<const std::string>{};
  return std::get<std::shared_ptr<RowExpression>>(value_)->evaluator->reads();
}

Result<void> check_patch(std::vector<PatchEntry>& patch, std::string_view column, PatchValue value) {
  if (column.empty() || column.size() > MAX_PATCH_COLUMN_BYTES) {
    return std::unexpected(Error::invalid_input("patched column must contain 1..1024 UTF-8 bytes"));
  }
  if (catalog::is_reserved_field(column, true)) {
    return std::unexpected(
        Error::invalid_input_owned(fmt::format("`{}` is a managed/reserved field and is not patchable", column)));
  }
  if (std::ranges::find(patch, column, &PatchEntry::column) != patch.end()) {
    return std::unexpected(Error::invalid_input_owned(fmt::format("`{}` is set twice by one patch", column)));
  }
  if (patch.size() >= MAX_PATCH_COLUMNS) {
    return std::unexpected(
        Error::invalid_input_owned(fmt::format("a patch sets at most {} columns", MAX_PATCH_COLUMNS)));
  }
  patch.push_back(PatchEntry{std::string(column), std::move(value)});
  return {};
}

}  // namespace dravino::engine::writes

namespace dravino::engine::database {

namespace {

using run::QueryError;

// Rows the pass wrote stay in the transaction whatever its outcome; a
// failure that a caller might take for "nothing happened" says so.
Error with_written_rows(Error e, uint64_t rows) {
  if (rows == 0) return e;
  const std::string note = fmt::format(
      " [{} row(s) of this pass are ALREADY WRITTEN and UNCOMMITTED: zq has one transaction per handle and no "
      "savepoint, so the pass cannot undo only its own rows -- `rollback` discards them together with everything "
      "else uncommitted on this handle, and `commit` publishes them.]",
      rows);
  switch (e.kind()) {
    case Error::Kind::InvalidInput: return Error::invalid_input_owned(e.message() + note);
    case Error::Kind::Corrupt: return Error::corrupt_owned(e.message() + note);
    case Error::Kind::Unsupported: return Error::unsupported(e.message() + note);
    default: return e;
  }
}

Error index_walk_refusal(const catalog::IndexDescriptor& index) {
  return Error::invalid_input_owned(fmt::format(
      "UPDATE ... SET `{0}`: the candidates ride index `{1}`, which is over `{0}`, so writing it would re-file the "
      "posting the walk is standing on and the pass could meet the same row twice. Drive the pass explicitly with "
      "`CandidateDriver::Entities` (a SCAN of the collection in entity-id order, which a write does not move), or "
      "narrow the WHERE with a predicate on a column the patch leaves alone.",
      index.field, index.name));
}

// Reads the plan's columns of a handed row into `buffers` (see
// read_dense_row_columns); false when the row is of another layout or a
// Vector column holds a value.
Result<bool> read_plan_columns(const writes::ColumnRewrite& plan, std::span<const uint8_t> row,
                               writes::RowBuffers& buffers) {
  // A row of another layout, or one whose header does not read, goes the
  // general way, which says what is wrong with it.
  const auto header = store::read_row_header(row);
  if (!header || *header != plan.layout->id) return false;
  // A document taken by a write that never gave it back starts afresh.
  if (!buffers.document.is_object()) buffers.document = JsonValue::object();
  return read_dense_row_columns(*plan.layout, plan.slots, row, buffers.reads, buffers.document);
}

// read_plan_columns of a plan whose slots read scalars, leaving the fields
// in `buffers` and its document unbuilt: SET values that take fields need
// none, and build_read_document makes it for a step that does.
Result<bool> read_plan_fields(const writes::ColumnRewrite& plan, std::span<const uint8_t> row,
                              writes::RowBuffers& buffers) {
  auto read = read_dense_row_fields(*plan.layout, plan.slots, row, buffers.reads);
  // Only a row that names the plan's layout reads; one that names another,
  // or whose header does not read, is refused there and goes the general way.
  if (!read) {
    const auto header = store::read_row_header(row);
    if (!header || *header != plan.layout->id) return false;
  }
  return read;
}

// The document read_plan_columns would have made of the fields
// read_plan_fields left in `buffers`, whose row's bytes are still those read.
void build_read_document(const writes::ColumnRewrite& plan, writes::RowBuffers& buffers) {
  if (!buffers.document.is_object()) buffers.document = JsonValue::object();
  assign_scalar_columns(*plan.layout, plan.slots, buffers.reads, buffers.document);
}

// The entity whose columns `buffers` read last, taking their document and
// key until give_back_document returns them.
ExistingEntity take_read_entity(writes::RowBuffers& buffers, store::EntityId candidate) {
  buffers.key.assign(buffers.document.at(catalog::KEY_COLUMN).get_ref<const std::string&>());
  return ExistingEntity{std::move(buffers.key), std::move(buffers.document), candidate, {}};
}

// Returns a written entity's document, still as read, and its key to
// `buffers`: the next row's read writes over them rather than building
// them anew.
void give_back_document(writes::RowBuffers& buffers, ExistingEntity& entity) {
  buffers.document = std::move(entity.document);
  buffers.key = std::move(entity.key);
}

// The indexes a row read in its columns moves, filed from its images: the
// columns read, and those with the patch set (written over the last row's
// image). A failure after the check poisons `db`.
Result<void> maintain_image_indexes(Database& db, const writes::ColumnRewrite& plan, const writes::WriteScope& scope,
                                    store::EntityId candidate, writes::RowBuffers& buffers) {
  JsonValue& image = buffers.image;
  assign_scalar_columns(*plan.layout, plan.slots, buffers.reads, image);
  for (size_t i = 0; i < scope.patch.size(); ++i) image[scope.patch[i].column] = std::move(buffers.values[i]);
  auto checked = writes::check_index_entries(db, scope, candidate.sequence, image);
  if (!checked) return std::unexpected(std::move(checked.error()));
  const RowChange change{candidate, &buffers.document, &image, plan.layout.get(), {}};
  if (auto r = writes::maintain_checked_indexes(db, scope, change, *checked); !r) {
    db.poison();
    return r;
  }
  return {};
}

}  // namespace

Result<writes::WritePassOutcome> Database::update(const writes::WritePass& pass) {
  if (poisoned_) return std::unexpected(Error::failed());
  if (mode_ != AccessMode::Writer) return std::unexpected(Error::read_only());
  if (!pass.query) return std::unexpected(Error::invalid_input("a write pass names the walk of its candidates"));
  const bool updating = pass.kind == writes::WriteKind::Update;
  if (updating && pass.patch.empty()) {
    return std::unexpected(Error::invalid_input("an UPDATE sets at least one column"));
  }
  writes::WritePassOutcome outcome;
  outcome.resume = pass.resume;
  const uint64_t limit = pass.budget.rows_written;
  if (limit == 0) {
    outcome.state = writes::WritePassOutcome::State::BudgetReached;
    return outcome;
  }
  const writes::CandidatePlanner& planner = *pass.query;
  uint64_t& rows = outcome.rows_written;
  // Without the graph feature a DELETE removes nothing but its candidate's
  // own row and entries, so the walk's copies of the page's later rows stay
  // theirs too, and what a page's walk built of the rows after it holds for
  // the next page; a cascade over edges could remove them, so it reads each
  // again and every page builds its own.
  const bool rows_stay = updating || !has_feature(catalog::FEATURE_GRAPH);
  // For the same reason nothing such a DELETE does to its candidates reads
  // the mapping of an external key its removed rows gave up. Under a walk
  // in entity order, which meets only rows still stored (the entity a
  // mapping of a removed row names has none left, so a mapping the walk
  // might read, for a set of external keys a filter builds, decides nothing
  // about the rows it meets), the keys are held across pages, within a
  // bound, and taken out together in key order before the pass returns,
  // however it returns: keys that rows carry in no order then find their
  // leaf where the last one went, without a descent from the root. Under a
  // walk of any other kind each key goes with its row.
  std::optional<writes::ExternalKeyRemovals> held_keys;
  if (!updating && rows_stay) held_keys.emplace(pass.collection);
  const auto release_keys = [&]() -> Result<void> {
    if (!held_keys || poisoned_) return {};
    return held_keys->flush(*this);
  };
  auto written = [&]() -> Result<writes::WritePassOutcome> {
    // What every candidate's write shares, found at the pass's first one.
    std::optional<writes::PassShared> shared;
    run::CandidatePage page;
    while (true) {
      const uint64_t page_size = std::min(writes::WRITE_PASS_PAGE, limit - rows);
      bool entity_walk = false;
      {
        auto walk = planner.plan(*this, pass.collection, pass.driver, outcome.resume, rows_stay);
        if (!walk) return std::unexpected(with_written_rows(std::move(walk.error()), rows));
        const run::CandidateDriver driver = (*walk)->driver();
        entity_walk = driver.kind == run::CandidateDriver::Kind::Entities;
        if (!entity_walk) {
          // Nothing of another kind of walk may meet a held key.
          if (auto r = release_keys(); !r) return std::unexpected(with_written_rows(std::move(r.error()), rows));
        }
        if (updating && driver.walks_index_postings()) {
          auto index = cached_index_descriptor(driver.index);
          if (!index) return std::unexpected(with_written_rows(std::move(index.error()), rows));
          if (std::ranges::find(pass.patch, index->field, &writes::PatchEntry::column) != pass.patch.end()) {
            return std::unexpected(with_written_rows(index_walk_refusal(*index), rows));
          }
        }
        run::BudgetMeter meter(pass.budget, outcome.work, pass.interrupt);
        (*walk)->reuse_rows(std::move(page.rows));
        if (rows_stay) (*walk)->take_over(std::move(page.carry));
        auto driven = (*walk)->drive(page_size, meter);
        if (!driven) {
          Error e = run::restate_budget_failure(std::move(driven.error()), pass.budget, outcome.work).into_engine();
          return std::unexpected(with_written_rows(std::move(e), rows));
        }
        page = std::move(*driven);
        run::fold_page_work(outcome.work, meter.used());
      }
      if (page.resume) outcome.resume = std::move(page.resume);
      if (page.entities.empty()) return outcome;
      if (!shared) {
        auto found = share_pass(pass);
        if (!found) return std::unexpected(std::move(found.error()));
        shared = std::move(*found);
      }
      if (held_keys) shared->held_keys = entity_walk ? &*held_keys : nullptr;
      const bool rows_kept = page.rows.size() == page.entities.size();
      for (size_t i = 0; i < page.entities.size(); ++i) {
        const store::EntityId& candidate = page.entities[i];
        const std::vector<uint8_t>* row = rows_kept ? &page.rows[i] : nullptr;
        auto one = updating ? update_candidate(pass.collection, candidate, row, pass.patch, *shared)
                            : delete_candidate(pass.collection, candidate, row, pass.cascade, *shared);
        if (!one) return std::unexpected(with_written_rows(std::move(one.error()), rows));
        if (*one) ++rows;
      }
      if (held_keys && held_keys->full()) {
        if (auto r = release_keys(); !r) return std::unexpected(with_written_rows(std::move(r.error()), rows));
      }
      if (page.exhausted) return outcome;
      if (rows >= limit) {
        outcome.state = writes::WritePassOutcome::State::BudgetReached;
        return outcome;
      }
    }
  }();
  // Every return, the pass's failures too, leaves the store as though each
  // row had taken its key with it.
  if (auto r = release_keys(); !r) return std::unexpected(with_written_rows(std::move(r.error()), rows));
  return written;
}

// Found after the first candidate's writer checks, which it repeats, so a
// refusal there still comes first.
Result<writes::PassShared> Database::share_pass(const writes::WritePass& pass) {
  if (auto r = start_write(); !r) return std::unexpected(std::move(r.error()));
  writes::PassShared shared;
  shared.generation = catalog_generation();
  auto descriptor = shared_live_collection(pass.collection);
  if (!descriptor) return std::unexpected(std::move(descriptor.error()));
  shared.descriptor = *descriptor;
  if (pass.kind == writes::WriteKind::Delete) {
    auto read = writes::plan_removal_read(*this, **descriptor);
    if (!read) return std::unexpected(std::move(read.error()));
    shared.columns = std::move(*read);
    return shared;
  }
  auto rewrite = writes::plan_column_rewrite(*this, **descriptor, pass.patch);
  if (!rewrite) return std::unexpected(std::move(rewrite.error()));
  shared.columns = std::move(*rewrite);
  return shared;
}

Result<bool> Database::update_candidate(uint32_t target, store::EntityId candidate, const std::vector<uint8_t>* row_bytes,
                                        std::span<const writes::PatchEntry> patch, const writes::PassShared& shared) {
  if (auto r = start_write(); !r) return std::unexpected(std::move(r.error()));
  // Every row asks for its collection again, as the pass may have moved the
  // catalog; the answer is almost always the cached live descriptor, taken
  // here without the general lookup's detours, and mostly the one the pass
  // holds, which the row uses uncopied.
  std::shared_ptr<const catalog::CollectionDescriptor> held;
  if (descriptor_cache_ && descriptor_cache_->id == target && !descriptor_cache_->drop_state) {
    if (descriptor_cache_ != shared.descriptor) held = descriptor_cache_;
  } else {
    auto found = shared_live_collection(target);
    if (!found) return std::unexpected(std::move(found.error()));
    held = std::move(*found);
  }
  const catalog::CollectionDescriptor* descriptor = held ? held.get() : shared.descriptor.get();
  const bool handed = row_bytes && candidate.collection.value == target;
  writes::RowBuffers& buffers = shared.buffers;
  // A row of the rewrite's layout is read only in the columns the values
  // and the moved indexes read, into the pass's buffers; the rest stays in
  // its stored bytes.
  const writes::ColumnRewrite* by_columns = nullptr;
  // A row read in scalar fields gets its document only when a step reads it.
  bool fields_read = false;
  if (handed && shared.columns) {
    const bool fields = shared.columns->value_slots.has_value();
    auto read = fields ? read_plan_fields(*shared.columns, *row_bytes, buffers)
                       : read_plan_columns(*shared.columns, *row_bytes, buffers);
    if (!read) return std::unexpected(std::move(read.error()));
    if (*read) {
      by_columns = &*shared.columns;
      fields_read = fields;
    }
  }
  bool document_due = fields_read;
  const auto read_document = [&]() {
    if (!document_due) return;
    build_read_document(*by_columns, buffers);
    document_due = false;
  };
  std::optional<ExistingEntity> stored;
  if (!by_columns && handed) {
    auto decoded = stored_entity_of(candidate, *row_bytes, true, true);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    stored = std::move(*decoded);
  } else if (!by_columns) {
    auto loaded = load_write_candidate(target, candidate, true);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    if (!*loaded) return false;
    stored = std::move(*loaded);
  }
  if (!by_columns && !stored->document.is_object()) {
    return std::unexpected(Error::corrupt("stored row is not an object"));
  }
  // Every expression sees the row as stored, never the patched copy.
  // Each row's values are assigned over the last row's, which frees nothing
  // a scalar value held.
  std::vector<JsonValue>& values = buffers.values;
  values.resize(patch.size());
  for (size_t i = 0; i < patch.size(); ++i) {
    std::optional<Result<JsonValue>> value =
        fields_read ? patch[i].value.value_for_fields(buffers.reads.scalars, (*by_columns->value_slots)[i])
                    : std::nullopt;
    if (!value) {
      read_document();
      value = patch[i].value.value_for(by_columns ? buffers.document : stored->document);
    }
    if (!*value) return std::unexpected(std::move(value->error()));
    values[i] = std::move(**value);
  }
  store::EncodedRow* spliced = nullptr;
  if (by_columns) {
    buffers.columns.clear();
    for (size_t i = 0; i < patch.size(); ++i) buffers.columns.push_back({by_columns->patched[i], &values[i]});
    if (buffers.columns.size() > 1) std::ranges::sort(buffers.columns, {}, &store::ColumnPatch::column);
    // A scalar read left the row's body bounds: the splice need not walk it again.
    const store::RowBounds& bounds = buffers.reads.bounds;
    const std::vector<size_t>& bodies = bounds.bodies;
    auto row = bodies.empty()
                   ? store::patch_dense_row(*by_columns->layout, *row_bytes, buffers.columns, buffers.row)
                   : store::splice_dense_row(*by_columns->layout, *row_bytes, bounds, buffers.columns, buffers.row);
    if (!row) return std::unexpected(row.error().invalid_input());
    if (*row && !by_columns->moves_index && shared.generation == catalog_generation()) {
      // No index reads the row and its bytes are complete: nothing of
      // write_entity's is left to do but the record limit and the put.
      if (auto r = write_spliced_row(candidate, buffers.row); !r) return std::unexpected(std::move(r.error()));
      return true;
    }
    if (*row && !bodies.empty() && shared.generation == catalog_generation()) {
      // The indexes the patch moves, in write_entity's order of steps: when
      // all are scalar ones over the columns read, they are keyed from the
      // fields read and the values with no image built; else from images.
      if (limits_ && writes::exceeds_record_limit(*limits_, buffers.row)) {
        return std::unexpected(writes::record_limit_refusal());
      }
      if (by_columns->keyed) {
        const writes::RewriteRead read{by_columns, buffers.reads.scalars, values, &buffers};
        if (auto r = writes::check_rewrite_keys(*this, candidate, read); !r) {
          return std::unexpected(std::move(r.error()));
        }
        if (auto r = writes::move_rewrite_entries(*this, candidate, read); !r) {
          poison();
          return std::unexpected(std::move(r.error()));
        }
      } else {
        const writes::WriteScope scope{descriptor, patch};
        read_document();
        if (auto r = maintain_image_indexes(*this, *by_columns, scope, candidate, buffers); !r) {
          return std::unexpected(std::move(r.error()));
        }
      }
      if (auto r = write_spliced_row(candidate, buffers.row); !r) return std::unexpected(std::move(r.error()));
      return true;
    }
    if (*row && by_columns->slots.key_member) {
      // The prior image is the columns read.
      spliced = &buffers.row;
      read_document();
      stored = take_read_entity(buffers, candidate);
    } else {
      // The stored form allows no splice, or the catalog moved under a pass
      // that read no key: the row is encoded whole again.
      auto decoded = stored_entity_of(candidate, *row_bytes, true, true);
      if (!decoded) return std::unexpected(std::move(decoded.error()));
      stored = std::move(*decoded);
      by_columns = nullptr;
    }
  }
  ExistingEntity& entity = *stored;
  // write_entity reads the stored image only for the managed times and for
  // an index the patch may move; else the new image takes it over uncopied.
  bool prior_read = descriptor->managed_times;
  if (by_columns) {
    prior_read = by_columns->moves_index;
  } else if (!prior_read) {
    auto moves = writes::moves_any_index(*this, writes::WriteScope{descriptor, patch});
    if (!moves) return std::unexpected(std::move(moves.error()));
    prior_read = *moves;
  }
  JsonValue row = prior_read ? entity.document : std::move(entity.document);
  for (size_t i = 0; i < patch.size(); ++i) row[patch[i].column] = std::move(values[i]);
  const auto stored_row = handed ? std::span<const uint8_t>(*row_bytes) : std::span<const uint8_t>{};
  if (auto r = write_entity(*descriptor, entity.key, std::move(row), &entity, patch, stored_row, spliced);
      !r) {
    return std::unexpected(std::move(r.error()));
  }
  if (by_columns && prior_read) give_back_document(buffers, entity);
  return true;
}

Result<bool> Database::delete_candidate(uint32_t target, store::EntityId candidate,
                                        const std::vector<uint8_t>* row_bytes, bool cascade,
                                        const writes::PassShared& shared) {
  if (auto r = start_write(); !r) return std::unexpected(std::move(r.error()));
  // A row of the removal read's layout is read in its key and the columns
  // its indexes read (none without indexes): as scalar fields that key its
  // entries when the columns are all scalar, else into a document. Any other
  // row is read, with no index to take its entries out of, in its key and
  // sidecars, and with indexes whole.
  if (shared.indexes_at != catalog_generation()) {
    auto watched = writes::has_live_index(*this, target);
    if (!watched) return std::unexpected(std::move(watched.error()));
    shared.watched = *watched;
    shared.read_all = false;
    if (shared.columns) {
      auto reads = writes::reads_every_index(*this, *shared.columns, target);
      if (!reads) return std::unexpected(std::move(reads.error()));
      shared.read_all = *reads;
    }
    shared.indexes_at = catalog_generation();
  }
  std::optional<ExistingEntity> stored;
  std::optional<writes::RemovalRead> fields;
  bool by_columns = false;
  if (row_bytes && candidate.collection.value == target) {
    if (shared.columns && shared.read_all) {
      const bool scalars = shared.columns->slots.scalars.has_value();
      auto read = scalars ? writes::read_removal_fields(*shared.columns, *row_bytes, shared.buffers)
                          : read_plan_columns(*shared.columns, *row_bytes, shared.buffers);
      if (!read) return std::unexpected(std::move(read.error()));
      if (*read && scalars) {
        fields = writes::RemovalRead{&*shared.columns, *row_bytes, shared.buffers.reads.scalars, &shared.buffers};
      } else if (*read) {
        by_columns = true;
        stored = take_read_entity(shared.buffers, candidate);
      }
    }
    if (!stored && !fields) {
      auto decoded = shared.watched ? stored_entity_of(candidate, *row_bytes, false, true)
                                    : stored_key_of(candidate, *row_bytes);
      if (!decoded) return std::unexpected(std::move(decoded.error()));
      stored = std::move(*decoded);
    }
  } else {
    auto loaded = load_write_candidate(target, candidate, false, shared.watched);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    if (!*loaded) return false;
    stored = std::move(*loaded);
  }
  // A row read as fields is removed as it was read, its key a view into the
  // row's bytes, with no entity built around them.
  const writes::RemovedEntity entity =
      stored ? writes::RemovedEntity::of(*stored)
             : writes::RemovedEntity{candidate, std::get<std::string_view>(fields->fields[0]), {}, nullptr};
  if (!cascade && has_feature(catalog::FEATURE_GRAPH)) {
    const uint8_t tags[] = {catalog::tag::PRIMARY_EDGE, catalog::tag::REVERSE_EDGE};
    std::array<std::vector<uint8_t>, 2> prefixes;
    for (size_t i = 0; i < 2; ++i) {
      prefixes[i] = catalog::adjacency_prefix(tags[i], entity.id, std::nullopt, std::nullopt);
    }
    auto probe = probe_contexts(prefixes, ContextProbe::ROW_SEEKS_PER_DIRECTION);
    if (!probe) return std::unexpected(std::move(probe.error()));
    if (!probe->contexts.empty()) {
      auto contexts = describe_edge_contexts(*probe);
      if (!contexts) return std::unexpected(std::move(contexts.error()));
      return std::unexpected(Error::invalid_input_owned(fmt::format(
          "RESTRICT: row `{}` cannot be deleted while graph edges reference it; {}. Delete the edges, or ask for "
          "CASCADE.",
          entity.key, *contexts)));
    }
  }
  // A collection found without a live index takes no index step, as long as
  // the catalog stays where it was found so.
  const std::optional<uint64_t> unindexed_at = shared.watched ? std::nullopt : shared.indexes_at;
  if (auto r = writes::remove_entity(*this, entity, fields ? &*fields : nullptr, unindexed_at, shared.held_keys); !r) {
    return std::unexpected(std::move(r.error()));
  }
  if (by_columns) give_back_document(shared.buffers, *stored);
  return true;
}

Result<std::optional<ExistingEntity>> Database::load_write_candidate(uint32_t target, store::EntityId candidate,
                                                                     bool vectors_as_values, bool document) {
  if (candidate.collection.value != target) {
    return std::unexpected(Error::invalid_input("write candidate belongs to another collection"));
  }
  return document ? read_stored_entity(candidate, vectors_as_values, true) : read_stored_key(candidate);
}

}  // namespace dravino::engine::database
