/*
 * Tokenizes the raw input and requires a final End token at the text's length, with the earlier
 * tokens' offsets inside the text and never decreasing.
 */
#include <cstddef>
#include <cstdint>

#include "lang/front/lexer.h"
#include "lang/fuzz_checks.h"

using namespace dravino::lang;
using namespace dravino::lang::front;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto tokens = tokenize(text);
  if (!tokens) {
    check_error(tokens.error(), text);
    return 0;
  }
  fuzz_require(!tokens->empty() && tokens->back().kind == TokenKind::End && tokens->back().offset == size);
  uint64_t previous = 0;
  for (size_t i = 0; i + 1 < tokens->size(); ++i) {
    const Token& t = (*tokens)[i];
    // Equal neighbouring offsets pass, and an End before the last place does not.
    fuzz_require(t.kind != TokenKind::End && t.offset < size && t.offset >= previous);
    previous = t.offset;
    describe_token(t);
  }
  return 0;
}
