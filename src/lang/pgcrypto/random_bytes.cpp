#include "lang/pgcrypto/random_bytes.h"

#include <sys/random.h>

#include <cerrno>

#include "core/engine/store/error.h"
#include "core/kernel/kernel_error.h"

namespace dravino::lang::pgcrypto {

LangResult<std::string> random_bytes(size_t count) {
  std::string out(count, '\0');
  size_t filled = 0;
  while (filled < count) {
    const ssize_t got = getrandom(out.data() + filled, count - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(
          LangError::from_engine(engine::store::Error::from_kernel(kernel::KernelError::os(errno))));
    }
    filled += static_cast<size_t>(got);
  }
  return out;
}

}  // namespace dravino::lang::pgcrypto
