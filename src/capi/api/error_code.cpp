#include "capi/api/error_code.h"

namespace dravino::capi::api {

ErrorCode error_code_of(const kernel::KernelError& e) {
  using K = kernel::KernelError::Kind;
  switch (e.kind()) {
    case K::Io: return 4;
    case K::Corrupt:
    case K::CorruptWal:
    case K::StorePoisoned: return 2;
    case K::TooLarge:
    case K::DuplicateKey:
    case K::RangeNotEmpty: return 5;
    case K::ReadOnly: return 1;
    case K::WriterLocked:
    case K::OutOfBudget:
    case K::ResourceLimit: return 6;
    case K::UnsupportedFormat: return 8;
  }
  return 8;
}

ErrorCode error_code_of(const engine::store::Error& e) {
  using K = engine::store::Error::Kind;
  switch (e.kind()) {
    case K::InvalidInput:
    case K::NotFound:
    case K::AlreadyExists:
    case K::Constraint: return 5;
    case K::ReadOnly: return 1;
    case K::Failed: return 8;
    case K::Corrupt: return 2;
    case K::Unsupported: return 3;
    case K::Cancelled:
    case K::BudgetExceeded: return 6;
    case K::Kernel: return error_code_of(e.kernel_error());
  }
  return 8;
}

ErrorCode error_code_of(const engine::run::QueryError& e) {
  if (e.kind() == engine::run::QueryError::Kind::Database) return error_code_of(e.error());
  return 6;
}

ErrorCode error_code_of(const lang::LangError& e) {
  switch (e.kind()) {
    case lang::LangError::Kind::Refused: return 1;
    case lang::LangError::Kind::Unsupported: return 3;
    default: return 5;
  }
}

}  // namespace dravino::capi::api
