/*
 * Keeps the shared hook pointer, swapped in one atomic exchange so racing installers miss no
 * replaced hook.
 */
#include "core/kernel/alloc_hook.h"

namespace dravino::kernel {

namespace detail {

std::atomic<AllocHook*> alloc_hook{nullptr};

}  // namespace detail

AllocHook* set_alloc_hook(AllocHook* hook) { return detail::alloc_hook.exchange(hook, std::memory_order_acq_rel); }

}  // namespace dravino::kernel
