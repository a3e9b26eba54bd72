/*
 * Parses the raw input as one operand: a success must copy into an equal value with the same debug
 * text, and a failure must pass the error checks.
 */
#include <cstddef>
#include <cstdint>

#include "lang/debug_render.h"
#include "lang/fuzz_checks.h"
#include "lang/sql/operand.h"

using namespace dravino::lang;
using namespace dravino::lang::sql;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto operand = parse_operand(text);
  if (!operand) {
    check_error(operand.error(), text);
    return 0;
  }
  Operand copy = *operand;
  fuzz_require(copy == *operand && debug_text(copy) == debug_text(*operand));
  return 0;
}
