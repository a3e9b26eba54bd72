// The write pass of a predicated UPDATE or DELETE over one collection: the
// request, its patch and its outcome. The pass (Database::update,
// write_pass.cpp) takes its candidates from the query's walk a page of at
// most 256 at a time, fixes each page's candidates before it writes any of
// them, and resumes the walk after the page; it writes into the caller's
// open transaction and never commits.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/engine/run/budget_meter.h"
#include "core/engine/run/candidate_pages.h"
#include "core/engine/store/dense_row_reader.h"
#include "core/engine/store/error.h"
#include "core/engine/writes/candidate_planner.h"
#include "core/json/json_value.h"

namespace dravino::engine::writes {

inline constexpr size_t MAX_PATCH_COLUMNS = 64;
inline constexpr size_t MAX_PATCH_COLUMN_BYTES = 1024;
inline constexpr uint64_t WRITE_PASS_PAGE = 256;

// A SET value computed from the stored row it is written into.
class SetEvaluator {
 public:
  virtual ~SetEvaluator() = default;
  virtual Result<JsonValue> evaluate(const JsonValue& row) = 0;
  // The members of the row that evaluate reads, by name; none when it may
  // read any. A writer may hand evaluate a row holding only these.
  virtual std::optional<std::span<const std::string>> reads() const { return std::nullopt; }
  // What evaluate gives for a row whose member reads()[i] is the stored
  // field fields[slots[i]] (as scalar_json makes it; absent for a
  // MissingField), so that a writer that read those members as Bool, Int,
  // Real or Text columns need not build the row. None when this evaluator
  // reads only the row: the writer builds it and calls evaluate.
  virtual std::optional<Result<JsonValue>> evaluate_fields(std::span<const store::ScalarField> /*fields*/,
                                                           std::span<const uint32_t> /*slots*/) {
    return std::nullopt;
  }
};

// A SET value: a literal copied into every row, or a row expression. Copies
// of one row expression share its re-entrancy guard.
class PatchValue {
 public:
  static PatchValue constant(JsonValue value) { return PatchValue(std::move(value)); }
  static PatchValue computed(std::shared_ptr<SetEvaluator> evaluator) {
    return PatchValue(std::make_shared<RowExpression>(std::move(evaluator)));
  }

  // The value for one stored row. InvalidInput "a patch expression
  // re-entered its own patch" when its evaluation asks for itself again.
  Result<JsonValue> value_for(const JsonValue& row) const;
  // value_for of a row given by its stored fields, as
  // SetEvaluator::evaluate_fields takes them; none when the evaluator
  // needs the row itself.
  std::optional<Result<JsonValue>> value_for_fields(std::span<const store::ScalarField> fields,
                                                    std::span<const uint32_t> slots) const;
  // The members of the row value_for reads: none for a literal, the
  // evaluator's for a row expression.
  std::optional<std::span<const std::string>> reads() const;

 private:
  struct RowExpression {
    explicit RowExpression(std::shared_ptr<SetEvaluator> e) : evaluator(std::move(e)) {}
    std::shared_ptr<SetEvaluator> evaluator;
    uint32_t borrows = 0;
  };
  explicit PatchValue(JsonValue value) : value_(std::move(value)) {}
  explicit PatchValue(std::shared_ptr<RowExpression> expression) : value_(std::move(expression)) {}

  std::variant<JsonValue, std::shared_ptr<RowExpression>> value_;
};

struct PatchEntry {
  std::string column;
  PatchValue value;
};

// Admits one SET item into `patch`, in SET order. InvalidInput, checked in
// this order: "patched column must contain 1..1024 UTF-8 bytes", "`{}` is a
// managed/reserved field and is not patchable", "`{}` is set twice by one
// patch", "a patch sets at most 64 columns".
Result<void> check_patch(std::vector<PatchEntry>& patch, std::string_view column, PatchValue value);

enum class WriteKind : uint8_t { Delete = 0, Update = 1 };

struct WritePass {
  // The statement's filters and parameters (query::plan::QueryCandidatePlanner
  // without filters for every row, in entity order). Required: InvalidInput
  // "a write pass names the walk of its candidates" without one.
  const CandidatePlanner* query = nullptr;
  // Auto lets the planner choose; an UPDATE of an indexed field that an
  // index walk would ride asks for Entities.
  run::DriverChoice driver;
  uint32_t collection = 0;
  WriteKind kind = WriteKind::Update;
  bool cascade = false;                   // Delete: false RESTRICT, true CASCADE
  std::span<const PatchEntry> patch;      // Update, in SET order
  std::optional<run::ResumePoint> resume;  // none: the walk's beginning
  run::QueryBudget budget;                 // rows_written bounds the rows written
  const run::InterruptCheck* interrupt = nullptr;  // asked at every budget test; may be null
};

struct WritePassOutcome {
  enum class State : uint8_t { Complete, BudgetReached };
  State state = State::Complete;
  uint64_t rows_written = 0;  // rows rewritten or removed; vanished candidates are not counted
  std::optional<run::ResumePoint> resume;
  run::QueryWork work;  // every page's, folded
};

}  // namespace dravino::engine::writes
