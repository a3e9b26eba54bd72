/*
 * Builds kernel errors and turns them into text. The factories store a kind plus at most one
 * number and one borrowed text; display() and debug() later switch on the kind to decide what
 * those shared fields mean. I/O failures keep their details in a nested IoError, which renders
 * itself and is then wrapped. No message is formatted until someone asks for it, so creating or
 * passing on an error with a static text allocates nothing for that text.
 */
#include "core/kernel/kernel_error.h"

#include <cstring>

#include <fmt/format.h>

#include "core/kernel/debug_text.h"

namespace dravino::kernel {

namespace {

// The switch has no default, so a compiler can warn when a new kind lacks a name; the final return
// covers only values outside the enumeration.
const char* io_kind_name(IoError::Kind kind) {
  switch (kind) {
    case IoError::Kind::Os: return "Os";
    case IoError::Kind::InvalidData: return "InvalidData";
    case IoError::Kind::InvalidInput: return "InvalidInput";
    case IoError::Kind::UnexpectedEof: return "UnexpectedEof";
    case IoError::Kind::WriteZero: return "WriteZero";
    case IoError::Kind::WouldBlock: return "WouldBlock";
    case IoError::Kind::Other: return "Other";
  }
  return "Other";
}

struct Field {
  const char* name;
  std::string value;
};

// The pretty form ends every field with a comma, the last included, while the compact form puts
// commas only between fields. One field found = 3 gives "UnsupportedFormat { found: 3 }" in
// compact form.
std::string render_struct(const char* name, std::initializer_list<Field> fields, bool pretty) {
  std::string out = name;
  if (pretty) {
    out += " {\n";
    for (const auto& f : fields) out += fmt::format("    {}: {},\n", f.name, f.value);
    out += "}";
    return out;
  }
  out += " { ";
  bool first = true;
  for (const auto& f : fields) {
    if (!first) out += ", ";
    first = false;
    out += fmt::format("{}: {}", f.name, f.value);
  }
  out += " }";
  return out;
}

// The value is inserted as it stands: a nested rendering stays on one line even in pretty form.
std::string render_tuple(const char* name, const std::string& value, bool pretty) {
  if (pretty) return fmt::format("{}(\n    {},\n)", name, value);
  return fmt::format("{}({})", name, value);
}

}  // namespace

// The description comes from the C library, so its wording depends on the platform; on Linux errno
// 2 gives "No such file or directory (os error 2)".
std::string IoError::text() const {
  if (kind_ == Kind::Os) return fmt::format("{} (os error {})", std::strerror(errnum_), errnum_);
  return message_;
}

std::string IoError::debug() const {
  if (kind_ == Kind::Os) {
    // Doubled braces are fmt's escape for literal ones.
    return fmt::format("Os {{ code: {}, message: {} }}", errnum_, quote_debug(std::strerror(errnum_)));
  }
  return fmt::format("Custom {{ kind: {}, error: {} }}", io_kind_name(kind_), quote_debug(message_));
}

KernelError KernelError::corrupt(uint32_t page_no, std::string_view why) {
  KernelError e(Kind::Corrupt);
  e.number_ = page_no;
  // Only the view is stored, so the characters must outlive the error and each copy of it.
  e.text_ = why;
  return e;
}

KernelError KernelError::corrupt_wal(uint64_t offset, std::string_view why) {
  KernelError e(Kind::CorruptWal);
  e.number_ = offset;
  e.text_ = why;
  return e;
}

// `limit` is borrowed just as `why` is: pass a literal or other static text, not a temporary
// string.
KernelError KernelError::resource_limit(std::string_view limit) {
  KernelError e(Kind::ResourceLimit);
  e.text_ = limit;
  return e;
}

KernelError KernelError::unsupported_format(uint16_t found) {
  KernelError e(Kind::UnsupportedFormat);
  // Widened from 16 bits, so found() narrows it back without loss.
  e.number_ = found;
  return e;
}

std::string KernelError::display() const {
  switch (kind_) {
    case Kind::Io: return fmt::format("io error: {}", io_.text());
    case Kind::Corrupt:
      return fmt::format(
          "page {} failed verification ({}); recover() copies the damage aside and reopens what is "
          "readable",
          page_no(), text_);
    case Kind::TooLarge: return "record too large for a page";
    case Kind::ReadOnly:
      return "this handle is a snapshot reader; snapshot readers serve one published generation and "
             "never write";
    case Kind::WriterLocked:
      return "database already has an active writer; the exclusive writer lock is held (close that "
             "writer or wait for its process to exit; read-only snapshots remain available)";
    case Kind::CorruptWal:
      return fmt::format(
          "write-ahead log unusable at offset {} ({}); recover() preserves the whole log as "
          "wal.corrupt.N and opens the readable prefix",
          number_, text_);
    case Kind::StorePoisoned:
      return "a logged write or checkpoint failed partway, so this handle cannot say what is durable "
             "and refuses every further write; drop it and open again to re-read the meta and replay "
             "the log";
    case Kind::OutOfBudget: return "memory reservation refused: cache budget exhausted";
    case Kind::ResourceLimit:
      return fmt::format(
          "resource limit: {}; reduce the transaction, release old snapshots, or export to a larger "
          "store",
          text_);
    case Kind::DuplicateKey: return "bulk load input contained a duplicate key";
    case Kind::RangeNotEmpty: return "packed range overlaps keys already present in the live tree";
    case Kind::UnsupportedFormat:
      // The "v2" is fixed text, not derived from DISK_FORMAT, so a change of disk format has to
      // edit it too.
      return fmt::format("dravino disk format {}; this build reads v2", found());
  }
  return {};
}

std::string KernelError::debug(bool pretty) const {
  switch (kind_) {
    case Kind::Io: return render_tuple("Io", io_.debug(), pretty);
    case Kind::Corrupt:
      return render_struct("Corrupt",
                           {{"page_no", std::to_string(page_no())}, {"why", quote_debug(text_)}},
                           pretty);
    case Kind::TooLarge: return "TooLarge";
    case Kind::ReadOnly: return "ReadOnly";
    case Kind::WriterLocked: return "WriterLocked";
    case Kind::CorruptWal:
      return render_struct("CorruptWal",
                           {{"offset", std::to_string(number_)}, {"why", quote_debug(text_)}},
                           pretty);
    case Kind::StorePoisoned: return "StorePoisoned";
    case Kind::OutOfBudget: return "OutOfBudget";
    case Kind::ResourceLimit: return render_tuple("ResourceLimit", quote_debug(text_), pretty);
    case Kind::DuplicateKey: return "DuplicateKey";
    case Kind::RangeNotEmpty: return "RangeNotEmpty";
    case Kind::UnsupportedFormat:
      return render_struct("UnsupportedFormat", {{"found", std::to_string(found())}}, pretty);
  }
  return {};
}

// Kinds without details leave the number at 0 and the text empty, so two of them compare equal by
// kind alone. Texts compare by content, not by address.
bool KernelError::operator==(const KernelError& other) const {
  if (kind_ != other.kind_ || number_ != other.number_ || text_ != other.text_) return false;
  // Outside Io the nested error is just the os(0) placeholder, so there is nothing more to
  // compare.
  if (kind_ != Kind::Io) return true;
  return io_.kind() == other.io_.kind() && io_.os_error() == other.io_.os_error() &&
         io_.message() == other.io_.message();
}

}  // namespace dravino::kernel
