// RowChange: one row change as every index family sees it when it keeps its
// entries current: an insert (new image only), a replacement (both images)
// or a delete (old image only). Each family computes what the two images
// contribute and writes only the difference.
#pragma once

#include <span>

#include "core/engine/store/dense_row.h"
#include "core/engine/store/error.h"
#include "core/engine/store/layout.h"
#include "core/json/json_value.h"

namespace dravino::engine::database {

struct RowChange {
  store::EntityId entity;
  // The stored row decoded to a JSON object with its key column; none for
  // an insert.
  const JsonValue* old_document = nullptr;
  // The object as it is encoded (managed fields, generated values and
  // "__zq_key"); none for a delete.
  const JsonValue* new_document = nullptr;
  // Given exactly when the new image is: the new row's layout and the
  // vector sidecars its encoder produced.
  const store::Layout* layout = nullptr;
  std::span<const store::VectorSidecar> sidecars;

  // A new entity, whose entries cannot exist yet.
  bool fresh() const { return old_document == nullptr && new_document != nullptr; }
};

}  // namespace dravino::engine::database
