// Error: the engine's one error type, eleven variants in a fixed order. Its
// display text is its structural form (`Kernel(StorePoisoned)`,
// `BudgetExceeded { resource: Deadline, limit: 5, attempted: 7 }`), which
// the C boundary hands to the application as the message.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "core/engine/store/budget_resource.h"
#include "core/kernel/kernel_error.h"

namespace dravino::engine::store {

class Error {
 public:
  enum class Kind : uint8_t {
    InvalidInput,
    NotFound,
    AlreadyExists,
    ReadOnly,
    Failed,
    Corrupt,
    Unsupported,
    Cancelled,
    BudgetExceeded,
    Kernel,
    Constraint,
  };

  static Error invalid_input(std::string_view text) { return Error(Kind::InvalidInput, std::string(text)); }
  static Error invalid_input_owned(std::string text) { return Error(Kind::InvalidInput, std::move(text)); }
  template <typename T>
  static Error invalid_input_from_display(const T& value) {
    return invalid_input_owned(fmt::format("{}", value));
  }
  static Error corrupt(std::string_view text) { return Error(Kind::Corrupt, std::string(text)); }
  static Error corrupt_owned(std::string text) { return Error(Kind::Corrupt, std::move(text)); }
  template <typename T>
  static Error corrupt_from_display(const T& value) {
    return corrupt_owned(fmt::format("{}", value));
  }
  static Error not_found(std::string_view text) { return Error(Kind::NotFound, std::string(text)); }
  static Error unsupported(std::string text) { return Error(Kind::Unsupported, std::move(text)); }
  static Error already_exists() { return Error(Kind::AlreadyExists, {}); }
  static Error read_only() { return Error(Kind::ReadOnly, {}); }
  static Error failed() { return Error(Kind::Failed, {}); }
  static Error cancelled() { return Error(Kind::Cancelled, {}); }
  static Error budget_exceeded(BudgetResource resource, uint64_t limit, uint64_t attempted);
  // `sqlstate` is a static five-character code such as "23505".
  static Error constraint(std::string_view sqlstate, std::string message);
  static Error missing_vector_sidecar() {
    return corrupt("exact vector locator points to missing sidecar");
  }
  static Error group_count_overflow() { return invalid_input("aggregate group count overflow"); }
  // Failures of standard conversions met while decoding stored bytes.
  static Error invalid_utf8_sequence(size_t length, size_t index);
  static Error incomplete_utf8(size_t index);
  static Error integer_narrowing() {
    return corrupt("out of range integral type conversion attempted");
  }
  // UnsupportedFormat becomes Unsupported with the kernel text; every other
  // kernel error is carried whole as Kernel.
  static Error from_kernel(kernel::KernelError e);

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  std::string_view sqlstate() const { return sqlstate_; }
  BudgetResource resource() const { return resource_; }
  uint64_t limit() const { return limit_; }
  uint64_t attempted() const { return attempted_; }
  const kernel::KernelError& kernel_error() const { return *kernel_; }

  std::string display() const;

 private:
  Error(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  Kind kind_;
  std::string message_;
  std::string_view sqlstate_;
  BudgetResource resource_ = BudgetResource::Candidates;
  uint64_t limit_ = 0;
  uint64_t attempted_ = 0;
  std::optional<kernel::KernelError> kernel_;
};

template <typename T>
using Result = std::expected<T, Error>;

// Damaged stored bytes, as a failed result.
inline std::unexpected<Error> corrupt_result(std::string_view text) { return std::unexpected(Error::corrupt(text)); }

// The failure of `r`, which holds no value, handed on.
template <typename T>
std::unexpected<Error> failed_result(Result<T>& r) {
  return std::unexpected(std::move(r.error()));
}

// Lifts a kernel result into the engine's error type.
template <typename T>
Result<T> lift(kernel::KResult<T> r) {
  if (!r) return std::unexpected(Error::from_kernel(std::move(r.error())));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

struct CollectionId {
  uint32_t value = 0;
  auto operator<=>(const CollectionId&) const = default;
  std::string display() const;
};

struct EntityId {
  uint64_t sequence = 0;
  CollectionId collection;
  bool operator==(const EntityId&) const = default;
  std::string display() const;
};

}  // namespace dravino::engine::store

namespace dravino::engine {
using store::Error;
using store::Result;
}  // namespace dravino::engine
