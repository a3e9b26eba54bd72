/*
 * Converts each kind of ServiceError to its boundary error, and display() reuses that message.
 * Kind must list its values in the variant's order, because kind() is the variant's index.
 */
#include "capi/service/service_error.h"

namespace dravino::capi::service {

api::FfiError ServiceError::to_ffi() const {
  switch (kind()) {
    case Kind::Engine: return api::FfiError::engine(std::get<engine::Error>(value_));
    case Kind::Query: return api::FfiError::query(std::get<engine::run::QueryError>(value_));
    case Kind::Lang: return api::FfiError::lang(std::get<lang::LangError>(value_));
    case Kind::Refused: break;
  }
  return api::FfiError::service_refusal(std::get<Refusal>(value_).message);
}

std::string ServiceError::display() const { return to_ffi().message(); }

}  // namespace dravino::capi::service
