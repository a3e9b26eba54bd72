// Pager: where a buffer pool reads and writes whole pages. Implemented by the
// plain page file (FilePager), the write-ahead-log view of the store and the
// read-only snapshot view; users share ownership of it. Every error is a
// KernelError; operating-system failures arrive as Io.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/kernel/kernel_error.h"

namespace dravino::kernel {

// Operation counters that any thread may read while the owner updates them.
// A call counts when it starts, so failed and zero-length calls count too.
struct IoCounters {
  std::atomic<uint64_t> writes{0};         // calls of write_all_at
  std::atomic<uint64_t> bytes_written{0};  // lengths passed to write_all_at
  std::atomic<uint64_t> reads{0};          // calls of read_exact_at
};

class Pager {
 public:
  virtual ~Pager() = default;

  // True when the pager keeps its own free-page list: the pool then takes
  // free pages from it and hands freed pages back instead of keeping them.
  virtual bool manages_free_pages() const = 0;
  // The next reusable page, or none.
  virtual KResult<std::optional<uint32_t>> take_free_page() = 0;
  // Gives a freed page back; called only when manages_free_pages().
  virtual KResult<void> release_page(uint32_t page_no) = 0;
  // The pager's counters, or null when it keeps none.
  virtual const IoCounters* io_counters() const = 0;

  // Fills the whole buffer from the byte offset.
  virtual KResult<void> read_exact_at(std::span<uint8_t> buffer, uint64_t offset) = 0;
  // Writes the whole buffer at the byte offset.
  virtual KResult<void> write_all_at(std::span<const uint8_t> buffer, uint64_t offset) = 0;
  // Writes the buffers back to back from the byte offset, as one call where
  // the pager can; by default one write_all_at each, stopping at the first
  // failure.
  virtual KResult<void> write_all_at_gathered(std::span<const std::span<const uint8_t>> buffers,
                                              uint64_t offset) {
    for (auto buffer : buffers) {
      if (auto r = write_all_at(buffer, offset); !r) return r;
      offset += buffer.size();
    }
    return {};
  }
  // Makes the written contents durable.
  virtual KResult<void> sync_data() = 0;
  // Makes contents and metadata durable.
  virtual KResult<void> sync_all() = 0;
  // Names the durability barrier of sync_all(), for reports.
  virtual std::string_view barrier_name() const = 0;
  // Makes the file's directory entry durable.
  virtual KResult<void> sync_directory() = 0;
  // The length in bytes.
  virtual KResult<uint64_t> len() = 0;
  // Truncates or extends to `length` bytes.
  virtual KResult<void> set_len(uint64_t length) = 0;
};

}  // namespace dravino::kernel
