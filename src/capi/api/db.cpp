#include "capi/api/db.h"

#include <sys/stat.h>

#include <filesystem>

#include "core/engine/database/open.h"
#include "core/engine/store/pagewal/reader_table.h"
#include "core/kernel/files.h"

namespace dravino::capi::api {

namespace {

// The parent of `directory` and its missing ancestors; a single relative
// name and a root have none to make.
FfiResult<void> create_parent(const std::filesystem::path& directory) {
  const auto parent = directory.parent_path();
  if (parent.empty() || parent == directory) return {};
  struct stat status;
  if (::stat(parent.c_str(), &status) == 0) return {};
  // Every failure of the directory walk is an I/O error.
  if (auto r = kernel::create_directory_tree(parent); !r) return std::unexpected(FfiError::io(r.error().io_error()));
  return {};
}

// The engine's open, then what a killed process left of an index settled:
// no call of this interface could run its build on to READY.
FfiResult<std::unique_ptr<Database>> open_settled(const std::filesystem::path& directory,
                                                  const engine::store::pagewal::StoreConfig& config) {
  auto database = from_engine(engine::database::open_database(directory, config));
  if (!database) return database;
  if (auto r = from_engine((*database)->finish_unfinished_indexes()); !r) return std::unexpected(std::move(r.error()));
  return database;
}

}  // namespace

FfiResult<std::unique_ptr<Db>> Db::open(std::string_view path, const engine::store::pagewal::StoreConfig& config) {
  const std::filesystem::path directory(path);
  if (auto r = create_parent(directory); !r) return std::unexpected(std::move(r.error()));
  auto database = open_settled(directory, config);
  if (!database) return std::unexpected(std::move(database.error()));
  return std::unique_ptr<Db>(new Db(std::string(path), std::move(*database), nullptr));
}

FfiResult<std::unique_ptr<Db>> Db::open_service(std::string_view path,
                                               const engine::store::pagewal::StoreConfig& config) {
  const std::filesystem::path directory(path);
  if (auto r = create_parent(directory); !r) return std::unexpected(std::move(r.error()));
  auto service = std::make_unique<ServiceState>();
  service->path = std::string(path);
  service->config = config;
  // The first open creates the database, or verifies it, replays its log
  // and settles its unfinished indexes; the writer that stays is opened
  // over what that left.
  {
    auto first = open_settled(directory, service->config);
    if (!first) return std::unexpected(std::move(first.error()));
  }
  auto writer = from_engine(engine::database::open_database(directory, service->config));
  if (!writer) return std::unexpected(std::move(writer.error()));
  service->writer = std::move(*writer);
  const auto& limits = service->writer->resource_limits();
  auto publication = from_engine(engine::database::SnapshotPublication::open(
      service->writer->store().shared_state(), directory, service->config,
      limits ? limits->readers : engine::store::pagewal::READER_SLOTS));
  if (!publication) return std::unexpected(std::move(publication.error()));
  service->publication = std::move(*publication);
  return std::unique_ptr<Db>(new Db(std::string(path), nullptr, std::move(service)));
}

Db::Db(std::string path, std::unique_ptr<Database> database, std::unique_ptr<ServiceState> service)
    : path_(std::move(path)), database_(std::move(database)), service_(std::move(service)) {}

Db::~Db() {
  // The subscriptions close first: a commit of the rollback below has no
  // one left to tell.
  {
    std::lock_guard lock(subscriptions_.mutex);
    subscriptions_.receivers.clear();
  }
  if (service_) service_->subscribers.clear();
  // A destructor may not throw: an internal failure of the rollback ends
  // here, and dropping the Database discards what was not committed.
  try {
    if (service_) {
      std::lock_guard writing(service_->writer_lock);
      (void)recover(*service_->writer);
    } else {
      (void)recover(*database_);
    }
  } catch (...) {
  }
  // The published readers go before the writer whose log they read.
  if (service_) service_->publication.reset();
}

FfiResult<Db::ReadPath> Db::read() {
  if (service_) {
    auto reader = from_engine(service_->publication->published_reader());
    if (!reader) return std::unexpected(std::move(reader.error()));
    std::unique_lock lock((*reader)->mutex);
    Database& database = *(*reader)->database;
    engine::database::ReaderState& state = **reader;
    return ReadPath{std::move(*reader), std::move(lock), {}, database, UnwindWatch(state)};
  }
  std::unique_lock lock(store_lock_);
  if (auto usable = recover(*database_); !usable) return std::unexpected(std::move(usable.error()));
  return ReadPath{nullptr, {}, std::move(lock), *database_, UnwindWatch(*database_)};
}

FfiResult<void> Db::publish() {
  if (!service_) return {};
  return from_engine(service_->publication->publish());
}

uint64_t Db::catalog_generation() const {
  if (service_) return service_->publication->catalog_version();
  return catalog_generation_.load(std::memory_order_acquire);
}

void Db::drop_plans() {
  std::lock_guard lock(plan_mutex_);
  plans_.clear();
  write_plans_.clear();
}

std::optional<lang::compile::PreparedSql> Db::take_plan(std::string_view text, uint64_t generation) {
  std::lock_guard lock(plan_mutex_);
  return plans_.take(text, generation);
}

void Db::keep_plan(std::string_view text, uint64_t generation, lang::compile::PreparedSql statement) {
  std::lock_guard lock(plan_mutex_);
  plans_.insert(text, generation, std::move(statement));
}

std::optional<lang::compile::PreparedSql> Db::take_write_plan(std::string_view text, uint64_t generation) {
  std::lock_guard lock(plan_mutex_);
  return write_plans_.take(text, generation);
}

void Db::keep_write_plan(std::string_view text, uint64_t generation, lang::compile::PreparedSql statement) {
  std::lock_guard lock(plan_mutex_);
  write_plans_.insert(text, generation, std::move(statement));
}

bool Db::holds_plan(std::string_view text, uint64_t generation) {
  std::lock_guard lock(plan_mutex_);
  return plans_.holds(text, generation);
}

FfiResult<void> recover(Database& database) {
  auto& store = database.store();
  if (!database.pending_writes() && !database.poisoned() && !store.dirty() && !store.poisoned()) return {};
  if (auto r = database.rollback(); !r) return std::unexpected(FfiError::unrecovered(r.error()));
  return {};
}

}  // namespace dravino::capi::api
