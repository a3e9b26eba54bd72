// The frame's catch of internal failures: a broken contract inside an export
// becomes the panic error with code 8, memory that runs out the out-of-memory
// error with code 6, and the write guard or read path it unwinds through
// rolls the write back and frees the handle for the next call.
#include "capi/ffi/frame.h"

#include <gtest/gtest.h>

#include "capi/api/collections.h"
#include "capi/api/documents.h"
#include "capi/api/writer_guard.h"
#include "core/kernel/fault.h"
#include "support/temp_dir.h"

namespace dravino::capi::ffi {
namespace {

using api::FfiError;
using api::FfiResult;

TEST(Frame, APanicIsReportedAndItsGuardRollsBack) {
  testing::TempDir dir;
  auto db = api::Db::open((dir / "db").string(), {});
  ASSERT_TRUE(db);
  ASSERT_TRUE(api::create_collection(**db, "c", {}));

  const int32_t answer = framed<int32_t>(-1, [&]() -> FfiResult<int32_t> {
    api::WriterGuard guard(**db);
    auto collection = api::resolve_collection_arg(guard.database(), "c");
    EXPECT_TRUE(collection);
    EXPECT_TRUE(guard.database().put(*collection, "k", JsonValue::object()));
    kernel::check(false, "a broken contract");
    return 0;
  });
  EXPECT_EQ(answer, -1);
  EXPECT_EQ(last_error().message(), "a panic was caught at the C boundary");
  EXPECT_EQ(last_error().code, 8);

  auto document = api::get_document(**db, "c", "k");
  ASSERT_TRUE(document) << "the store mutex is free again";
  EXPECT_FALSE(*document) << "the put was rolled back";
  EXPECT_TRUE(api::put_document(**db, "c", "k", JsonValue::object()));
  EXPECT_EQ(*api::count_rows(**db, "c"), 1u);

  const int32_t read = framed<int32_t>(-1, [&]() -> FfiResult<int32_t> {
    auto path = (*db)->read();
    throw std::bad_alloc();
  });
  EXPECT_EQ(read, -1);
  EXPECT_EQ(last_error().message(),
            "out of memory: the system refused an allocation this call needed, and the call failed");
  EXPECT_EQ(last_error().code, 6);
  EXPECT_EQ(*api::count_rows(**db, "c"), 1u) << "a read path left by a failure is free";
}

}  // namespace
}  // namespace dravino::capi::ffi
