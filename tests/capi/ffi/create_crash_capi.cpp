// A creation that fails or is killed part-way leaves a directory that the
// next open creates afresh or opens whole: every step that writes is made to
// fail by a file-size limit (the write fails with EFBIG), the states before
// the first write are laid down by hand, and a creating process is killed
// at random moments.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "support/capi.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace dravino::testing {
namespace {

namespace fs = std::filesystem;

// The directory opens, holds nothing or the one collection "c", takes a
// document and still has it after a reopen.
void expect_usable(const fs::path& path) {
  Handle db = open_handle(path.string());
  ASSERT_TRUE(db) << path << ": " << last_error();
  const auto names = take(dravino_collections(db.get()));
  EXPECT_TRUE(names == "[]" || names == R"(["c"])") << *names;
  ASSERT_GE(dravino_create_collection(db.get(), "c", "[]"), 0) << last_error();
  ASSERT_EQ(dravino_put(db.get(), "c", "k", "{}"), 0) << last_error();
  db.reset();
  db = open_handle(path.string());
  ASSERT_TRUE(db) << last_error();
  EXPECT_EQ(dravino_exists(db.get(), "c", "k"), 1);
}

uint64_t file_size_or_zero(const fs::path& path) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

TEST(CreateCrash, EveryFailedWriteOfACreationIsRedone) {
  TempDir dir;
  ASSERT_TRUE(open_handle((dir / "whole").string()));
  const uint64_t created = file_size_or_zero(dir / "whole" / "wal");
  ASSERT_GT(created, 8192u);
  // Inside the metadata pages of "data", between them, inside the first
  // commit's frames and one byte short of it.
  for (uint64_t limit : {uint64_t{0}, uint64_t{100}, uint64_t{4096}, uint64_t{8192}, uint64_t{8192 + 100},
                         created / 2, created - 1}) {
    SCOPED_TRACE(limit);
    const auto path = dir / ("limit-" + std::to_string(limit));
    {
      FileSizeLimit capped(limit);
      EXPECT_EQ(dravino_open(path.c_str()), nullptr);
    }
    EXPECT_EQ(dravino_last_error_code(), DRAVINO_IO) << last_error();
    expect_usable(path);
  }
}

TEST(CreateCrash, WhatACreationLeavesBeforeItsFirstWriteIsRedone) {
  TempDir dir;
  const std::vector<std::vector<const char*>> leftovers = {
      {},
      {"readers.lock"},
      {"readers.lock", "writer.lock"},
      {"readers.lock", "writer.lock", "data"},
      {"readers.lock", "writer.lock", "data", "wal"},
  };
  for (size_t i = 0; i < leftovers.size(); ++i) {
    const auto path = dir / ("case-" + std::to_string(i));
    fs::create_directory(path);
    for (const char* file : leftovers[i]) std::ofstream(path / file);
    expect_usable(path);
  }
}

TEST(CreateCrash, AKilledCreationLeavesADirectoryTheNextOpenAccepts) {
  TempDir dir;
  std::mt19937 random(std::random_device{}());
  for (int round = 0; round < 8; ++round) {
    const auto base = dir / ("round-" + std::to_string(round));
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0;; ++i) {
        const auto path = base / std::to_string(i);
        dravino_db* db = dravino_open(path.c_str());
        if (db == nullptr) ::_exit(1);
        if (dravino_create_collection(db, "c", "[]") != 1) ::_exit(2);
        dravino_close(db);
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(2000, 40000)(random)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the creating process ended on its own: " << WEXITSTATUS(status);
    if (!fs::exists(base)) continue;
    for (const auto& entry : fs::directory_iterator(base)) expect_usable(entry.path());
  }
}

}  // namespace
}  // namespace dravino::testing
