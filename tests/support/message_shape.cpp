/*
 * Copies a message in one pass, folding each closed backtick span and each digit run into a fixed
 * mark.
 */
#include "support/message_shape.h"

namespace dravino::testing {

std::string message_shape(std::string_view message) {
  std::string out;
  for (size_t i = 0; i < message.size(); ++i) {
    char c = message[i];
    if (c == '`') {
      // An unclosed backtick falls through and is copied as it stands.
      size_t close = message.find('`', i + 1);
      if (close != std::string_view::npos) {
        out += "`_`";
        i = close;
        continue;
      }
    }
    if (c >= '0' && c <= '9') {
      while (i + 1 < message.size() && message[i + 1] >= '0' && message[i + 1] <= '9') ++i;
      out += '#';
      continue;
    }
    out += c;
  }
  return out;
}

}  // namespace dravino::testing
