// The calling thread's last error and the release of returned strings. These
// leave the last error as it is.
#include <cstdlib>
#include <string_view>

#include "capi/ffi/frame.h"

using namespace dravino::capi::ffi;

extern "C" {

DRAVINO_API char* dravino_last_error(void) {
  char* copy = nullptr;
  release_framed([&] {
    const auto message = last_error().message();
    if (!message || message->find('\0') != std::string_view::npos) return;
    copy = owned_c_string(*message);
  });
  return copy;
}

DRAVINO_API int32_t dravino_last_error_code(void) { return last_error().code; }

DRAVINO_API void dravino_string_free(char* text) { std::free(text); }

}
