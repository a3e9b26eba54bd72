// The numeric error classes the C boundary reports for engine and language
// errors (0 none, 1 refused, 2 damaged, 3 unsupported, 4 I/O, 5 invalid
// input, 6 busy or over a limit, 7 missing row, 8 internal failure).
#pragma once

#include <cstdint>

#include "core/engine/run/query_error.h"
#include "core/engine/store/error.h"
#include "core/kernel/kernel_error.h"
#include "lang/lang_error.h"

namespace dravino::capi::api {

using ErrorCode = int32_t;

ErrorCode error_code_of(const kernel::KernelError& e);
ErrorCode error_code_of(const engine::store::Error& e);
ErrorCode error_code_of(const engine::run::QueryError& e);
ErrorCode error_code_of(const lang::LangError& e);

}  // namespace dravino::capi::api
