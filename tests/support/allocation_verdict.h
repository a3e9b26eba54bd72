// The global allocator of the test programs that make allocations fail
// (allocation_verdict.cpp, linked only into the programs whose file
// mentions operator new): every form of operator new asks the installed
// verdict first and throws std::bad_alloc when it refuses; the memory comes
// from malloc and every form of operator delete gives it back.
#pragma once

namespace dravino::testing {

// True refuses the allocation being asked for.
using AllocationVerdict = bool (*)();

// Installs `verdict`; null lets every allocation through.
void set_allocation_verdict(AllocationVerdict verdict);

// Installs a countdown: the `nth` allocation from now (1: the next one) is
// refused, once; 0 refuses none.
void refuse_allocation(long nth);
// The allocations the countdown still lets through before its refusal; 0
// once it has refused.
long allocations_before_refusal();

}  // namespace dravino::testing
