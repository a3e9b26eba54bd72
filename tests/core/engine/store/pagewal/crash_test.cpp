// Crash safety: a forked child commits numbered transactions (random sizes,
// some large enough to spill pages into the log before their commit, some
// checkpoints) and reports each acknowledged commit through a pipe; the parent
// kills it with SIGKILL at a random moment, reopens the directory and checks
// that every acknowledged transaction is there whole and nothing of a later
// one is visible. The rounds share one directory, so each child also starts
// from the state the previous crash left.
//
// DRAVINO_CRASH_ROUNDS sets the number of rounds (default 12).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/engine/store/pagewal/store_open.h"
#include "support/temp_dir.h"

namespace dravino::engine::store::pagewal {
namespace {

std::span<const uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

uint64_t mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// What transaction n writes, the same in the child and in the parent.
bool is_large(uint64_t n) { return mix(n) % 9 == 0; }
uint64_t records_of(uint64_t n) { return is_large(n) ? 60 + mix(n) % 60 : 1 + mix(n) % 30; }
std::string key_of(uint64_t n, uint64_t i) { return fmt::format("t{:08}-{:04}", n, i); }
std::string value_of(uint64_t n, uint64_t i) {
  size_t length = is_large(n) ? 600 + mix(n * 1000 + i) % 900 : 1 + mix(n * 1000 + i) % 200;
  std::string v = fmt::format("{}:{}:", n, i);
  v.resize(std::max(length, v.size()), static_cast<char>('a' + (n + i) % 26));
  return v;
}
constexpr uint64_t kDeleteLag = 3;  // transaction n deletes the odd keys of n - 3
constexpr uint64_t kHotKeys = 7;    // and sets "hot{n % 7}" to n

std::optional<uint64_t> read_number(PageWalStore& store, const std::string& key) {
  auto v = store.get(bytes(key));
  if (!v || !*v) return std::nullopt;
  return std::stoull(std::string((*v)->begin(), (*v)->end()));
}

kernel::KResult<void> write_transaction(PageWalStore& store, uint64_t n) {
  for (uint64_t i = 0; i < records_of(n); ++i) {
    if (auto r = store.put(bytes(key_of(n, i)), bytes(value_of(n, i))); !r) return r;
  }
  if (n > kDeleteLag) {
    uint64_t old = n - kDeleteLag;
    for (uint64_t i = 1; i < records_of(old); i += 2) {
      auto removed = store.remove(bytes(key_of(old, i)));
      if (!removed) return std::unexpected(removed.error());
    }
  }
  if (auto r = store.put(bytes(fmt::format("hot{}", n % kHotKeys)), bytes(std::to_string(n))); !r) return r;
  if (auto r = store.put(bytes(std::string("last")), bytes(std::to_string(n))); !r) return r;
  return store.commit();
}

// The child: commits until it is killed. Exit codes name a failure.
[[noreturn]] void run_writer(const std::filesystem::path& dir, uint64_t seed, int report_fd) {
  std::mt19937_64 rng(seed);
  SyncMode sync = rng() % 3 == 0 ? SyncMode::Normal : SyncMode::Off;
  auto opened = open_writer_store(dir, StoreConfig{MIN_BUDGET_BYTES, IoMode::Buffered, sync});
  if (!opened) ::_exit(3);
  PageWalStore& store = **opened;
  uint64_t n = read_number(store, "last").value_or(0);
  // Tells the parent that the open is done and commits begin.
  uint64_t started = 0;
  if (::write(report_fd, &started, sizeof started) != sizeof started) ::_exit(5);
  while (true) {
    ++n;
    if (!write_transaction(store, n)) ::_exit(4);
    if (::write(report_fd, &n, sizeof n) != sizeof n) ::_exit(5);
    if (rng() % 12 == 0 && !store.checkpoint()) ::_exit(6);
  }
}

// Checks the state after a crash; `acknowledged` is the last commit reported
// or seen before. Sets `last` to the last transaction found.
void check_state(const std::filesystem::path& dir, uint64_t acknowledged, uint64_t& last) {
  auto opened = open_writer_store(dir, StoreConfig{});
  ASSERT_TRUE(opened) << opened.error().display();
  PageWalStore& store = **opened;
  last = read_number(store, "last").value_or(0);
  ASSERT_GE(last, acknowledged) << "an acknowledged commit is missing";
  ASSERT_LE(last, acknowledged + 1) << "only the commit in flight may have become durable";
  for (uint64_t n = 1; n <= last; ++n) {
    for (uint64_t i = 0; i < records_of(n); ++i) {
      bool deleted = i % 2 == 1 && n + kDeleteLag <= last;
      auto v = store.get(bytes(key_of(n, i)));
      ASSERT_TRUE(v) << v.error().display();
      if (deleted) {
        ASSERT_FALSE(*v) << key_of(n, i) << " was deleted by transaction " << n + kDeleteLag;
      } else {
        ASSERT_TRUE(*v) << key_of(n, i) << " of transaction " << n << " is missing";
        ASSERT_EQ(std::string((*v)->begin(), (*v)->end()), value_of(n, i));
      }
    }
  }
  for (uint64_t h = 0; h < kHotKeys && last > 0; ++h) {
    std::optional<uint64_t> expected;
    for (uint64_t n = last; n >= 1 && !expected; --n) {
      if (n % kHotKeys == h) expected = n;
    }
    ASSERT_EQ(read_number(store, fmt::format("hot{}", h)), expected);
  }
  auto cursor = store.seek(bytes(fmt::format("t{:08}", last + 1)));
  ASSERT_TRUE(cursor);
  auto next = cursor->next();
  ASSERT_TRUE(next);
  ASSERT_FALSE(*next) << "a key of an unacknowledged transaction is visible";
}

TEST(CrashSafety, EveryAcknowledgedCommitSurvivesSigkill) {
  int rounds = 12;
  if (const char* env = std::getenv("DRAVINO_CRASH_ROUNDS")) rounds = std::max(1, std::atoi(env));
  std::random_device device;
  uint64_t base_seed = (uint64_t{device()} << 32) | device();
  testing::TempDir tmp;
  uint64_t acknowledged = 0;
  for (int round = 0; round < rounds; ++round) {
    uint64_t seed = mix(base_seed + round);
    SCOPED_TRACE(fmt::format("round {} seed {}", round, seed));
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      run_writer(tmp.path(), seed, fds[1]);
    }
    ::close(fds[1]);
    uint64_t n;
    bool started = ::read(fds[0], &n, sizeof n) == sizeof n;
    if (started) std::this_thread::sleep_for(std::chrono::microseconds(seed % 120000));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(started && WIFSIGNALED(status))
        << "the writer stopped by itself with code " << WEXITSTATUS(status);
    while (::read(fds[0], &n, sizeof n) == sizeof n) acknowledged = n;
    ::close(fds[0]);
    // What the reopen found is durable now: the next round builds on it.
    uint64_t found = 0;
    check_state(tmp.path(), acknowledged, found);
    acknowledged = found;
    if (::testing::Test::HasFatalFailure()) return;
  }
  EXPECT_GT(acknowledged, 0u);
}

}  // namespace
}  // namespace dravino::engine::store::pagewal
