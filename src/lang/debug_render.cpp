/*
 * Appends quoted text and the words true or false to a caller's debug string.
 */
#include "lang/debug_render.h"

#include "core/kernel/debug_text.h"

namespace dravino::lang {

void debug_str(std::string_view text, std::string& out) { out += kernel::quote_debug(text); }

void debug_bool(bool value, std::string& out) { out += value ? "true" : "false"; }


}  // namespace dravino::lang
