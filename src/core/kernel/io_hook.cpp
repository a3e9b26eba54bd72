/*
 * Holds the process-wide hook pointer and swaps it atomically, handing back the one replaced.
 */
#include "core/kernel/io_hook.h"

namespace dravino::kernel {

namespace detail {

std::atomic<IoHook*> io_hook{nullptr};

}  // namespace detail

IoHook* set_io_hook(IoHook* hook) { return detail::io_hook.exchange(hook, std::memory_order_acq_rel); }

}  // namespace dravino::kernel
