/*
 * Fills a span from getrandom in a loop, because one call may deliver fewer bytes than asked; an
 * empty span succeeds without a call.
 */
#include "core/kernel/random_source.h"

#include <sys/random.h>

#include "core/kernel/sys_call.h"

namespace dravino::kernel {

KResult<void> fill_random(std::span<uint8_t> out) {
  size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t got = retry_interrupted([&] { return getrandom(out.data() + filled, out.size() - filled, 0); });
    if (got < 0) return os_failure();
    filled += static_cast<size_t>(got);
  }
  return {};
}

}  // namespace dravino::kernel
