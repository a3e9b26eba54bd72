/*
 * Parses the raw input as one statement: a failure goes through the error checks, and a success
 * must copy without changing its kind. The payloads are not compared.
 */
#include <cstddef>
#include <cstdint>

#include "lang/front/statement.h"
#include "lang/fuzz_checks.h"
#include "lang/parse/parse_one.h"

using namespace dravino::lang;
using namespace dravino::lang::front;
using dravino::lang::parse::parse_one;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto statement = parse_one(text);
  if (!statement) {
    check_error(statement.error(), text);
    return 0;
  }
  Statement copy = *statement;
  fuzz_require(copy.kind() == statement->kind());
  return 0;
}
