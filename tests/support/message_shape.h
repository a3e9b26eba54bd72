// The shape of an error message with its variable parts blanked, so that
// tests can check a message against the fixed set a reader may give.
#pragma once

#include <string>
#include <string_view>

namespace dravino::testing {

// Text between backticks becomes "`_`" and each run of digits "#".
std::string message_shape(std::string_view message);

}  // namespace dravino::testing
