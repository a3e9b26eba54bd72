// Power losses played back from a recording. A PowerLossRecorder, installed
// as the kernel's I/O hook, keeps every write, truncation and sync the run
// makes in one directory, and every file it creates there, in order. A crash
// image is what that directory may hold after the power failed at a moment
// of the run: each file as of its last sync, plus some of what was done to
// it since, which may have been lost, torn, or landed out of order, in units
// of the cache's 4096-byte pages or of the device's 512-byte sectors; a
// file created since the directory's last sync may be missing, and a later
// one is missing whenever an earlier one is.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/kernel/io_hook.h"

namespace dravino::testing {

inline constexpr uint64_t SECTOR_SIZE = 512;
inline constexpr uint64_t CACHE_PAGE_SIZE = 4096;

// One call the run made on the directory or a file directly inside it.
struct RecordedCall {
  enum class Kind { Create, Write, Truncate, Sync, SyncDirectory };
  Kind kind = Kind::Write;
  std::string file;  // the entry's name; empty for SyncDirectory
  uint64_t offset = 0;  // Write: where; Truncate: the new length
  std::vector<uint8_t> bytes;  // Write
};

// Records the calls on `directory` (which need not exist yet) while it
// lives; the run must make them from one thread. A call that the directory
// sees but this model does not cover (a removal, a write at the file's
// position) fails the test.
class PowerLossRecorder final : public kernel::IoHook {
 public:
  explicit PowerLossRecorder(std::filesystem::path directory);
  ~PowerLossRecorder() override;
  PowerLossRecorder(const PowerLossRecorder&) = delete;
  PowerLossRecorder& operator=(const PowerLossRecorder&) = delete;

  int before(const kernel::IoEvent& event) override;

  // The calls made so far: a moment of the run, at which the test stamps
  // its own steps. A crash at moment m has seen calls 0 .. m-1 made.
  size_t now();
  const std::vector<RecordedCall>& calls();

 private:
  std::optional<std::string> entry_of(int fd);
  void note_creation();

  std::filesystem::path directory_;
  std::vector<RecordedCall> calls_;
  std::optional<std::string> opening_;  // an entry opened that did not exist yet
  kernel::IoHook* replaced_;
};

// How what was done to a file since its last sync reaches the device, each
// file on its own.
enum class Landing {
  Lost,       // the changes before a random one land whole, in order, the rest never
  Torn,       // the same, and that one, a write, lands only some of its units
  Reordered,  // the file takes any length it had; every unit any version it had since the
              // last truncation of it whose length landed
};

inline constexpr Landing kLandings[] = {Landing::Lost, Landing::Torn, Landing::Reordered};
const char* landing_name(Landing landing);

// The files of a crash image by name; a missing file is not there.
using CrashImage = std::map<std::string, std::vector<uint8_t>>;

// The state of the directory at one moment of a recorded run: what is
// durable, and what was done since each file's last sync.
class CrashPoint {
 public:
  size_t moment = 0;
  std::map<std::string, std::vector<uint8_t>> durable;  // each file's synced bytes
  std::vector<std::string> entries;                     // files the directory's sync made durable
  std::vector<size_t> pending;                          // indexes of the calls since, in order

  CrashImage image(Landing landing, std::mt19937_64& random) const;

 private:
  friend void for_each_crash_point(const std::vector<RecordedCall>&,
                                   const std::function<void(const CrashPoint&)>&);
  const std::vector<RecordedCall>* calls_ = nullptr;
};

// Calls `visit` at the moment just before each sync of the run (the sync
// not done), and at its end.
void for_each_crash_point(const std::vector<RecordedCall>& calls, const std::function<void(const CrashPoint&)>& visit);

// Lays the image's files into `directory`, which must not exist yet.
void write_image(const CrashImage& image, const std::filesystem::path& directory);

}  // namespace dravino::testing
