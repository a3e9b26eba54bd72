/*
 * Keys a stored row along one of two paths. Rows of the layout seen last go through a column
 * reader straight to the key encoder; for the others the header names a layout, which is fetched,
 * validated and kept for the next row. The kept layout, column position and reader describe one
 * another and change together, so threads sharing an instance need a lock of their own.
 */
#include "core/engine/index/scalar/scalar_row_key.h"

#include <variant>

#include <fmt/format.h>

#include "core/engine/database/database.h"
#include "core/engine/index/scalar/json_member_value.h"
#include "core/engine/store/dense_row.h"
#include "core/engine/store/dense_row_reader.h"
#include "core/engine/store/scalar_key.h"

namespace dravino::engine::index::scalar {

namespace {

// The kind of column the index reads its values from.
store::Kind source_kind(const catalog::IndexDescriptor& descriptor) {
  // With an expression, the descriptor's kind is that of the derived key, not of the column.
  if (!descriptor.expression) return descriptor.kind;
  return descriptor.expression->kind == catalog::IndexExpression::Kind::Lower ? store::Kind::Text : store::Kind::Json;
}

}  // namespace

// The pointer is borrowed from layout_ and holds until a row with another layout id replaces it.
Result<const store::Layout*> ScalarRowKey::layout_of(std::span<const uint8_t> row) {
  auto id = store::read_row_header(row);
  if (!id) return std::unexpected(std::move(id.error()));
  if (layout_ && layout_->id == *id) return layout_.get();
  auto layout = db_.layout(*id);
  if (!layout) return std::unexpected(std::move(layout.error()));
  // No member has changed yet, so a failure leaves the earlier layout, column and reader matching.
  if (auto valid = (*layout)->validate(); !valid) return std::unexpected(valid.error().corrupt());
  layout_ = std::move(*layout);
  column_ = layout_->column_index(descriptor_.field);
  // Dropped even when no new reader follows, or encode would go on trying the previous layout's
  // column first.
  plain_.reset();
  if (!descriptor_.expression && column_ && layout_->columns[*column_].kind == descriptor_.kind &&
      store::ScalarKey::has_keys(descriptor_.kind)) {
    plain_.emplace(*layout_, *column_);
  }
  return layout_.get();
}

Result<void> ScalarRowKey::encode(std::span<const uint8_t> row, std::vector<uint8_t>& out) {
  // A row of the last layout that reads cleanly up to the column takes the
  // path below without its checks, which it passes; every other row goes
  // that way.
  if (plain_) {
    // A failed read is not reported here: the path below reads the row again and returns its own
    // key or error.
    if (auto field = plain_->read(row)) return store::ScalarKey::encode_field(descriptor_.kind, *field, out);
  }
  auto layout = layout_of(row);
  if (!layout) return std::unexpected(std::move(layout.error()));
  const store::Layout& l = **layout;
  // A layout without the field has no kind to compare and passes on to the read by name.
  if (column_ && l.columns[*column_].kind != source_kind(descriptor_)) {
    return std::unexpected(Error::invalid_input("historical indexed scalar field changed kind"));
  }
  // The column holds the index's own kind here, so its key needs no JSON.
  if (!descriptor_.expression && column_ && store::ScalarKey::has_keys(descriptor_.kind)) {
    auto field = store::read_row_scalar(l, row, *column_);
    if (!field) return std::unexpected(std::move(field.error()));
    return store::ScalarKey::encode_field(descriptor_.kind, *field, out);
  }
  auto field = column_ ? store::read_row_column(l, row, *column_) : store::read_row_field(l, row, descriptor_.field);
  if (!field) return std::unexpected(std::move(field.error()));
  // Null when the read gave no JSON value, which the calls below take as a missing field.
  const JsonValue* value = std::get_if<JsonValue>(&*field);
  if (!descriptor_.expression) return store::ScalarKey::encode(descriptor_.kind, value, out);

  const auto derived = json_member_value(*descriptor_.expression, value);
  auto encoded = store::ScalarKey::encode(descriptor_.kind, derived ? &*derived : nullptr, out);
  if (encoded || !derived || !derived->is_string()) return encoded;
  const size_t length = derived->get_ref<const std::string&>().size();
  // The encoder's own refusal stands when the expression did not lengthen the text: 1030 bytes
  // lowered to 1030 keep it, while 1020 grown to 1030 get the message below. A member's text comes
  // from an object, so it never stops here.
  if (value != nullptr && value->is_string() && length <= value->get_ref<const std::string&>().size()) {
    return encoded;
  }
  return std::unexpected(Error::invalid_input_owned(fmt::format(
      "the expression index over `{}` derives a value of {} UTF-8 bytes from this row, and a scalar Text index key "
      "holds at most 1024. There is no shorter key that is still the expression's value. Shorten the value or drop "
      "the expression index",
      catalog::index_expression_text(descriptor_.field, *descriptor_.expression), length)));
}

}  // namespace dravino::engine::index::scalar
