/*
 * Builds the errors that carry extra fields or a derived message, and turns an error of any kind
 * into text. A factory here starts from the private constructor with a kind, then fills only the
 * fields that kind uses. display selects fields by the same kind, so a new kind needs both a
 * factory and a case there.
 */
#include "core/engine/store/error.h"

#include "core/kernel/debug_text.h"
#include "core/unicode/utf8.h"

namespace dravino::engine::store {

Error Error::budget_exceeded(BudgetResource resource, uint64_t limit, uint64_t attempted) {
  Error e(Kind::BudgetExceeded, {});
  e.resource_ = resource;
  e.limit_ = limit;
  e.attempted_ = attempted;
  return e;
}

Error Error::constraint(std::string_view sqlstate, std::string message) {
  Error e(Kind::Constraint, std::move(message));
  // Only the view is stored, so the characters behind sqlstate must outlive the error and its
  // copies.
  e.sqlstate_ = sqlstate;
  return e;
}

Error Error::invalid_utf8_sequence(size_t length, size_t index) {
  // The index goes first, the reverse of the parameter order; incomplete_utf8 passes no length in
  // the second place.
  return corrupt_owned(unicode::utf8_fault_text({index, length}));
}

Error Error::incomplete_utf8(size_t index) { return corrupt_owned(unicode::utf8_fault_text({index, std::nullopt})); }

Error Error::from_kernel(kernel::KernelError e) {
  if (e.kind() == kernel::KernelError::Kind::UnsupportedFormat) return unsupported(e.display());
  Error out(Kind::Kernel, {});
  out.kernel_ = std::move(e);
  return out;
}

std::string Error::display() const {
  using kernel::quote_debug;
  switch (kind_) {
    case Kind::InvalidInput: return fmt::format("InvalidInput({})", quote_debug(message_));
    case Kind::NotFound: return fmt::format("NotFound({})", quote_debug(message_));
    case Kind::AlreadyExists: return "AlreadyExists";
    case Kind::ReadOnly: return "ReadOnly";
    case Kind::Failed: return "Failed";
    case Kind::Corrupt: return fmt::format("Corrupt({})", quote_debug(message_));
    case Kind::Unsupported: return fmt::format("Unsupported({})", quote_debug(message_));
    case Kind::Cancelled: return "Cancelled";
    case Kind::BudgetExceeded:
      return fmt::format("BudgetExceeded {{ resource: {}, limit: {}, attempted: {} }}",
                         budget_resource_name(resource_), limit_, attempted_);
    // kernel_ holds a value here: from_kernel is the only factory that sets this kind, and it
    // fills the field.
    case Kind::Kernel: return fmt::format("Kernel({})", kernel_->debug());
    case Kind::Constraint:
      return fmt::format("Constraint {{ sqlstate: {}, message: {} }}", quote_debug(sqlstate_),
                         quote_debug(message_));
  }
  return {};
}

std::string CollectionId::display() const { return fmt::format("CollectionId({})", value); }

std::string EntityId::display() const {
  return fmt::format("EntityId {{ collection: {}, sequence: {} }}", collection.display(), sequence);
}

}  // namespace dravino::engine::store
