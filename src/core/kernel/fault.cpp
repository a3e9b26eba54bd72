/*
 * Raises InternalFault out of line, with the given text as what().
 */
#include "core/kernel/fault.h"

namespace dravino::kernel {

void fault(const std::string& what) { throw InternalFault(what); }

void fault(const char* what) { throw InternalFault(what); }

}  // namespace dravino::kernel
