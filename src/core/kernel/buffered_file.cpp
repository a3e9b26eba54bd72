/*
 * Gathers small sequential writes in memory and serves small reads from a block read ahead, while
 * requests at least as large as the buffer go directly to the file. Both directions ask the I/O
 * hook before the system call. Bytes held by the writer reach the file only through flush, so the
 * last write needs a flush before close.
 */
#include "core/kernel/buffered_file.h"

#include <unistd.h>

#include <algorithm>

#include "core/kernel/io_hook.h"
#include "core/kernel/sys_call.h"

namespace dravino::kernel {

namespace {

// One read(2) at the file's position, as the I/O hook allows.
ssize_t read_some(int fd, uint8_t* out, size_t wanted) {
  if (int err = io_hook_verdict([&] { return IoEvent{.call = IoCall::Read, .fd = fd, .offset = -1, .length = wanted}; })) {
    // Passing the verdict through errno makes a refusal look to the callers like a failed read.
    errno = err;
    return -1;
  }
  return retry_interrupted([&] { return ::read(fd, out, wanted); });
}

}  // namespace

KResult<void> BufferedWriter::write(std::span<const uint8_t> bytes) {
  // With a capacity of 100 and 70 bytes held, 30 more are buffered, while 40 more flush the 70
  // first, which keeps the file in order.
  if (buffer_.size() + bytes.size() > capacity_) {
    if (auto r = flush(); !r) return r;
  }
  if (bytes.size() >= capacity_) return write_through(bytes);
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  return {};
}

KResult<void> BufferedWriter::flush() {
  if (auto r = write_through(buffer_); !r) return r;
  buffer_.clear();
  return {};
}

void BufferedWriter::close() {
  file_ = File();
  buffer_ = {};
}

KResult<void> BufferedWriter::write_through(std::span<const uint8_t> bytes) {
  if (int err = io_hook_verdict([&] {
        return IoEvent{.call = IoCall::Write, .fd = file_.fd(), .offset = -1, .length = bytes.size(),
                       .pieces = std::span(&bytes, 1)};
      })) {
    return os_failure(err);
  }
  while (!bytes.empty()) {
    ssize_t n = retry_interrupted([&] { return ::write(file_.fd(), bytes.data(), bytes.size()); });
    if (n < 0) return os_failure();
    // Without this exit a zero return would repeat the loop without end.
    if (n == 0) return io_failure(IoError::Kind::WriteZero, "failed to write whole buffer");
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return {};
}

KResult<size_t> BufferedReader::read(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    if (position_ == filled_) {
      size_t wanted = out.size() - done;
      // Reached only when the buffer is used up, so a direct read cannot overtake buffered bytes.
      if (wanted >= buffer_.size()) {
        // Large reads skip the buffer.
        ssize_t n = read_some(file_.fd(), out.data() + done, wanted);
        if (n < 0) return os_failure();
        if (n == 0) break;
        done += static_cast<size_t>(n);
        continue;
      }
      ssize_t n = read_some(file_.fd(), buffer_.data(), buffer_.size());
      if (n < 0) return os_failure();
      if (n == 0) break;
      position_ = 0;
      filled_ = static_cast<size_t>(n);
    }
    size_t take = std::min(out.size() - done, filled_ - position_);
    std::copy_n(buffer_.data() + position_, take, out.data() + done);
    position_ += take;
    done += take;
  }
  return done;
}

}  // namespace dravino::kernel
