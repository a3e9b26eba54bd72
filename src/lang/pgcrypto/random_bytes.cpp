/*
 * Makes a zero-filled string of the requested length, has the kernel's random source overwrite it
 * in place, and passes a failed fill on as an engine error.
 */
#include "lang/pgcrypto/random_bytes.h"

#include "core/engine/store/error.h"
#include "core/kernel/random_source.h"

namespace dravino::lang::pgcrypto {

LangResult<std::string> random_bytes(size_t count) {
  std::string out(count, '\0');
  auto filled = kernel::fill_random({reinterpret_cast<uint8_t*>(out.data()), out.size()});
  if (!filled) return std::unexpected(LangError::from_engine(engine::store::Error::from_kernel(filled.error())));
  return out;
}

}  // namespace dravino::lang::pgcrypto
