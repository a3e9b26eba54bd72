// Rounds of crash testing: fork a child that writes numbered transactions
// into one directory and reports each acknowledged one through a pipe, let
// it run for a random while, SIGKILL it, then check what a reopen finds. The
// rounds share the directory, so each child starts from what the last crash
// left; the last round, if no commit is durable yet, lets one through
// before its random while, so every run ends with at least one.
// DRAVINO_CRASH_ROUNDS sets the number of rounds (default 12).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

namespace dravino::testing {

// A well-mixed 64-bit function of x (splitmix64's finaliser), so that the
// child and the checker derive the same transaction from its number.
uint64_t mix(uint64_t x);

// Runs in the child and never returns: writes until it is killed, writing
// the number of each acknowledged transaction (a u64) to `report_fd`, and
// once 0 before the first; exits with a nonzero code on a failure.
using CrashWriter = std::function<void(const std::filesystem::path& dir, uint64_t seed, int report_fd)>;
// Runs in the parent after the kill: `acknowledged` is the last transaction
// reported; sets `found` to the last one the directory holds.
using CrashCheck = std::function<void(const std::filesystem::path& dir, uint64_t acknowledged, uint64_t& found)>;

void run_crash_rounds(const CrashWriter& writer, const CrashCheck& check);

}  // namespace dravino::testing
