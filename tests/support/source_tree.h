// The repository's own files as tests read them: its root, a file's text,
// and the string literals of its C++ sources, each run of adjacent
// literals joined into the one message the compiler makes of them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace dravino::testing {

// The repository root: the folder above tests/.
std::filesystem::path source_root();

std::string read_file(const std::filesystem::path& path);

struct Message {
  std::string text;   // the joined literals, escapes left as written
  std::string where;  // path relative to the root, and the line of the first literal
};

// The messages of every .cpp and .h file under `folder`, in path order.
// Comments and character literals are skipped; raw strings are read whole.
std::vector<Message> messages_of(const std::filesystem::path& folder);

}  // namespace dravino::testing
