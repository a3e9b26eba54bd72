// The frame every exported call shares: the per-thread last error, the
// handle and argument checks in parameter order, and the calls that always
// refuse.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "support/capi.h"
#include "support/temp_dir.h"

namespace dravino::testing {
namespace {

// The main thread's error is set once by the count below and must survive reads, frees, another
// thread's failure and a close, until a call that succeeds clears it.
TEST(Frame, TheLastErrorBelongsToTheThreadAndLastsUntilItsNextCall) {
  TempDir dir;
  Handle db = open_handle((dir / "db").string());
  ASSERT_TRUE(db);
  EXPECT_EQ(dravino_count_rows(db.get(), "missing"), -1);
  // Reading the error does not consume it: the second read returns the same text in a separate
  // allocation, and the caller frees each.
  char* first = dravino_last_error();
  char* second = dravino_last_error();
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first, second) << "each read is a copy of its own";
  EXPECT_STREQ(first, second);
  EXPECT_STREQ(first, "collection `missing` is not in the catalog");
  dravino_string_free(first);
  dravino_string_free(second);
  // Freeing NULL is allowed and does nothing, so callers need no check of their own.
  dravino_string_free(nullptr);

  std::thread other([&] {
    // A new thread starts with no error, although the main thread has one pending.
    EXPECT_EQ(dravino_last_error_code(), DRAVINO_OK);
    // This fails with the refused code, which differs from the main thread's invalid input, so an
    // error shared between threads would show after the join.
    EXPECT_EQ(dravino_compact(nullptr), -1);
  });
  other.join();
  EXPECT_EQ(dravino_last_error_code(), DRAVINO_INVALID_INPUT) << "another thread's failure leaves ours";
  dravino_close(nullptr);
  EXPECT_EQ(last_error(), "collection `missing` is not in the catalog") << "a release call leaves it too";

