/*
 * Turns checkpoint metadata into a 56-byte record and a sealed page, and back, and decides between
 * the two copies at the start of the data file. Writing goes from the encoded record into slot 0
 * of a fresh page, then to the seal. Reading goes the other way: checksum and format, then page
 * shape, then record fields. The readers of both copies share one helper that separates a damaged
 * copy, reported as none, from an error, which stops the caller even if the other copy is good.
 */
#include "core/engine/store/pagewal/checkpoint_meta.h"

#include <algorithm>
#include <cstring>

#include "core/engine/store/pagewal/wal_refusal.h"
#include "core/kernel/fault.h"
#include "core/kernel/le_bytes.h"

namespace dravino::engine::store::pagewal {

using kernel::KernelError;
using kernel::load_u32;
using kernel::load_u64;
using kernel::Page;
using kernel::PageView;

namespace {

// One copy as read from the data file: none when its checksum fails.
KResult<std::optional<CheckpointMeta>> read_copy(kernel::Pager& data, uint32_t page_no) {
  PageImage page;
  if (auto r = data.read_exact_at(page, uint64_t{page_no} * kernel::PAGE_SIZE); !r) {
    return std::unexpected(r.error());
  }
  PageView view{page};
  // The checksum comes first because no field, the format number included, means anything on a
  // damaged page. A mismatch is an empty result rather than an error, so the caller can fall back
  // on the other copy.
  if (view.stored_checksum() != kernel::page_checksum(page)) return std::nullopt;
  if (view.disk_format() != kernel::DISK_FORMAT) {
    return std::unexpected(KernelError::unsupported_format(view.disk_format()));
  }
  auto meta = parse_checkpoint_metadata(page, page_no);
  if (!meta) return std::unexpected(meta.error());
  return *meta;
}

}  // namespace

// The offsets here and in decode_checkpoint_record must change together. The fields leave no gap:
// the last starts at 48 and takes 8 bytes, ending at META_RECORD_SIZE.
std::array<uint8_t, META_RECORD_SIZE> CheckpointMeta::encode() const {
  std::array<uint8_t, META_RECORD_SIZE> out{};
  std::copy(WAL_MAGIC.begin(), WAL_MAGIC.end(), out.begin());
  kernel::store_u32(out.data() + 8, root);
  kernel::store_u32(out.data() + 12, free_head);
  kernel::store_u64(out.data() + 16, managed_bytes);
  std::copy(identity.begin(), identity.end(), out.begin() + 24);
  kernel::store_u64(out.data() + 40, covered_sequence);
  kernel::store_u64(out.data() + 48, features);
  return out;
}

KResult<CheckpointMeta> decode_checkpoint_record(std::span<const uint8_t> record) {
  // The length test must stay first: it stops the magic comparison and the fixed-offset loads
  // below from reading past a short record.
  if (record.size() != META_RECORD_SIZE || !std::equal(WAL_MAGIC.begin(), WAL_MAGIC.end(), record.begin())) {
    return wal_refusal("unsupported page-WAL header format");
  }
  CheckpointMeta meta;
  meta.root = load_u32(record.data() + 8);
  meta.free_head = load_u32(record.data() + 12);
  meta.managed_bytes = load_u64(record.data() + 16);
  std::copy_n(record.begin() + 24, meta.identity.size(), meta.identity.begin());
  meta.covered_sequence = load_u64(record.data() + 40);
  meta.features = load_u64(record.data() + 48);
  if (meta.features > FEATURE_COMPACT_RECORDS) return wal_refusal("unsupported required page-WAL features");
  if (meta.identity == DatabaseId{}) return wal_refusal("empty database identity");
  return meta;
}

void lay_out_checkpoint_metadata(kernel::MutPageBytes out, const CheckpointMeta& meta, uint32_t page_no) {
  Page page = Page::init(out, kernel::PageKind::Meta, 0, page_no);
  auto record = meta.encode();
  kernel::check(page.insert_record(0, record).has_value(), "a metadata record fits an empty page");
}

PageImage write_checkpoint_metadata(const CheckpointMeta& meta, uint32_t page_no) {
  PageImage image{};
  lay_out_checkpoint_metadata(image, meta, page_no);
  // Sealing comes last because the checksum has to cover the finished record; a later change to
  // the image would make read_copy treat it as damaged.
  Page(image).seal_for_write(1);
  return image;
}

KResult<CheckpointMeta> parse_checkpoint_metadata(kernel::PageBytes page, uint32_t expected_page_no) {
  auto view = Page::verify(page, expected_page_no, true);
  if (!view) return std::unexpected(view.error());
  // Requiring exactly one entry is also what makes reading slot 0 below valid.
  if (view->raw_kind() != static_cast<uint16_t>(kernel::PageKind::Meta) || view->tree_id() != 0 ||
      view->entry_count() != 1) {
    return wal_refusal("checkpoint metadata shape");
  }
  return decode_checkpoint_record(view->slot(0));
}

KResult<std::optional<CheckpointMeta>> read_checkpoint_metadata(kernel::Pager& data) {
  auto length = data.len();
  if (!length) return std::unexpected(length.error());
  if (*length < 2 * kernel::PAGE_SIZE) return wal_refusal("missing checkpoint metadata pages");
  auto first = read_copy(data, 0);
  if (!first) return first;
  auto second = read_copy(data, 1);
  if (!second) return second;
  // With one copy damaged the other is returned as it is; with both damaged this returns the
  // second, which is none too.
  if (!*first) return second;
  if (!*second) return first;
  const CheckpointMeta& a = **first;
  const CheckpointMeta& b = **second;
  if (a.identity != b.identity || a.features != b.features) {
    return wal_refusal("checkpoint metadata identity/features disagree");
  }
  // Differing sequences are normal, since the copies are overwritten one at a time, but one
  // sequence describes one state. Copies at 7 and 8 give the one at 8; two at 8 must match in
  // every field.
  if (a.covered_sequence == b.covered_sequence && a != b) {
    return wal_refusal("checkpoint metadata histories disagree");
  }
  return a.covered_sequence >= b.covered_sequence ? first : second;
}

KResult<std::pair<uint32_t, uint32_t>> choose_metadata_copy(kernel::Pager& data) {
  auto first = read_copy(data, 0);
  if (!first) return std::unexpected(first.error());
  auto second = read_copy(data, 1);
  if (!second) return std::unexpected(second.error());
  // True when page 1 is the one to give up first. Sequences 9 and 8 give {1, 0}, so the newer page
  // 0 survives until page 1 is rewritten; 8 and 9, or 9 and 9, give {0, 1}.
  bool older_second = *first && (!*second || (*first)->covered_sequence > (*second)->covered_sequence);
  if (older_second) return std::pair<uint32_t, uint32_t>{1, 0};
  return std::pair<uint32_t, uint32_t>{0, 1};
}

}  // namespace dravino::engine::store::pagewal
