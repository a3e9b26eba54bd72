/*
 * Appends and reads the length-prefixed texts of catalog payloads. Writers abort on an oversized
 * text through kernel::check, while the CatalogTail readers return errors, since stored bytes may
 * be damaged; text, short_text and the header's read all advance through take.
 */
#include "core/engine/catalog/catalog_bytes.h"

#include "core/engine/store/record.h"
#include "core/kernel/be_bytes.h"
#include "core/kernel/fault.h"
#include "core/unicode/utf8.h"

namespace dravino::engine::catalog {

void put_short_text(std::vector<uint8_t>& out, std::string_view text) {
  kernel::check(text.size() <= UINT8_MAX, "a short catalog text holds at most 255 bytes");
  out.push_back(static_cast<uint8_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

void put_text16(std::vector<uint8_t>& out, std::string_view text) {
  kernel::check(text.size() <= UINT16_MAX, "a catalog text holds at most 65535 bytes");
  kernel::put_be(out, static_cast<uint16_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

Result<std::span<const uint8_t>> CatalogTail::take(size_t n) {
  // Comparing with what remains, rather than adding n to the position, cannot overflow for a huge
  // n. A refused take leaves the position where it was.
  if (n > remaining()) return std::unexpected(Error::corrupt("catalog tail"));
  auto bytes = bytes_.subspan(pos_, n);
  pos_ += n;
  return bytes;
}

Result<std::string> CatalogTail::text(size_t n) {
  auto bytes = take(n);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  std::string_view view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (auto ok = store::check_utf8(view); !ok) return std::unexpected(std::move(ok.error()));
  return std::string(view);
}

Result<std::string> CatalogTail::short_text() {
  // When the text is cut short, the length byte stays consumed, so the tail cannot be retried from
  // its old position.
  auto length = read<uint8_t>();
  if (!length) return std::unexpected(std::move(length.error()));
  return text(*length);
}

}  // namespace dravino::engine::catalog
