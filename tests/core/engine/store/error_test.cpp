/*
 * Pins the exact texts of engine errors and identifiers, and how an error changes as it passes
 * from the kernel to the engine and on to a query. Kernel errors enter through Error::from_kernel,
 * and engine errors go on through QueryError::from_engine, which keeps some variants and wraps
 * others. The last test covers check_utf8, whose faults are reported as Corrupt errors with a byte
 * count and an index.
 */
#include "core/engine/store/error.h"

#include <gtest/gtest.h>

#include "core/engine/run/query_error.h"
#include "core/engine/store/record.h"
#include "core/unicode/utf8.h"

namespace dravino::engine::store {
namespace {

using kernel::KernelError;
using store::BudgetResource;

// An unsupported disk format becomes the engine's own Unsupported kind with a full sentence, while
// a poisoned store stays a Kernel error with the kernel's text inside.
TEST(EngineError, FromKernel) {
  Error unsupported = Error::from_kernel(KernelError::unsupported_format(3));
  EXPECT_EQ(unsupported.kind(), Error::Kind::Unsupported);
  EXPECT_EQ(unsupported.display(), "Unsupported(\"dravino disk format 3; this build reads v2\")");

  Error poisoned = Error::from_kernel(KernelError::store_poisoned());
  EXPECT_EQ(poisoned.kind(), Error::Kind::Kernel);
  EXPECT_EQ(poisoned.display(), "Kernel(StorePoisoned)");
}

TEST(EngineError, DisplayForms) {
  struct Case {
    Error error;
    const char* text;
  };
  // Text payloads are quoted and escaped, so a quote or newline in a message cannot break the
  // form, and an empty message still shows its quotes. A kernel Corrupt keeps its Kernel wrapper
  // and page number, unlike the engine's own Corrupt.
  const Case cases[] = {
      {Error::corrupt("say \"hi\"\n"), "Corrupt(\"say \\\"hi\\\"\\n\")"},
      {Error::invalid_input(""), "InvalidInput(\"\")"},
      {Error::budget_exceeded(BudgetResource::Deadline, 5, 7),
       "BudgetExceeded { resource: Deadline, limit: 5, attempted: 7 }"},
      {Error::constraint("23505", "dup"), "Constraint { sqlstate: \"23505\", message: \"dup\" }"},
      {Error::already_exists(), "AlreadyExists"},
      {Error::not_found("no row"), "NotFound(\"no row\")"},
      {Error::from_kernel(KernelError::corrupt(4, "bad magic")),
       "Kernel(Corrupt { page_no: 4, why: \"bad magic\" })"},
      {Error::missing_vector_sidecar(), "Corrupt(\"exact vector locator points to missing sidecar\")"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.text);
}

TEST(EngineError, IdentifierForms) {
  EXPECT_EQ(CollectionId{3}.display(), "CollectionId(3)");
  // The sequence comes first in the initializer but last in the text, so 9 and 3 appear in the
  // opposite order.
  EXPECT_EQ((EntityId{9, CollectionId{3}}).display(), "EntityId { collection: CollectionId(3), sequence: 9 }");
}

TEST(EngineError, QueryErrorKeepsItsVariants) {
  using run::QueryError;
  // Cancellation and an exceeded budget keep their own variants, so a caller can tell them from a
  // database fault by kind.
  EXPECT_EQ(QueryError::from_engine(Error::cancelled()).kind(), QueryError::Kind::Cancelled);
  QueryError budget = QueryError::from_engine(Error::budget_exceeded(BudgetResource::TextTokens, 1, 2));
  EXPECT_EQ(budget.display(), "BudgetExceeded { resource: TextTokens, limit: 1, attempted: 2 }");
  // A kernel error is wrapped once more, and the outer Database form holds the engine's full text.
  EXPECT_EQ(QueryError::from_engine(Error::from_kernel(KernelError::store_poisoned())).display(),
            "Database(Kernel(StorePoisoned))");
}

// The index is where the bad sequence starts, and the count is how many of its bytes were still
// good. In a F0 9F 41 the 41 breaks a four-byte form after two good bytes, so the fault is 2 bytes
// from index 1. Input that ends inside a good prefix, such as ab E2 82, is called incomplete
// instead.
TEST(Utf8, FaultsMatchTheConverterTexts) {
  struct Case {
    std::string bytes;
    const char* text;  // nullptr: valid
  };
  // After E0 an 80 would be overlong and after ED an A0 would be a surrogate, so only the lead
  // byte counts there. In the last case the literal is split before A, since A is a hex digit and
  // would otherwise join the \x80 escape.
  const Case cases[] = {
      {"plain", nullptr},
      {"\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", nullptr},
      {"ab\xFF", "Corrupt(\"invalid utf-8 sequence of 1 bytes from index 2\")"},
      {"a\xF0\x9F\x41", "Corrupt(\"invalid utf-8 sequence of 2 bytes from index 1\")"},
      {"a\xE0\x80\x80", "Corrupt(\"invalid utf-8 sequence of 1 bytes from index 1\")"},
      {"a\xED\xA0\x80", "Corrupt(\"invalid utf-8 sequence of 1 bytes from index 1\")"},
      {"ab\xE2\x82", "Corrupt(\"incomplete utf-8 byte sequence from index 2\")"},
      // The edges of the encodable range: the last code points below the
      // surrogates and of the last plane pass, overlong and out-of-range
      // forms fail at their lead byte, and a three-byte good prefix counts.
      {"\xED\x9F\xBF\xF4\x8F\xBF\xBF", nullptr},
      {"\xC0\x80", "Corrupt(\"invalid utf-8 sequence of 1 bytes from index 0\")"},
      {"\xF4\x90\x80\x80", "Corrupt(\"invalid utf-8 sequence of 1 bytes from index 0\")"},
      {"a\xF0\x90\x80" "A", "Corrupt(\"invalid utf-8 sequence of 3 bytes from index 1\")"},
  };
  for (const auto& c : cases) {
    auto r = check_utf8(c.bytes);
    if (c.text == nullptr) {
      EXPECT_TRUE(r.has_value()) << c.bytes;
    } else {
      // Stops the test here if the bytes were accepted, because there would be no error to read on
      // the next line.
      ASSERT_FALSE(r.has_value()) << c.bytes;
      EXPECT_EQ(r.error().display(), c.text);
    }
  }
}

}  // namespace
}  // namespace dravino::engine::store
