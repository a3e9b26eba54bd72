// The page interface of a query's candidate walk, for a caller that takes
// its candidates a page at a time and writes between pages (the UPDATE and
// DELETE pass, writes/candidate_planner.h): a walk reports its driver and
// then drives one page under the page's meter. Nothing of a walk survives
// its page but the resume point it hands back, and what it built that a
// caller writing only the page's candidates may hand to the next page's
// walk, so the caller may write freely between pages.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/engine/run/budget_meter.h"
#include "core/engine/run/candidate_driver.h"
#include "core/engine/store/error.h"

namespace dravino::engine::run {

// Where a walk stopped: the driver's own position (kind 255: none) and the
// entity of the last candidate handed out. Payloads, big-endian: kind 2 the
// distance's f64 bits, 3 the u32 Hilbert index, 4 the level byte and the
// u32 cell; 1 and 5 the key bytes; 0 none.
struct ResumePoint {
  static constexpr uint8_t kNone = 255;
  uint8_t kind = kNone;
  std::vector<uint8_t> payload;
  store::EntityId last;
};

// What one page's walk hands on to the next page's; only the walk kind that
// made it knows what it holds.
class WalkCarry {
 public:
  virtual ~WalkCarry() = default;
};

struct CandidatePage {
  std::vector<store::EntityId> entities;  // in the driver's walk order
  std::optional<ResumePoint> resume;      // after the page; none when the page was empty
  bool exhausted = false;                 // no candidate follows
  // Empty, or each candidate's stored row bytes as the walk read them, in
  // the order of `entities`: a walk that reads the rows anyway hands them on
  // so that a writer need not read them again.
  std::vector<std::vector<uint8_t>> rows;
  // What the walk built that still holds for every candidate after the
  // page as long as nothing but the page's candidates is written (a query's
  // membership sets); none when it built nothing of the kind.
  std::shared_ptr<const WalkCarry> carry;
};

// The most candidates one page may ask for.
inline constexpr uint64_t MAX_PAGE_ROWS = 8192;

// InvalidInput "query page size requires 1..8192 rows" outside 1..MAX_PAGE_ROWS.
inline QueryResult<void> check_page_size(uint64_t page_size) {
  if (page_size == 0 || page_size > MAX_PAGE_ROWS) {
    return std::unexpected(QueryError::database(store::Error::invalid_input("query page size requires 1..8192 rows")));
  }
  return {};
}

class CandidateWalk {
 public:
  virtual ~CandidateWalk() = default;
  virtual CandidateDriver driver() const = 0;
  // Up to `page_size` candidates, 1..MAX_PAGE_ROWS (else InvalidInput
  // "query page size requires 1..8192 rows"); the work is the meter's.
  virtual QueryResult<CandidatePage> drive(uint64_t page_size, BudgetMeter& meter) = 0;
  // Hands the walk, before drive, the rows of a page its caller is done
  // with: a walk that copies rows may write them over instead of
  // allocating. What they held never reaches a page.
  virtual void reuse_rows(std::vector<std::vector<uint8_t>> spare) { static_cast<void>(spare); }
  // Hands the walk, before drive, the carry of the page before it when its
  // caller has written nothing since but that page's candidates: a walk of
  // the same query may take over what it would otherwise build again.
  virtual void take_over(std::shared_ptr<const WalkCarry> carry) { static_cast<void>(carry); }
};

}  // namespace dravino::engine::run
