/*
 * Checks the numeric code given to each kind of error, whether it comes from the kernel, the
 * engine, a query or the language layer. Different causes may share a code: a locked writer and a
 * cancelled query both give 6.
 */
#include "capi/api/error_code.h"

#include <gtest/gtest.h>

#include "dravino.h"

namespace dravino::capi::api {
namespace {

using engine::run::QueryError;
using engine::store::Error;
using kernel::KernelError;

TEST(ErrorCode, EngineErrorKeepsItsClassThroughWrappers) {
  Error locked = Error::from_kernel(KernelError::writer_locked());
  EXPECT_EQ(error_code_of(locked), 6);
  // Wrapping the engine error in a query error must not change its code.
  EXPECT_EQ(error_code_of(QueryError::database(locked)), 6);
  EXPECT_EQ(error_code_of(Error::from_kernel(KernelError::store_poisoned())), 2);
  EXPECT_EQ(error_code_of(Error::from_kernel(KernelError::os(5))), 4);
  EXPECT_EQ(error_code_of(Error::from_kernel(KernelError::unsupported_format(3))), DRAVINO_UNSUPPORTED);
  // The bare kernel error and its engine-wrapped form above must agree.
  EXPECT_EQ(error_code_of(KernelError::unsupported_format(3)), DRAVINO_UNSUPPORTED);
  EXPECT_EQ(error_code_of(Error::read_only()), 1);
  EXPECT_EQ(error_code_of(Error::failed()), 8);
  EXPECT_EQ(error_code_of(Error::constraint("23505", "x")), 5);
  EXPECT_EQ(error_code_of(QueryError::cancelled()), 6);
  EXPECT_EQ(error_code_of(lang::LangError::refused("X", "y", lang::Tier::Two)), 1);
  EXPECT_EQ(error_code_of(lang::LangError::unsupported("x")), 3);
  EXPECT_EQ(error_code_of(lang::LangError::syntax("x", 1)), 5);
}

}  // namespace
}  // namespace dravino::capi::api
