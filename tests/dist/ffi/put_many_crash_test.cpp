// Crash safety of batches through the C interface: a forked child writes
// numbered batches with dravino_put_many (deterministic sizes of 1 to 300
// rows, a checkpoint every few batches) and reports each returned count
// through a pipe; the parent kills it with SIGKILL at a random moment and
// reopens with dravino_open. Every acknowledged batch is there whole, the
// one after it is there whole or not at all, nothing later is there, both
// row counts agree with the batches found, and every page of "data"
// verifies. The rounds share one directory.
//
// DRAVINO_CRASH_ROUNDS sets the number of rounds (default 12).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/kernel/page.h"
#include "dravino.h"
#include "support/capi.h"
#include "support/temp_dir.h"

namespace dravino::testing {
namespace {

uint64_t mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

uint64_t rows_of(uint64_t batch) { return 1 + mix(batch) % 300; }
std::string key_of(uint64_t batch, uint64_t i) { return fmt::format("b{}-{}", batch, i); }

std::string batch_rows(uint64_t batch) {
  std::string rows = "[";
  for (uint64_t i = 0; i < rows_of(batch); ++i) {
    if (i > 0) rows += ',';
    rows += fmt::format(R"({{"key":"{}","doc":{{"batch":{},"i":{},"pad":"{}"}}}})", key_of(batch, i), batch, i,
                        std::string(mix(batch * 1000 + i) % 200, 'p'));
  }
  return rows + "]";
}

// The child: writes batches from `first` on until it is killed; exit codes
// name a failure.
[[noreturn]] void write_batches(const std::string& path, uint64_t first, int report) {
  dravino_db* db = dravino_open(path.c_str());
  if (db == nullptr) ::_exit(2);
  if (dravino_create_collection(db, "c", "[]") < 0) ::_exit(3);
  for (uint64_t batch = first;; ++batch) {
    if (dravino_put_many(db, "c", batch_rows(batch).c_str()) != static_cast<int64_t>(rows_of(batch))) ::_exit(4);
    if (::write(report, &batch, sizeof batch) != sizeof batch) ::_exit(5);
    if (batch % 5 == 0 && dravino_checkpoint(db) < 0) ::_exit(6);
  }
}

// How many rows of the batch are stored.
uint64_t stored_rows(dravino_db* db, uint64_t batch) {
  uint64_t found = 0;
  for (uint64_t i = 0; i < rows_of(batch); ++i) found += dravino_exists(db, "c", key_of(batch, i).c_str()) == 1;
  return found;
}

void expect_pages_verify(const std::filesystem::path& data) {
  std::ifstream file(data, std::ios::binary);
  std::vector<uint8_t> page(kernel::PAGE_SIZE);
  uint32_t page_no = 0;
  while (file.read(reinterpret_cast<char*>(page.data()), page.size())) {
    auto verified = kernel::Page::verify(page, page_no, true);
    EXPECT_TRUE(verified) << "page " << page_no << ": " << verified.error().display();
    ++page_no;
  }
  EXPECT_EQ(file.gcount(), 0) << "the data file holds whole pages";
}

TEST(PutManyCrash, AcknowledgedBatchesSurviveSigkillWhole) {
  int rounds = 12;
  if (const char* env = std::getenv("DRAVINO_CRASH_ROUNDS")) rounds = std::max(1, std::atoi(env));
  std::mt19937_64 random(std::random_device{}());
  TempDir dir;
  const std::string path = (dir / "db").string();
  uint64_t next = 0;  // the first batch not yet durable
  uint64_t total = 0;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(fmt::format("round {} from batch {}", round, next));
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      write_batches(path, next, fds[1]);
    }
    ::close(fds[1]);
    uint64_t batch;
    const bool started = ::read(fds[0], &batch, sizeof batch) == sizeof batch;
    std::optional<uint64_t> acknowledged;
    if (started) {
      acknowledged = batch;
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 150000));
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(started && WIFSIGNALED(status)) << "the writer stopped by itself with code " << WEXITSTATUS(status);
    while (::read(fds[0], &batch, sizeof batch) == sizeof batch) acknowledged = batch;
    ::close(fds[0]);

    Handle db = open_handle(path);
    ASSERT_TRUE(db) << last_error();
    for (uint64_t b = next; b <= *acknowledged; ++b) {
      ASSERT_EQ(stored_rows(db.get(), b), rows_of(b)) << "acknowledged batch " << b;
      total += rows_of(b);
    }
    const uint64_t after = stored_rows(db.get(), *acknowledged + 1);
    ASSERT_TRUE(after == 0 || after == rows_of(*acknowledged + 1)) << after << " rows of the batch after";
    EXPECT_EQ(stored_rows(db.get(), *acknowledged + 2), 0u);
    next = *acknowledged + (after == 0 ? 1 : 2);
    total += after;
    EXPECT_EQ(dravino_count_rows(db.get(), "c"), static_cast<int64_t>(total));
    EXPECT_EQ(dravino_scan_count_rows(db.get(), "c"), static_cast<int64_t>(total));
    expect_pages_verify(dir / "db" / "data");
  }
}

}  // namespace
}  // namespace dravino::testing
