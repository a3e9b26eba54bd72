#include "core/engine/database/snapshot_reader.h"

#include "core/engine/store/pagewal/snapshot_open.h"

namespace dravino::engine::database {

Result<std::unique_ptr<ReaderState>> open_snapshot_reader(const std::filesystem::path& directory,
                                                          const store::pagewal::StoreConfig& config,
                                                          uint64_t generation) {
  const auto start = std::chrono::steady_clock::now();
  std::optional<catalog::TypedCollectionHeader> header;
  auto store = store::pagewal::open_snapshot_store(
      directory, config, [&header](Database::Store& store) -> Result<std::optional<uint32_t>> {
        auto loaded = Database::open_catalog(store);
        if (!loaded) return std::unexpected(std::move(loaded.error()));
        header = std::move(*loaded);
        if (!header->limits) return std::nullopt;
        return header->limits->readers;
      });
  if (!store) return std::unexpected(std::move(store.error()));
  auto dropping = Database::find_dropping_collection(**store, *header);
  if (!dropping) return std::unexpected(std::move(dropping.error()));
  auto reader = std::make_unique<ReaderState>();
  reader->database = Database::create(std::move(*store), AccessMode::ReadOnly, header->limits, header->index_fields);
  reader->database->set_drop_in_flight(*dropping);
  reader->generation = generation;
  reader->opened_at = std::chrono::steady_clock::now();
  reader->open_time = reader->opened_at - start;
  return reader;
}

}  // namespace dravino::engine::database
