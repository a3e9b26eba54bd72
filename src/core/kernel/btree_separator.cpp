// Separator insertion: a new right page's first key goes into the parent on
// the write path; a full parent splits and sends its middle key up, and a
// split of the root grows the tree by a new root. Separators are whole keys.
#include <cstring>

#include "core/kernel/btree.h"
#include "core/kernel/btree_workspace.h"
#include "core/kernel/tree_page.h"

namespace dravino::kernel {

KResult<void> BTree::insert_separator(PagePath<uint32_t>& path, std::span<const uint8_t> key,
                                      uint32_t right) {
  SplitWorkspace& ws = split_workspace();
  while (true) {
    const size_t record_len = InteriorRecord::encode(ws.separator.data(), key, right);
    std::span<const uint8_t> record(ws.separator.data(), record_len);
    if (path.empty()) {
      auto root = pool_->allocate_page();
      if (!root) return std::unexpected(root.error());
      Page page = Page::init(root->page().bytes(), PageKind::Interior, tree_id_, root->page_no());
      page.set_link(root_);
      if (auto ok = page.insert_record(0, record); !ok) return ok;
      root_ = root->page_no();
      return {};
    }
    const uint32_t parent_no = path.back();
    path.pop_back();
    size_t pos;
    {
      auto pin = read_checked(*pool_, parent_no);
      if (!pin) return std::unexpected(pin.error());
      const PageView page = pin->page();
      pos = tree_page::search_interior(page.bytes().data(), key);
      if (page.free_space() >= record_len + PAGE_SLOT_SIZE) {
        pin->release();
        auto writable = pool_->get_mut(parent_no);
        if (!writable) return std::unexpected(writable.error());
        Page w = writable->page();
        if (auto ok = w.insert_record(pos, record); !ok) return ok;
        w.set_stamp(0);
        return {};
      }
      std::memcpy(ws.interior.data(), page.bytes().data(), PAGE_SIZE);
    }

    // The parent is full: split it around the record that moves up.
    page_refs(ws.interior.data(), ws.interior_refs);
    ws.interior_refs.insert(ws.interior_refs.begin() + static_cast<std::ptrdiff_t>(pos), record);
    SplitWorkspace::measure(ws.interior_refs, ws.interior_sizes);
    auto cut = choose_interior_split(ws.interior_sizes);
    if (!cut) return std::unexpected(KernelError::too_large());
    const size_t n = ws.interior_refs.size();
    const RecordRef middle = ws.interior_refs[*cut];
    auto fresh = pool_->allocate_page();
    if (!fresh) return std::unexpected(fresh.error());
    const uint32_t new_no = fresh->page_no();
    MutPageBytes right_image(ws.interior_build.data(), PAGE_SIZE);
    MutPageBytes left_image(ws.interior_build.data() + PAGE_SIZE, PAGE_SIZE);
    auto built = tree_page::build(right_image, PageKind::Interior, tree_id_, new_no,
                                  std::span<const RecordRef>(ws.interior_refs).subspan(*cut + 1, n - *cut - 1),
                                  InteriorRecord::child_of(middle));
    if (!built) return std::unexpected(built.error());
    built = tree_page::build(left_image, PageKind::Interior, tree_id_, parent_no,
                             std::span<const RecordRef>(ws.interior_refs).subspan(0, *cut),
                             tree_page::link(ws.interior.data()));
    if (!built) return std::unexpected(built.error());
    std::memcpy(fresh->page().bytes().data(), right_image.data(), PAGE_SIZE);
    fresh->release();
    auto parent = pool_->get_mut(parent_no);
    if (!parent) return std::unexpected(parent.error());
    std::memcpy(parent->page().bytes().data(), left_image.data(), PAGE_SIZE);
    parent->release();

    // The moving key lives in this level's buffers, which the next level
    // reuses: carry it over first.
    auto up = InteriorRecord::key_of(middle);
    std::memcpy(ws.carry.data(), up.data(), up.size());
    key = std::span<const uint8_t>(ws.carry.data(), up.size());
    right = new_no;
  }
}

}  // namespace dravino::kernel
