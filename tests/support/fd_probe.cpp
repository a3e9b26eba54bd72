/*
 * Walks the process's open descriptors as pairs of number and link target. Both queries are
 * callbacks over that one walk, so an entry it skips is missing from both answers.
 */
#include "support/fd_probe.h"

#include <string>

namespace dravino::testing {

namespace {

template <typename Visit>
void each_descriptor(Visit visit) {
  // Collect first: the directory listing holds a descriptor of its own.
  std::vector<std::filesystem::path> entries;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) entries.push_back(entry.path());
  for (const auto& entry : entries) {
    std::error_code ec;
    // The listing's own descriptor is closed by now, so its link fails to read and is left out.
    auto target = std::filesystem::read_symlink(entry, ec);
    if (!ec) visit(std::stoi(entry.filename().string()), target);
  }
}

}  // namespace

std::vector<int> descriptors_open_on(const std::filesystem::path& path) {
  auto wanted = std::filesystem::weakly_canonical(path);
  std::vector<int> fds;
  each_descriptor([&](int fd, const std::filesystem::path& target) {
    if (target == wanted) fds.push_back(fd);
  });
  return fds;
}

size_t open_descriptor_count() {
  size_t count = 0;
  each_descriptor([&](int, const std::filesystem::path&) { ++count; });
  return count;
}

}  // namespace dravino::testing
