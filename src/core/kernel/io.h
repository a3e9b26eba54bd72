// FilePager: the Pager over one plain file, with positional reads and writes
// (no seeking, no buffering). It keeps a descriptor of the file's directory
// for sync_directory(). Interrupted system calls are retried, except the data
// sync, whose interruption is reported. It may be shared between threads: its
// only mutable state is its atomic counters. Releasing it closes both
// descriptors and never unlinks anything.
#pragma once

#include <filesystem>
#include <memory>

#include "core/kernel/files.h"
#include "core/kernel/pager.h"

namespace dravino::kernel {

class FilePager final : public Pager {
 public:
  // Opens an existing file read-only, with its directory (the path's parent,
  // or "." when it has none). Both must exist.
  static KResult<std::shared_ptr<FilePager>> open(const std::filesystem::path& path);
  // Creates the parent directory and its missing ancestors, then opens the
  // file for reading and writing, creating it when missing. An existing file
  // keeps its contents.
  static KResult<std::shared_ptr<FilePager>> create(const std::filesystem::path& path);

  bool manages_free_pages() const override { return false; }
  KResult<std::optional<uint32_t>> take_free_page() override { return std::nullopt; }
  // A FilePager keeps no free pages: calling this is a broken contract.
  KResult<void> release_page(uint32_t page_no) override;
  const IoCounters* io_counters() const override { return &counters_; }

  // A short file fails with Io UnexpectedEof "failed to fill whole buffer".
  KResult<void> read_exact_at(std::span<uint8_t> buffer, uint64_t offset) override;
  // A write that makes no progress fails with Io WriteZero.
  KResult<void> write_all_at(std::span<const uint8_t> buffer, uint64_t offset) override;
  // One pwritev per up to IOV_MAX buffers, continuing after short writes;
  // counts as one write.
  KResult<void> write_all_at_gathered(std::span<const std::span<const uint8_t>> buffers,
                                      uint64_t offset) override;
  KResult<void> sync_data() override;
  KResult<void> sync_all() override;
  std::string_view barrier_name() const override { return "fsync (sync_all)"; }
  KResult<void> sync_directory() override;
  KResult<uint64_t> len() override;
  // A length above the largest signed 64-bit value is refused (Io
  // InvalidInput) without a system call.
  KResult<void> set_len(uint64_t length) override;

  FilePager(File file, File directory) : file_(std::move(file)), directory_(std::move(directory)) {}

 private:
  File file_;
  File directory_;
  IoCounters counters_;
};

}  // namespace dravino::kernel
