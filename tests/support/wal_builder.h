// Builds the files of a page-WAL database by hand (metadata pages, data pages
// and log frames), so that tests can shape exactly the log a rule is about.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "core/engine/store/pagewal/checkpoint_meta.h"
#include "core/engine/store/pagewal/wal_frame.h"
#include "core/engine/store/pagewal/wal_shared.h"
#include "core/kernel/io.h"

namespace dravino::testing {

namespace pw = engine::store::pagewal;

// A sealed kernel page numbered `page_no` whose one record names `tag`.
pw::PageImage sample_page(uint32_t page_no, uint32_t tag = 0);

class WalBuilder {
 public:
  // "data" with both metadata copies of `meta` and sample pages 2..pages-1,
  // an empty "wal" and "writer.lock".
  WalBuilder(const std::filesystem::path& directory, const pw::CheckpointMeta& meta, uint32_t pages);

  pw::CheckpointMeta meta;
  std::vector<pw::WalFrame> frames;

  // Appends a page image frame of `seq`.
  void image(uint32_t page_no, uint64_t seq, uint32_t tag = 0);
  // Appends the page-0 image of `seq`: `meta` with that covered sequence.
  void meta_image(uint64_t seq);
  // Appends a commit frame whose checksum covers the images since the last
  // commit (plus `checksum_delta`).
  void commit(uint64_t seq, uint32_t extent, uint32_t checksum_delta = 0);
  // Images of `pages` and page 0, then the commit.
  void transaction(uint64_t seq, std::initializer_list<uint32_t> pages, uint32_t extent);

  // Writes the frames to "wal" (replacing it).
  void write_log();
  kernel::KResult<pw::WalState> replay(std::optional<uint64_t> bound = std::nullopt);

  kernel::FilePager& data() { return *data_; }
  kernel::FilePager& wal() { return *wal_; }

 private:
  std::shared_ptr<kernel::FilePager> data_;
  std::shared_ptr<kernel::FilePager> wal_;
  size_t transaction_start_ = 0;
};

// A fresh non-zero identity for tests.
pw::DatabaseId test_identity(uint8_t seed = 7);

}  // namespace dravino::testing
