#include "capi/api/db.h"

#include <sys/stat.h>

#include <filesystem>

#include "core/engine/database/open.h"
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

}  // namespace

FfiResult<std::unique_ptr<Db>> Db::open(std::string_view path, const engine::store::pagewal::StoreConfig& config) {
  const std::filesystem::path directory(path);
  if (auto r = create_parent(directory); !r) return std::unexpected(std::move(r.error()));
  auto database = from_engine(engine::database::open_database(directory, config));
  if (!database) return std::unexpected(std::move(database.error()));
  return std::unique_ptr<Db>(new Db(std::string(path), std::move(*database)));
}

Db::Db(std::string path, std::unique_ptr<Database> database)
    : path_(std::move(path)), database_(std::move(database)) {}

Db::~Db() {
  // A destructor may not throw: an internal failure of the rollback ends
  // here, and dropping the Database discards what was not committed.
  try {
    (void)recover(*database_);
  } catch (...) {
  }
}

FfiResult<Db::ReadPath> Db::read() {
  std::unique_lock lock(store_mutex_);
  if (auto usable = recover(*database_); !usable) return std::unexpected(std::move(usable.error()));
  return ReadPath{std::move(lock), *database_};
}

void Db::invalidate_plans() {
  advance_catalog_generation();
  drop_plans();
}

void Db::drop_plans() {
  std::lock_guard lock(plan_mutex_);
  plans_.clear();
}

std::optional<lang::compile::PreparedSql> Db::take_plan(std::string_view text, uint64_t generation) {
  std::lock_guard lock(plan_mutex_);
  return plans_.take(text, generation);
}

void Db::keep_plan(std::string_view text, uint64_t generation, lang::compile::PreparedSql statement) {
  std::lock_guard lock(plan_mutex_);
  plans_.insert(text, generation, std::move(statement));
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
