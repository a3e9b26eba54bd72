// The test build's stand-in for libFuzzer: it links with one target's
// LLVMFuzzerTestOneInput, replays every seed of the corpus folders, then
// mutates seeds blindly (bit flips, byte edits, dictionary words, splices)
// until its time is up. It runs under the test build's own sanitizers, so
// the smoke run needs no second build of the engine; scripts/fuzz keeps the
// coverage-guided runs.
//
//   replay SECONDS DICT FOUND_DIR CORPUS_DIR...
//
// An input that kills the process is first written to FOUND_DIR/crash-input.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#if defined(DRAVINO_SANITIZED)
#include <sanitizer/common_interface_defs.h>
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// The input being run and where to save it, for the death handlers, which
// may only make async-signal-safe calls.
const Bytes* g_current = nullptr;
std::string g_crash_path;

void save_current() {
  const Bytes* input = g_current;
  if (input == nullptr) return;
  g_current = nullptr;  // the sanitizer's death callback and then its abort both land here
  const int fd = ::open(g_crash_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  size_t done = 0;
  while (done < input->size()) {
    const ssize_t n = ::write(fd, input->data() + done, input->size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  static const char kSaved[] = "replay: the failing input was saved as crash-input in the found folder\n";
  (void)!::write(2, kSaved, sizeof kSaved - 1);
}

void on_fatal_signal(int sig) {
  save_current();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void run(const Bytes& input) {
  g_current = &input;
  LLVMFuzzerTestOneInput(input.data(), input.size());
  g_current = nullptr;
}

// A libFuzzer dictionary: one quoted word per line (an optional name= before
// it), with \\, \" and \xHH escapes; # starts a comment.
std::optional<std::vector<Bytes>> read_dictionary(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::vector<Bytes> words;
  std::string line;
  while (std::getline(in, line)) {
    const size_t open = line.find('"');
    if (open == std::string::npos || line.find_first_not_of(" \t") == line.find('#')) continue;
    Bytes word;
    for (size_t i = open + 1; i < line.size() && line[i] != '"'; ++i) {
      if (line[i] != '\\' || i + 1 >= line.size()) {
        word.push_back(static_cast<uint8_t>(line[i]));
      } else if (line[i + 1] == 'x' && i + 3 < line.size()) {
        word.push_back(static_cast<uint8_t>(std::stoi(line.substr(i + 2, 2), nullptr, 16)));
        i += 3;
      } else {
        word.push_back(static_cast<uint8_t>(line[++i]));
      }
    }
    words.push_back(std::move(word));
  }
  return words;
}

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class Mutator {
 public:
  Mutator(const std::vector<Bytes>& seeds, const std::vector<Bytes>& words, uint64_t seed)
      : seeds_(seeds), words_(words), rng_(seed) {}

  Bytes next() {
    Bytes input = seeds_.empty() ? Bytes{} : seeds_[below(seeds_.size())];
    const size_t edits = 1 + below(4);
    for (size_t i = 0; i < edits; ++i) mutate(input);
    return input;
  }

 private:
  size_t below(size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  uint8_t any_byte() { return static_cast<uint8_t>(below(256)); }

  void insert(Bytes& input, const Bytes& what) {
    input.insert(input.begin() + static_cast<ptrdiff_t>(below(input.size() + 1)), what.begin(), what.end());
  }

  void mutate(Bytes& input) {
    switch (below(7)) {
      case 0:
        if (!input.empty()) input[below(input.size())] ^= static_cast<uint8_t>(1u << below(8));
        break;
      case 1:
        if (!input.empty()) input[below(input.size())] = any_byte();
        break;
      case 2:
        insert(input, Bytes{any_byte()});
        break;
      case 3:
        if (!input.empty()) {
          const size_t at = below(input.size());
          const size_t n = 1 + below(std::min<size_t>(input.size() - at, 8));
          input.erase(input.begin() + static_cast<ptrdiff_t>(at), input.begin() + static_cast<ptrdiff_t>(at + n));
        }
        break;
      case 4:
        if (!words_.empty()) insert(input, words_[below(words_.size())]);
        break;
      case 5:
        if (!input.empty()) {
          const size_t at = below(input.size());
          const size_t n = 1 + below(std::min<size_t>(input.size() - at, 16));
          insert(input, Bytes(input.begin() + static_cast<ptrdiff_t>(at),
                              input.begin() + static_cast<ptrdiff_t>(at + n)));
        }
        break;
      default:
        if (!seeds_.empty()) {
          const Bytes& other = seeds_[below(seeds_.size())];
          input.resize(below(input.size() + 1));
          input.insert(input.end(), other.begin() + static_cast<ptrdiff_t>(below(other.size() + 1)), other.end());
        }
        break;
    }
  }

  const std::vector<Bytes>& seeds_;
  const std::vector<Bytes>& words_;
  std::mt19937_64 rng_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s SECONDS DICT FOUND_DIR [CORPUS_DIR...]\n", argv[0]);
    return 2;
  }
  const double seconds = std::atof(argv[1]);
  const auto words = read_dictionary(argv[2]);
  if (!words) {
    std::fprintf(stderr, "replay: cannot read the dictionary %s\n", argv[2]);
    return 2;
  }
  fs::create_directories(argv[3]);
  g_crash_path = (fs::path(argv[3]) / "crash-input").string();
  std::signal(SIGABRT, on_fatal_signal);
  std::signal(SIGSEGV, on_fatal_signal);
  std::signal(SIGBUS, on_fatal_signal);
  std::signal(SIGFPE, on_fatal_signal);
#if defined(DRAVINO_SANITIZED)
  __sanitizer_set_death_callback(save_current);
#endif

  std::vector<Bytes> seeds;
  for (int i = 3; i < argc; ++i) {
    if (!fs::is_directory(argv[i])) continue;
    for (const auto& entry : fs::directory_iterator(argv[i])) {
      if (entry.is_regular_file()) seeds.push_back(read_file(entry.path()));
    }
  }
  for (const Bytes& seed : seeds) run(seed);

  const uint64_t seed = std::random_device{}();
  std::fprintf(stderr, "replay: %zu seeds replayed; mutating for %.1f s from seed %llu\n", seeds.size(), seconds,
               static_cast<unsigned long long>(seed));
  Mutator mutator(seeds, *words, seed);
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  uint64_t runs = 0;
  while (std::chrono::steady_clock::now() < end) {
    const Bytes input = mutator.next();
    run(input);
    ++runs;
  }
  std::fprintf(stderr, "replay: %llu mutated inputs ran clean\n", static_cast<unsigned long long>(runs));
  return 0;
}
