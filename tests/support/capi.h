// Helpers of the tests that reach the library through its public header
// alone: owned answers, the calling thread's last error and a handle that
// closes itself.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "dravino.h"

namespace dravino::testing {

// The answer's text, freed; none for NULL.
inline std::optional<std::string> take(char* answer) {
  if (answer == nullptr) return std::nullopt;
  std::string text(answer);
  dravino_string_free(answer);
  return text;
}

// The calling thread's last error message, empty when there is none.
inline std::string last_error() { return take(dravino_last_error()).value_or(""); }

struct Closer {
  void operator()(dravino_db* db) const { dravino_close(db); }
};
using Handle = std::unique_ptr<dravino_db, Closer>;

inline Handle open_handle(const std::string& path) { return Handle(dravino_open(path.c_str())); }

// The two kinds of handle, for tests that take the same steps on each.
struct OpenMode {
  const char* name;
  dravino_db* (*open)(const char* path);
  bool service;
};

inline constexpr OpenMode kOpenModes[] = {{"single", dravino_open, false}, {"service", dravino_open_service, true}};

}  // namespace dravino::testing
