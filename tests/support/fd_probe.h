// What this process has open, read from /proc/self/fd: for checking that
// files are closed again and opened close-on-exec.
#pragma once

#include <filesystem>
#include <vector>

namespace dravino::testing {

// The descriptors that refer to `path`.
std::vector<int> descriptors_open_on(const std::filesystem::path& path);
// The number of open descriptors.
size_t open_descriptor_count();

}  // namespace dravino::testing
