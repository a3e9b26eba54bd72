// KernelError: the one error type of the storage kernel and the page-WAL
// store's lower layers. Its variant order is fixed (the C boundary maps it to
// error codes); its display texts are part of the product.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace dravino::kernel {

// An I/O failure: an operating-system error number, or a kind of our own
// with a message (short reads, malformed spill records, refused locks).
class IoError {
 public:
  enum class Kind : uint8_t { Os, InvalidData, InvalidInput, UnexpectedEof, WriteZero, WouldBlock, Other };

  static IoError os(int errnum) { return IoError(Kind::Os, errnum, {}); }
  static IoError custom(Kind kind, std::string message) {
    return IoError(kind, 0, std::move(message));
  }

  Kind kind() const { return kind_; }
  int os_error() const { return errnum_; }
  const std::string& message() const { return message_; }

  // "{description} (os error {n})" for an OS error, else the message.
  std::string text() const;
  std::string debug() const;

 private:
  IoError(Kind kind, int errnum, std::string message)
      : kind_(kind), errnum_(errnum), message_(std::move(message)) {}
  Kind kind_;
  int errnum_;
  std::string message_;
};

class KernelError {
 public:
  enum class Kind : uint8_t {
    Io,
    Corrupt,
    TooLarge,
    ReadOnly,
    WriterLocked,
    CorruptWal,
    StorePoisoned,
    OutOfBudget,
    ResourceLimit,
    DuplicateKey,
    RangeNotEmpty,
    UnsupportedFormat,
  };

  static KernelError io(IoError e) { return KernelError(Kind::Io, std::move(e)); }
  static KernelError os(int errnum) { return io(IoError::os(errnum)); }
  // `why` names a static rule text: it is never built at run time.
  static KernelError corrupt(uint32_t page_no, std::string_view why);
  static KernelError corrupt_wal(uint64_t offset, std::string_view why);
  static KernelError resource_limit(std::string_view limit);
  static KernelError unsupported_format(uint16_t found);
  static KernelError too_large() { return KernelError(Kind::TooLarge); }
  static KernelError read_only() { return KernelError(Kind::ReadOnly); }
  static KernelError writer_locked() { return KernelError(Kind::WriterLocked); }
  static KernelError store_poisoned() { return KernelError(Kind::StorePoisoned); }
  static KernelError out_of_budget() { return KernelError(Kind::OutOfBudget); }
  static KernelError duplicate_key() { return KernelError(Kind::DuplicateKey); }
  static KernelError range_not_empty() { return KernelError(Kind::RangeNotEmpty); }

  Kind kind() const { return kind_; }
  const IoError& io_error() const { return io_; }
  uint32_t page_no() const { return static_cast<uint32_t>(number_); }
  uint64_t offset() const { return number_; }
  uint16_t found() const { return static_cast<uint16_t>(number_); }
  // The `why` of Corrupt and CorruptWal, or the limit of ResourceLimit.
  std::string_view why() const { return text_; }

  // The user-facing message.
  std::string display() const;
  // The developer rendering, e.g. `Corrupt { page_no: 7, why: "bad magic" }`;
  // `pretty` puts each field on its own indented line.
  std::string debug(bool pretty = false) const;

  bool operator==(const KernelError& other) const;

 private:
  explicit KernelError(Kind kind) : kind_(kind), io_(IoError::os(0)) {}
  KernelError(Kind kind, IoError io) : kind_(kind), io_(std::move(io)) {}

  Kind kind_;
  IoError io_;
  uint64_t number_ = 0;
  std::string_view text_;
};

template <typename T>
using KResult = std::expected<T, KernelError>;

// A damaged page, as the failed result of the read that found it.
inline std::unexpected<KernelError> corrupt_page(uint32_t page_no, std::string_view why) {
  return std::unexpected(KernelError::corrupt(page_no, why));
}

}  // namespace dravino::kernel
