// ServiceError: the error of the service layer's statement runner: an
// engine error, a query error, a language error, or a refusal of the
// service itself whose message stands whole (code 1). At the boundary each
// keeps the message and code it has on its own.
#pragma once

#include <expected>
#include <string>
#include <variant>

#include "capi/api/ffi_error.h"
#include "core/engine/run/query_error.h"
#include "core/engine/store/error.h"
#include "lang/lang_error.h"

namespace dravino::capi::service {

class ServiceError {
 public:
  enum class Kind : uint8_t { Engine, Query, Lang, Refused };

  static ServiceError engine(engine::Error e) { return ServiceError(std::move(e)); }
  static ServiceError query(engine::run::QueryError e) { return ServiceError(std::move(e)); }
  static ServiceError lang(lang::LangError e) { return ServiceError(std::move(e)); }
  static ServiceError refused(std::string message) { return ServiceError(Refusal{std::move(message)}); }

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  std::string display() const;
  api::FfiError to_ffi() const;

 private:
  struct Refusal {
    std::string message;
  };
  using Value = std::variant<engine::Error, engine::run::QueryError, lang::LangError, Refusal>;
  explicit ServiceError(Value value) : value_(std::move(value)) {}

  Value value_;
};

template <typename T>
using ServiceResult = std::expected<T, ServiceError>;

}  // namespace dravino::capi::service
