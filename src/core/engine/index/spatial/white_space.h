// Trimming of the Unicode White_Space characters that geometry text may be
// wrapped in (the readers themselves skip only ASCII white space inside).
#pragma once

#include <string_view>

namespace dravino::engine::index::spatial {

std::string_view trim_white_space(std::string_view text);

}  // namespace dravino::engine::index::spatial
