/*
 * Writes a small page-WAL database to disk and collects log frames in memory, in the order a test
 * appends them. Images come first, then the commit that checksums them; nothing reaches the log
 * file until write_log or replay runs. A failed file operation throws, so a broken setup cannot
 * pass for a replay result.
 */
#include "support/wal_builder.h"

#include <stdexcept>

#include "core/engine/store/pagewal/replay.h"
#include "core/kernel/crc32c.h"

namespace dravino::testing {

namespace {
void must(const kernel::KResult<void>& r) {
  if (!r) throw std::runtime_error(r.error().display());
}
}  // namespace

pw::PageImage sample_page(uint32_t page_no, uint32_t tag) {
  pw::PageImage image{};
  kernel::Page page = kernel::Page::init(image, kernel::PageKind::Leaf, 1, page_no);
  uint8_t record[8];
  kernel::store_u32(record, page_no);
  kernel::store_u32(record + 4, tag);
  if (!page.insert_record(0, record)) throw std::runtime_error("sample record");
  page.seal_for_write(1);
  return image;
}

// Bytes count up from the seed and wrap at 256: seed 7 gives 7, 8, 9 and so on.
pw::DatabaseId test_identity(uint8_t seed) {
  pw::DatabaseId id;
  for (size_t i = 0; i < id.size(); ++i) id[i] = static_cast<uint8_t>(seed + i);
  return id;
}

WalBuilder::WalBuilder(const std::filesystem::path& directory, const pw::CheckpointMeta& m, uint32_t pages)
    : meta(m) {
  auto data = kernel::FilePager::create(directory / "data");
  auto wal = kernel::FilePager::create(directory / "wal");
  // A database directory always holds its writer lock file.
  auto lock = kernel::open_or_create_read_write(directory / "writer.lock");
  if (!data || !wal || !lock) throw std::runtime_error("cannot create files");
  data_ = *data;
  wal_ = *wal;
  must(data_->set_len(0));
  must(wal_->set_len(0));
  for (uint32_t p = 0; p < 2; ++p) {
    must(data_->write_all_at(pw::write_checkpoint_metadata(meta, p), p * 4096));
  }
  // The offset is widened first, since a 32-bit product would wrap from page 1048576 on. With
  // pages at 2 or less, no sample page is written.
  for (uint32_t p = 2; p < pages; ++p) must(data_->write_all_at(sample_page(p), uint64_t{p} * 4096));
}

void WalBuilder::image(uint32_t page_no, uint64_t seq, uint32_t tag) {
  frames.push_back(pw::WalFrame::build(pw::FrameKind::PageImage, page_no, seq, 0, sample_page(page_no, tag),
                                       meta.identity));
}

void WalBuilder::meta_image(uint64_t seq) {
  pw::CheckpointMeta m = meta;
  m.covered_sequence = seq;
  frames.push_back(pw::WalFrame::build(pw::FrameKind::PageImage, 0, seq, 0,
                                       pw::write_checkpoint_metadata(m, 0), meta.identity));
}

// With pages {2, 3} in a first transaction, frames 0 to 2 are checksummed, the commit becomes
// frame 3, and the next transaction starts at 4. A non-zero delta stores a checksum that does not
// match the images.
void WalBuilder::commit(uint64_t seq, uint32_t extent, uint32_t checksum_delta) {
  uint32_t crc = 0;
  for (size_t i = transaction_start_; i < frames.size(); ++i) {
    crc = kernel::crc32c::extend(crc, frames[i].bytes());
  }
  pw::PageImage body{};
  kernel::store_u32(body.data(), crc + checksum_delta);
  frames.push_back(
      pw::WalFrame::build(pw::FrameKind::Commit, pw::COMMIT_PAGE_NO, seq, extent, body, meta.identity));
  transaction_start_ = frames.size();
}

void WalBuilder::transaction(uint64_t seq, std::initializer_list<uint32_t> pages, uint32_t extent) {
  for (uint32_t p : pages) image(p, seq, static_cast<uint32_t>(seq));
  meta_image(seq);
  commit(seq, extent);
}

void WalBuilder::write_log() {
  // Truncating first keeps frames of a longer earlier log from surviving past the new end.
  must(wal_->set_len(0));
  for (size_t i = 0; i < frames.size(); ++i) must(wal_->write_all_at(frames[i].bytes(), i * pw::FRAME_SIZE));
}

// Rewrites the log on each call, so bytes a test changed directly through wal() are lost here.
kernel::KResult<pw::WalState> WalBuilder::replay(std::optional<uint64_t> bound) {
  write_log();
  return pw::replay_wal(*data_, *wal_, bound);
}

}  // namespace dravino::testing
