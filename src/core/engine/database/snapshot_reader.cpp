/*
 * Builds read-only Databases over one commit, by two routes that meet in reader_over. Each route
 * opens a store, loads the catalog header from it and hands both on; reader_over then finds a drop
 * in flight, creates the Database and stamps the generation and times. A failure at any step
 * returns its error and no reader. The catalog_version field keeps its default here.
 */
#include "core/engine/database/snapshot_reader.h"

#include "core/engine/store/pagewal/snapshot_open.h"

namespace dravino::engine::database {

namespace {

using SteadyClock = std::chrono::steady_clock;

// The reader over `store`, whose catalog `header` was loaded from it.
Result<std::unique_ptr<ReaderState>> reader_over(std::unique_ptr<Database::Store> store,
                                                 const catalog::TypedCollectionHeader& header, uint64_t generation,
                                                 SteadyClock::time_point start) {
  // This has to come before the store is moved into the Database below.
  auto dropping = Database::find_dropping_collection(*store, header);
  if (!dropping) return std::unexpected(std::move(dropping.error()));
  auto reader = std::make_unique<ReaderState>();
  reader->database = Database::create(std::move(store), AccessMode::ReadOnly, header.limits, header.index_fields);
  reader->database->set_drop_in_flight(*dropping);
  reader->generation = generation;
  reader->opened_at = SteadyClock::now();
  // The time runs from the caller's start, so it includes opening the store and loading the
  // catalog.
  reader->open_time = reader->opened_at - start;
  return reader;
}

}  // namespace

Result<std::unique_ptr<ReaderState>> open_snapshot_reader(const std::filesystem::path& directory,
                                                          const store::pagewal::StoreConfig& config,
                                                          uint64_t generation) {
  const auto start = SteadyClock::now();
  // The callback fills this while the store is being opened, because the reader limit it returns
  // is read from the catalog. Keeping the header saves loading it a second time.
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
  return reader_over(std::move(*store), *header, generation, start);
}

Result<std::unique_ptr<ReaderState>> open_follower_reader(std::shared_ptr<store::pagewal::WalShared> writer_state,
                                                          const std::filesystem::path& directory,
                                                          const store::pagewal::StoreConfig& config,
                                                          uint64_t sequence, uint64_t generation) {
  const auto start = SteadyClock::now();
  auto store = store::lift(
      Database::Store::open_follower(std::move(writer_state), directory, config.budget_bytes, sequence));
  if (!store) return std::unexpected(std::move(store.error()));
  // No callback is needed on this route: the header's reader limit is not consulted, so the
  // catalog is loaded after the open.
  auto header = Database::open_catalog(**store);
  if (!header) return std::unexpected(std::move(header.error()));
  return reader_over(std::move(*store), *header, generation, start);
}

}  // namespace dravino::engine::database
