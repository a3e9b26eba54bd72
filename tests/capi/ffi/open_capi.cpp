// Opening and closing through the public header: the directory and its
// files, the one-writer rule across handles and processes, the settings of
// dravino_open_with_config and the directories an open refuses.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "support/capi.h"
#include "support/temp_dir.h"

namespace dravino::testing {
namespace {

namespace fs = std::filesystem;

// The directory's files with their sizes, by name.
std::vector<std::pair<std::string, uintmax_t>> listing(const fs::path& directory) {
  // The iterator yields entries in no fixed order, so the pairs are sorted before they are
  // returned; otherwise two listings of an unchanged directory could compare unequal. Names and
  // sizes are compared, so a rewrite of the same length goes unnoticed here.
  std::vector<std::pair<std::string, uintmax_t>> files;
  for (const auto& entry : fs::directory_iterator(directory)) files.emplace_back(entry.path().filename(), entry.file_size());
  std::ranges::sort(files);
  return files;
}

// The stream is a temporary: it truncates or creates the file and is closed at the end of the
// statement, so the bytes are in place for the next open or listing.
void write_file(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

TEST(Open, CreatesMissingParentsAndFindsTheSameDatabaseAgain) {
  TempDir dir;
  // Neither `a` nor `a/b` exists yet, so the open has to create two parents besides the database
  // directory itself.
  const auto path = dir / "a" / "b" / "db";
  Handle db = open_handle(path.string());
  ASSERT_TRUE(db) << last_error();
  for (const char* file : {"data", "wal", "writer.lock", "readers.lock"}) EXPECT_TRUE(fs::exists(path / file)) << file;
  ASSERT_EQ(dravino_create_collection(db.get(), "c", "[]"), 1);
  ASSERT_EQ(dravino_put(db.get(), "c", "k", R"({"n":1})"), 0);
  // The handle must be closed first: a second open of a directory still held is refused with
  // DRAVINO_BUSY.
  db.reset();
  db = open_handle(path.string());
  ASSERT_TRUE(db) << last_error();
  EXPECT_EQ(take(dravino_get(db.get(), "c", "k")), R"({"_key":"k","n":1})");
}

TEST(Open, OneHandlePerDirectoryAcrossProcesses) {
  TempDir dir;
  const std::string path = (dir / "db").string();
  Handle first = open_handle(path);
  ASSERT_TRUE(first) << last_error();
  EXPECT_EQ(dravino_open(path.c_str()), nullptr);
  EXPECT_EQ(dravino_last_error_code(), DRAVINO_BUSY);
  EXPECT_EQ(last_error(), "Kernel(WriterLocked)");

  // The child reports through its exit status: 0 when the open returned NULL with DRAVINO_BUSY, 1
  // otherwise. It leaves by _exit, so neither its copy of `first` is destroyed nor the test
  // runner's exit handlers run a second time.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dravino_db* db = dravino_open(path.c_str());
    ::_exit(db == nullptr && dravino_last_error_code() == DRAVINO_BUSY ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the forked process is refused too";

  first.reset();
  EXPECT_TRUE(open_handle(path)) << "closing releases the directory";
}

TEST(Open, SettingsAreReadInNameOrderAndCheckedByTheOpen) {
  TempDir dir;
  // The row with `sync`, `zz` and `io` shows the name order: `zz` is unknown and stands before
  // `io` in the text, yet the error names `io`. Malformed settings give DRAVINO_INVALID_INPUT,
  // while well-formed ones the store cannot honour give DRAVINO_UNSUPPORTED: 65535 is one byte
  // under the smallest budget. 1e6 is refused although its value is whole.
  struct Case {
    const char* config;
    int32_t code;
    const char* message;
  } cases[] = {
      {R"({"budget_bytes":65536,"sync":"full","io":"buffered"})", DRAVINO_OK, nullptr},
      {R"({"sync":"off"})", DRAVINO_OK, nullptr},
      {nullptr, DRAVINO_OK, nullptr},
      {R"({"budget_bytes":65535})", DRAVINO_UNSUPPORTED, "Unsupported(\"cache budget below 65536 bytes\")"},
      {R"({"io":"direct"})", DRAVINO_UNSUPPORTED, "Unsupported(\"page-WAL collections support IoMode::Buffered only\")"},
      {R"({"budget_bytes":1.5})", DRAVINO_INVALID_INPUT, "`config.budget_bytes` must be a whole number of bytes"},
      {R"({"budget_bytes":-1})", DRAVINO_INVALID_INPUT, "`config.budget_bytes` must be a whole number of bytes"},
      {R"({"budget_bytes":1e6})", DRAVINO_INVALID_INPUT, "`config.budget_bytes` must be a whole number of bytes"},
      {R"({"io":"Buffered"})", DRAVINO_INVALID_INPUT, "`config.io` must be \"buffered\" or \"direct\""},
      {R"({"sync":"always"})", DRAVINO_INVALID_INPUT, "`config.sync` must be \"full\", \"normal\" or \"off\""},
      {R"({"sync":"full","zz":1,"io":"x"})", DRAVINO_INVALID_INPUT, "`config.io` must be \"buffered\" or \"direct\""},
      {R"({"Sync":"full"})", DRAVINO_INVALID_INPUT,
       "`config.Sync` is not a store setting; the three are budget_bytes, io and sync"},
      {"null", DRAVINO_INVALID_INPUT, "`config` must be a JSON object"},
      {"[]", DRAVINO_INVALID_INPUT, "`config` must be a JSON object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config ? c.config : "NULL");
    // The cases share one directory: the first creates the database and the later ones meet an
    // existing one. `db` is closed at the end of each iteration, without which the next open would
    // be refused as busy.
    const auto path = dir / "db";
    Handle db(dravino_open_with_config(path.c_str(), c.config));
    EXPECT_EQ(dravino_last_error_code(), c.code);
    EXPECT_EQ(db != nullptr, c.code == DRAVINO_OK);
    if (c.message != nullptr) {
      EXPECT_EQ(last_error(), c.message);
    }
  }
}

TEST(Open, DirectoriesThatAreNoDatabaseAreLeftAsTheyAre) {
  TempDir dir;
  // A database whose lock file or log was removed, a log without its data
  // file, and a path under a regular file.
  const auto made = dir / "made";
  {
    // The handle lives in this block so that the database is closed before its files are copied
    // below.
    Handle db = open_handle(made.string());
    ASSERT_TRUE(db);
    ASSERT_EQ(dravino_checkpoint(db.get()), 1) << "the data file holds more than a creation's pages";
  }
  // A null `message` means that the code alone is checked.
  struct Case {
    const char* name;
    const char* removed;
    int32_t code;
    const char* message;
  } cases[] = {
      {"no-writer-lock", "writer.lock", DRAVINO_UNSUPPORTED,
       "Unsupported(\"not a V2 page-WAL typed-collection database (no writer.lock)\")"},
      {"no-wal", "wal", DRAVINO_IO, nullptr},
      {"no-data", "data", DRAVINO_IO, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / c.name;
    // Copying a directory without options takes the files directly inside it, which is enough for
    // this flat layout. Each case damages its own copy, and `made` stays whole for the next.
    fs::copy(made, path);
    // A checkpoint can leave the log empty, so the missing data file is paired with a log given
    // 4096 bytes of filler.
    if (std::string(c.removed) == "data") {
      write_file(path / "wal", std::string(4096, 'w'));  // a log with frames
    }
    fs::remove(path / c.removed);
    // Taken after the removal and before the open, so a file that the refused open creates,
    // deletes or resizes shows up as a difference.
    const auto before = listing(path);
    EXPECT_EQ(dravino_open(path.c_str()), nullptr);
    EXPECT_EQ(dravino_last_error_code(), c.code) << last_error();
    if (c.message != nullptr) {
      EXPECT_EQ(last_error(), c.message);
    }
    EXPECT_EQ(listing(path), before);
  }

  write_file(dir / "file", "x");
  // Both paths fail with ENOTDIR (20) but at different steps. Here the parent `file` exists and
  // the error comes wrapped from the kernel layer; one level deeper the parent `file/sub` has to
  // be created first, and that failure carries the plain text.
  EXPECT_EQ(dravino_open((dir / "file" / "db").c_str()), nullptr);
  EXPECT_EQ(dravino_last_error_code(), DRAVINO_IO);
  EXPECT_EQ(last_error(), "Kernel(Io(Os { code: 20, message: \"Not a directory\" }))");
  EXPECT_EQ(dravino_open((dir / "file" / "sub" / "db").c_str()), nullptr);
  EXPECT_EQ(dravino_last_error_code(), DRAVINO_IO);
  EXPECT_EQ(last_error(), "Not a directory (os error 20)") << "the parents' creation failed";

  fs::create_directory(dir / "empty");
  EXPECT_TRUE(open_handle((dir / "empty").string())) << "an empty directory becomes a database";
}

// The directory's files with their contents, by name.
std::map<std::string, std::string> contents(const fs::path& directory) {
  // Whole contents are kept, unlike in `listing`, so a rewrite of the same length is noticed too.
  // The map orders by name, which makes two results comparable whatever order the iterator used.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(directory)) {
    std::ifstream in(entry.path(), std::ios::binary);
    files[entry.path().filename()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

// Only what this library's own creation leaves behind is taken for a creation
// cut short: it takes "writer.lock" before it writes "data" and "wal". Any
// other file named like a database's is refused and left byte for byte, and
// a refused open creates no file either.
TEST(Open, FilesNotLeftByOurCreationAreNeverOverwritten) {
  TempDir dir;
  std::string fresh_data;  // the data file of a database that committed only its creation
  {
    // The handle is a temporary, closed at the end of this statement, so the data file is read
    // after the database has shut.
    ASSERT_TRUE(open_handle((dir / "made").string()));
    fresh_data = contents(dir / "made").at("data");
    ASSERT_EQ(fresh_data.size(), 8192u);
  }
  // As long as the fresh data file, so the size alone cannot tell the two apart.
  const std::string foreign(8192, '\xA5');
  // Without `writer.lock`, a data file is refused as unsupported even when its bytes are a real
  // creation's. With the lock file present the contents decide: DRAVINO_IO when there is no log,
  // DRAVINO_DAMAGED when an empty log lies beside foreign data.
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    int32_t code;
  } cases[] = {
      {"foreign data alone", {{"data", foreign}}, DRAVINO_UNSUPPORTED},
      {"empty data alone", {{"data", ""}}, DRAVINO_UNSUPPORTED},
      {"our fresh data alone", {{"data", fresh_data}}, DRAVINO_UNSUPPORTED},
      {"foreign data and an empty log", {{"data", foreign}, {"wal", ""}}, DRAVINO_UNSUPPORTED},
      {"an empty log alone", {{"wal", ""}}, DRAVINO_IO},
      {"foreign data beside the lock file", {{"writer.lock", ""}, {"data", foreign}}, DRAVINO_IO},
      {"a short foreign data file beside the lock file", {{"writer.lock", ""}, {"data", foreign.substr(0, 100)}},
       DRAVINO_IO},
      {"foreign data, lock file and empty log", {{"writer.lock", ""}, {"data", foreign}, {"wal", ""}},
       DRAVINO_DAMAGED},
      {"fresh data of ours with a foreign byte", {{"writer.lock", ""}, {"data", fresh_data.substr(0, 4096) + "x"}},
       DRAVINO_IO},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / c.name;
    fs::create_directory(path);
    for (const auto& [name, bytes] : c.files) write_file(path / name, bytes);
    EXPECT_EQ(dravino_open(path.c_str()), nullptr);
    EXPECT_EQ(dravino_last_error_code(), c.code) << last_error();
    // Compared with the files the case put there, so a lock file or reader table added by the
    // refused open fails the test as surely as a changed byte.
    EXPECT_EQ(contents(path), c.files);
  }

  // Refused after the locks are taken: the reader table is not created.
  const auto made = dir / "made";
  fs::remove(made / "readers.lock");
  {
    Handle first = open_handle(made.string());
    ASSERT_TRUE(first) << last_error();
    // Removed while `first` still holds the directory, so that if the second open created the
    // table before being refused, it would appear in `contents`. Removing a file that is absent is
    // no error.
    fs::remove(made / "readers.lock");
    const auto before = contents(made);
    EXPECT_EQ(dravino_open(made.c_str()), nullptr);
    EXPECT_EQ(dravino_last_error_code(), DRAVINO_BUSY);
    EXPECT_EQ(contents(made), before);
  }
  fs::remove(made / "readers.lock");
  // One byte short of the 8192 of a fresh file, so the length is no longer a multiple of 4096.
  // `first` was closed with its block; otherwise this open would report DRAVINO_BUSY before the
  // damage.
  fs::resize_file(made / "data", 8191);
  const auto before = contents(made);
  EXPECT_EQ(dravino_open(made.c_str()), nullptr);
  EXPECT_EQ(dravino_last_error_code(), DRAVINO_DAMAGED) << last_error();
  EXPECT_EQ(contents(made), before);
}

}  // namespace
}  // namespace dravino::testing
