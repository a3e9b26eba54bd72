// Sequential access to a private scratch file through a buffer of its own:
// one writer appends from the start, one reader reads from the start.
// Interrupted system calls are retried; failures are Io kernel errors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/kernel/files.h"
#include "core/kernel/kernel_error.h"

namespace dravino::kernel {

class BufferedWriter {
 public:
  BufferedWriter(File file, size_t capacity) : file_(std::move(file)), capacity_(capacity) {
    buffer_.reserve(capacity);
  }

  KResult<void> write(std::span<const uint8_t> bytes);
  // Hands what the buffer holds to the file; a write that makes no progress
  // is Io WriteZero.
  KResult<void> flush();
  // Closes the file without flushing and frees the buffer.
  void close();

 private:
  KResult<void> write_through(std::span<const uint8_t> bytes);

  File file_;
  size_t capacity_;
  std::vector<uint8_t> buffer_;
};

class BufferedReader {
 public:
  BufferedReader(File file, size_t capacity) : file_(std::move(file)), buffer_(capacity) {}

  // Fills `out` from the file and returns how many bytes it filled: fewer
  // than asked only where the file ends.
  KResult<size_t> read(std::span<uint8_t> out);

 private:
  File file_;
  std::vector<uint8_t> buffer_;
  size_t position_ = 0;
  size_t filled_ = 0;
};

}  // namespace dravino::kernel
