/*
 * Maps the error kinds of the kernel, the engine, query runs and the language layer onto the codes
 * of the C interface. The overloads build on each other: a query error of kind Database is
 * classified by its engine error, and an engine error of kind Kernel by its kernel error, so the
 * innermost cause decides the code.
 */
#include "capi/api/error_code.h"

#include "dravino.h"

namespace dravino::capi::api {

ErrorCode error_code_of(const kernel::KernelError& e) {
  using K = kernel::KernelError::Kind;
  // The switch has no default, which lets a compiler warn when a new kind has no case. A value
  // that matches none falls through to DRAVINO_INTERNAL below.
  switch (e.kind()) {
    case K::Io: return DRAVINO_IO;
    case K::Corrupt:
    case K::CorruptWal:
    case K::StorePoisoned: return DRAVINO_DAMAGED;
    case K::TooLarge:
    case K::DuplicateKey:
    case K::RangeNotEmpty: return DRAVINO_INVALID_INPUT;
    case K::ReadOnly: return DRAVINO_REFUSED;
    case K::WriterLocked:
    case K::OutOfBudget:
    case K::ResourceLimit: return DRAVINO_BUSY;
    case K::UnsupportedFormat: return DRAVINO_UNSUPPORTED;
  }
  return DRAVINO_INTERNAL;
}

ErrorCode error_code_of(const engine::store::Error& e) {
  using K = engine::store::Error::Kind;
  switch (e.kind()) {
    case K::InvalidInput:
    case K::NotFound:
    case K::AlreadyExists:
    case K::Constraint: return DRAVINO_INVALID_INPUT;
    case K::ReadOnly: return DRAVINO_REFUSED;
    case K::Failed: return DRAVINO_INTERNAL;
    case K::Corrupt: return DRAVINO_DAMAGED;
    case K::Unsupported: return DRAVINO_UNSUPPORTED;
    case K::Cancelled:
    case K::BudgetExceeded: return DRAVINO_BUSY;
    // A wrapped WriterLocked thus reports DRAVINO_BUSY, just as it does when classified directly.
    case K::Kernel: return error_code_of(e.kernel_error());
  }
  return DRAVINO_INTERNAL;
}

ErrorCode error_code_of(const engine::run::QueryError& e) {
  if (e.kind() == engine::run::QueryError::Kind::Database) return error_code_of(e.error());
  // Every kind other than Database counts as busy or over a limit, including one added later.
  return DRAVINO_BUSY;
}

ErrorCode error_code_of(const lang::LangError& e) {
  // A statement stopped by its time-out, a cancel or its budget is over a
  // limit, as the engine's own error says, not malformed.
  if (e.over_limit()) return DRAVINO_BUSY;
  switch (e.kind()) {
    case lang::LangError::Kind::Refused: return DRAVINO_REFUSED;
    case lang::LangError::Kind::Unsupported: return DRAVINO_UNSUPPORTED;
    default: return DRAVINO_INVALID_INPUT;
  }
}

}  // namespace dravino::capi::api
