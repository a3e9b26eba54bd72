/*
 * Makes a uniquely named directory with mkdtemp and deletes it with its contents on destruction;
 * the override saves TMPDIR, points it at such a directory and later puts the old state back.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <stdexcept>

namespace dravino::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "dravino-test-XXXXXX").string();
  // mkdtemp writes the chosen name into pattern itself, which is why path_ is taken from it only
  // afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error code, a failed removal is dropped instead of throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

TmpdirOverride::TmpdirOverride() {
  if (const char* saved = ::getenv("TMPDIR")) saved_ = saved;
  ::setenv("TMPDIR", dir_.path().c_str(), 1);
}

TmpdirOverride::~TmpdirOverride() {
  if (saved_) {
    ::setenv("TMPDIR", saved_->c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

}  // namespace dravino::testing
