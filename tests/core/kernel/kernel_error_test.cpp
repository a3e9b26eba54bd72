/*
 * Pins the exact text of kernel errors in both renderings: the sentence shown to people and the
 * debug form that spells out the variant and its payload. Strings are compared whole, so a change
 * of wording, spacing or punctuation fails here.
 */
#include "core/kernel/kernel_error.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace dravino::kernel {
namespace {

TEST(KernelError, DisplayPlacesPayloads) {
  EXPECT_EQ(KernelError::corrupt(7, "bad magic").display(),
            "page 7 failed verification (bad magic); recover() copies the damage aside and reopens "
            "what is readable");
  EXPECT_EQ(KernelError::unsupported_format(3).display(), "dravino disk format 3; this build reads v2");
  EXPECT_EQ(KernelError::corrupt_wal(0, "WAL transaction checksum").display(),
            "write-ahead log unusable at offset 0 (WAL transaction checksum); recover() preserves the "
            "whole log as wal.corrupt.N and opens the readable prefix");
  EXPECT_EQ(KernelError::out_of_budget().display(), "memory reservation refused: cache budget exhausted");
  EXPECT_EQ(KernelError::resource_limit("page-WAL managed-byte allowance").display(),
            "resource limit: page-WAL managed-byte allowance; reduce the transaction, release old "
            "snapshots, or export to a larger store");
  EXPECT_EQ(KernelError::io(IoError::custom(IoError::Kind::UnexpectedEof, "failed to fill whole buffer"))
                .display(),
            "io error: failed to fill whole buffer");
  // An error built from an errno ends with its number, whereas the custom one above shows its
  // message alone.
  EXPECT_EQ(KernelError::os(ENOENT).display(), "io error: No such file or directory (os error 2)");
}

TEST(KernelError, DebugRendering) {
  // Quotes inside a payload come out escaped, so the quoted field still has a clear end.
  EXPECT_EQ(KernelError::corrupt(7, "bad \"magic\"").debug(),
            "Corrupt { page_no: 7, why: \"bad \\\"magic\\\"\" }");
  // Passing true puts each field on its own line, indented by four spaces and followed by a comma,
  // the last one included.
  EXPECT_EQ(KernelError::corrupt(7, "x").debug(true), "Corrupt {\n    page_no: 7,\n    why: \"x\",\n}");
  EXPECT_EQ(KernelError::store_poisoned().debug(), "StorePoisoned");
  EXPECT_EQ(KernelError::unsupported_format(3).debug(), "UnsupportedFormat { found: 3 }");
  // An unnamed payload is shown in parentheses, named fields in braces, and a variant without
  // payload as its bare name.
  EXPECT_EQ(KernelError::resource_limit("wal").debug(), "ResourceLimit(\"wal\")");
  EXPECT_EQ(KernelError::corrupt_wal(12, "w").debug(), "CorruptWal { offset: 12, why: \"w\" }");
}

}  // namespace
}  // namespace dravino::kernel
