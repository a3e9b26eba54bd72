// Private scratch directories and the spill files written into them: the
// bulk loader's separators and the index sort's runs.
//
// A scratch directory is made with mkdtemp (mode 0700) below a base inside
// the temporary directory. The base's own components are made 0700 when
// missing, and an existing one serves only when it is a real directory (not
// a link) owned by this user; otherwise the scratch directory goes straight
// into the temporary directory. Files are created exclusively relative to
// the directory's descriptor (never over an existing file, never through a
// symbolic link, mode 0600), and the directory removes exactly the files it
// created, then itself.
//
// A process killed while it holds a scratch directory cannot remove it. Its
// writers name their directories for their process ("{kind}{pid}-..."), so
// a later process finds and removes them once that process is gone.
//
// A spill file is a run of records back to back, with nothing before or
// after them, integers little-endian:
//   0  4  key length K
//   4  4  value length V (its top bit is ignored on reading, so V < 2^31)
//   8  4  CRC-32C of bytes 0..8, the key and the value, as one CRC
//   12 K  the key
//   .. V  the value
// A separator spill holds, for each finished page of a bulk load, its first
// key and its page number as a 4-byte value. It is named
// "sep-{pid}-{build}-{nnnnn}.tmp", nnnnn counting the levels of the build
// from 00000 (the leaves' separators); other spills are named by their
// writers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/kernel/buffered_file.h"
#include "core/kernel/files.h"
#include "core/kernel/kernel_error.h"

namespace dravino::kernel {

inline constexpr size_t SPILL_BUFFER_SIZE = 256 * 1024;
// The bulk loader's scratch directories: "zq-bulk-{pid}-" and six random
// characters.
inline constexpr std::string_view BULK_SPILL_KIND = "zq-bulk-";

// The temporary directory: TMPDIR when it is set and not empty (read with
// secure_getenv, so a privileged process ignores it), else /tmp.
std::filesystem::path temporary_directory();

// Where scratch directories go: `below` inside `temporary`. Components of
// `below` that are empty, "." or ".." add no name.
struct SpillBase {
  std::filesystem::path temporary;
  std::filesystem::path below;
};

class SpillDirectory {
 public:
  // Makes a private directory named `prefix` and six random characters in
  // the base (see the top of this file).
  static KResult<std::unique_ptr<SpillDirectory>> create(const SpillBase& base, std::string_view prefix);
  // Removes, with everything in them, the scratch directories of processes
  // that are gone from where create() would put a new one: entries named
  // `kind`, a process id and "-", whose process no longer exists (never
  // this one), and that are real directories (a link is left alone, never
  // followed) owned by this user. Returns how many went; one that cannot be
  // removed stays.
  static size_t remove_abandoned(const SpillBase& base, std::string_view kind);
  ~SpillDirectory();
  SpillDirectory(const SpillDirectory&) = delete;
  SpillDirectory& operator=(const SpillDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // A new file for writing; an existing name is an error.
  KResult<File> create_file(const std::string& name);
  KResult<File> open_file(const std::string& name) const;
  // Removes a file this directory created; a failure is ignored.
  void remove_file(const std::string& name);

 private:
  SpillDirectory(File parent, File self, std::filesystem::path path, std::string name)
      : parent_(std::move(parent)), self_(std::move(self)), path_(std::move(path)), name_(std::move(name)) {}

  File parent_;
  File self_;
  std::filesystem::path path_;
  std::string name_;
  std::vector<std::string> files_;
};

// Buffered writer of one spill file.
class SpillWriter {
 public:
  // Creates `name` in `directory`; an existing name is an error.
  static KResult<SpillWriter> create(SpillDirectory& directory, std::string name,
                                     size_t buffer_size = SPILL_BUFFER_SIZE);
  // Creates the separator spill of the build's level `*file_counter` and
  // adds 1 to the counter.
  static KResult<SpillWriter> create(SpillDirectory& directory, uint64_t build, uint32_t& file_counter);

  KResult<void> push(std::span<const uint8_t> key, std::span<const uint8_t> value);
  // A separator: the page's first key and its number.
  KResult<void> push(std::span<const uint8_t> key, uint32_t page_no);
  // Flushes and closes the file; it stays in place for reading back.
  KResult<void> seal();

  const std::string& name() const { return name_; }
  uint64_t records() const { return records_; }
  uint64_t longest_key() const { return longest_key_; }
  uint64_t longest_value() const { return longest_value_; }

 private:
  SpillWriter(std::string name, File file, size_t buffer_size)
      : name_(std::move(name)), out_(std::move(file), buffer_size) {}

  std::string name_;
  BufferedWriter out_;
  uint64_t records_ = 0;
  uint64_t longest_key_ = 0;
  uint64_t longest_value_ = 0;
  uint64_t total_bytes_ = 0;
  bool sealed_ = false;
};

struct SpillRecord {
  std::vector<uint8_t> key;
  std::vector<uint8_t> value;
};

struct Separator {
  std::vector<uint8_t> key;
  uint32_t page_no = 0;
};

// Buffered reader of one sealed spill file. A file cut at a record boundary
// reads as a shorter one, so callers compare what they read with their
// writer's records().
class SpillReader {
 public:
  static KResult<SpillReader> open(const SpillDirectory& directory, const std::string& name,
                                   size_t buffer_size = SPILL_BUFFER_SIZE);

  // Reads the next record into `record`; false at the clean end of the
  // file. Records longer than the writer's bounds or damaged are Io
  // InvalidData, cut ones Io UnexpectedEof. After a failure every later call
  // fails the same way, so a damaged file never reads as one that ended
  // cleanly.
  KResult<bool> next(SpillRecord& record, uint64_t longest_key, uint64_t longest_value);
  // The next separator, or none at the clean end of the file; a value that
  // is not 4 bytes is Io InvalidData.
  KResult<std::optional<Separator>> next(uint64_t longest_key);

 private:
  SpillReader(File file, size_t buffer_size) : in_(std::move(file), buffer_size) {}
  KResult<bool> read_record(SpillRecord& record, uint64_t longest_key, uint64_t longest_value);

  BufferedReader in_;
  // A damaged record ends every later read too, never a clean end of file.
  std::optional<KernelError> failed_;
};

}  // namespace dravino::kernel