  EXPECT_EQ(take(dravino_collections(db.get())), "[]");
  EXPECT_EQ(dravino_last_error_code(), DRAVINO_OK);
  // After a success there is no message at all: the result is NULL, not an empty string.
  EXPECT_EQ(dravino_last_error(), nullptr);
}

// Each call with a NULL handle, then with its first text argument NULL.
TEST(Frame, HandleAndArgumentsAreCheckedInParameterOrder) {
  TempDir dir;
  Handle db = open_handle((dir / "db").string());
  ASSERT_TRUE(db);
  dravino_db* live = db.get();
  ASSERT_EQ(dravino_create_collection(live, "c", "[]"), 1);
  // The byte 0xFF occurs nowhere in valid UTF-8. The closing 0 keeps the array a proper C string.
  const char bad_utf8[] = {'\xff', 'a', 0};
  // Several cases pass more than one bad argument, and the message must name the first in
  // parameter order: put with all four NULL reports `db`, and put with a malformed key and a NULL
  // document reports `key`.
  struct Case {
    const char* what;
    std::function<bool()> call;  // true when the call failed
    const char* message;
  } cases[] = {
      {"put", [] { return dravino_put(nullptr, nullptr, nullptr, nullptr) == -1; }, "`db` is NULL"},
      {"put_many", [] { return dravino_put_many(nullptr, "c", "[]") == -1; }, "`db` is NULL"},
      {"get", [] { return dravino_get(nullptr, "c", "k") == nullptr; }, "`db` is NULL"},
      {"exists", [] { return dravino_exists(nullptr, "c", "k") == -1; }, "`db` is NULL"},
      {"delete", [] { return dravino_delete(nullptr, "c", "k") == -1; }, "`db` is NULL"},
      {"create", [] { return dravino_create_collection(nullptr, "c", "[]") == -1; }, "`db` is NULL"},
      {"drop", [] { return dravino_drop_collection(nullptr, "c") == -1; }, "`db` is NULL"},
      {"collections", [] { return dravino_collections(nullptr) == nullptr; }, "`db` is NULL"},
      {"count", [] { return dravino_count_rows(nullptr, "c") == -1; }, "`db` is NULL"},
      {"scan count", [] { return dravino_scan_count_rows(nullptr, "c") == -1; }, "`db` is NULL"},
      {"describe", [] { return dravino_describe(nullptr, "c") == nullptr; }, "`db` is NULL"},
      {"checkpoint", [] { return dravino_checkpoint(nullptr) == -1; }, "`db` is NULL"},
      {"storage", [] { return dravino_storage(nullptr) == nullptr; }, "`db` is NULL"},
      {"put collection", [&] { return dravino_put(live, nullptr, nullptr, "{}") == -1; },
       "`collection` is NULL; it is required"},
      {"put key", [&] { return dravino_put(live, "c", bad_utf8, nullptr) == -1; }, "`key` is not valid UTF-8"},
      {"put document", [&] { return dravino_put(live, "c", "k", nullptr) == -1; }, "`document` is NULL; it is required"},
      {"create name", [&] { return dravino_create_collection(live, nullptr, nullptr) == -1; },
       "`name` is NULL; it is required"},
      {"create fields", [&] { return dravino_create_collection(live, "d", bad_utf8) == -1; },
       "`fields` is not valid UTF-8"},
      {"drop name", [&] { return dravino_drop_collection(live, nullptr) == -1; }, "`name` is NULL; it is required"},
      {"describe collection", [&] { return dravino_describe(live, nullptr) == nullptr; },
       "`collection` is NULL; it is required"},
      {"open path", [] { return dravino_open(nullptr) == nullptr; }, "`path` is NULL; it is required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(c.call());
    // The code is the same for all cases, so the message alone tells which argument was at fault.
    EXPECT_EQ(dravino_last_error_code(), DRAVINO_INVALID_INPUT);
    EXPECT_EQ(last_error(), c.message);
  }
  // The list would show "d" if the create call with malformed fields had made the collection
  // before checking them.
  EXPECT_EQ(take(dravino_collections(live)), R"(["c"])") << "no failed call created anything";

  // The reader's own fault text, then where it found the fault.
  EXPECT_EQ(dravino_put_many(live, "c", "[1,\n 2 3]"), -1);
  EXPECT_EQ(dravino_last_error_code(), DRAVINO_INVALID_INPUT);
  const std::string message = last_error();
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // parser's own wording in the middle is left open.
  EXPECT_EQ(message.rfind("`rows` is not JSON: ", 0), 0u) << message;
  // On the second line the characters are a space, 2, a space and 3, so column 4 is the 3, found
  // where a comma or a closing bracket was due.
  EXPECT_TRUE(message.ends_with(" at line 2 column 4")) << message;
}

TEST(Frame, CallsWithoutAFunctionRefuseWhateverTheyAreGiven) {
  TempDir dir;
  Handle db = open_handle((dir / "db").string());
  ASSERT_TRUE(db);
  // NULL and a live handle give the same refusal, so these calls do not check the handle first as
  // the others do.
  for (dravino_db* handle : {static_cast<dravino_db*>(nullptr), db.get()}) {
    EXPECT_EQ(dravino_compact(handle), -1);
    EXPECT_EQ(dravino_last_error_code(), DRAVINO_REFUSED);
    EXPECT_EQ(last_error().rfind("dravino_compact refused: dravino has no payload-rewriting compaction;", 0), 0u);
    EXPECT_EQ(dravino_trim_memory(handle), -1);
    EXPECT_EQ(dravino_last_error_code(), DRAVINO_REFUSED);
    EXPECT_EQ(last_error().rfind("dravino_trim_memory refused: ", 0), 0u);
    // This call returns text, so it signals refusal with NULL where the two before it return -1.
    EXPECT_EQ(dravino_show(handle, "tables"), nullptr);
    EXPECT_EQ(dravino_last_error_code(), DRAVINO_REFUSED);
    EXPECT_EQ(last_error().rfind("dravino_show refused: ", 0), 0u);
  }
  // With no handle to return, a refused open gives NULL, and the reason is read from the thread's
  // last error.
  EXPECT_EQ(dravino_open_memory(), nullptr);
  EXPECT_EQ(dravino_last_error_code(), DRAVINO_REFUSED);
  EXPECT_EQ(last_error(),
            "dravino_open_memory refused: dravino is disk-first and has no in-memory store "
            "(docs/dist/OPS_CONTRACT.md Law 1); dravino_open takes a directory");
}

}  // namespace
}  // namespace dravino::testing
