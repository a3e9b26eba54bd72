/*
 * Builds each kind of LangError and renders it as text. The factories set the kind and text, then
 * fill in only the fields that kind uses. One field, static_text_, holds either the message of a
 * refusal or the SQLSTATE of an Sql error, so check kind() before reading it. Errors of the engine
 * are converted here too: a constraint violation becomes Sql with its own SQLSTATE, and the rest
 * become Engine.
 */
#include "lang/lang_error.h"

#include <fmt/format.h>

namespace dravino::lang {

LangError LangError::refused(std::string construct, std::string_view message, Tier tier) {
  LangError e(Kind::Refused, std::move(construct));
  e.static_text_ = message;
  e.tier_ = tier;
  return e;
}

LangError LangError::syntax(std::string message, uint64_t byte) {
  LangError e(Kind::Syntax, std::move(message));
  e.byte_ = byte;
  return e;
}

LangError LangError::unsupported(std::string message) { return LangError(Kind::Unsupported, std::move(message)); }
LangError LangError::parameter(std::string message) { return LangError(Kind::Parameter, std::move(message)); }
LangError LangError::engine(std::string message) { return LangError(Kind::Engine, std::move(message)); }

LangError LangError::sql(std::string message, std::string_view sqlstate) {
  LangError e(Kind::Sql, std::move(message));
  e.static_text_ = sqlstate;
  return e;
}

// The new text is the old error's full display form, prefix included: a syntax error at byte 7
// then reads `syntax error at byte 7: ... (SQLSTATE ...)`. The original kind and byte are not
// kept.
LangError LangError::with_sqlstate(LangError e, std::string_view sqlstate) {
  return sql(e.display(), sqlstate);
}

LangError LangError::from_engine(engine::store::Error e) {
  using K = engine::store::Error::Kind;
  if (e.kind() == K::Constraint) return sql(e.message(), e.sqlstate());
  LangError out = engine(e.display());
  out.over_limit_ = e.kind() == K::Cancelled || e.kind() == K::BudgetExceeded;
  return out;
}

LangError LangError::from_query(engine::run::QueryError e) {
  if (e.kind() == engine::run::QueryError::Kind::Database &&
      e.error().kind() == engine::store::Error::Kind::Constraint) {
    return sql(e.error().message(), e.error().sqlstate());
  }
  LangError out = engine(e.display());
  out.over_limit_ = e.kind() != engine::run::QueryError::Kind::Database;
  return out;
}

std::string LangError::display() const {
  switch (kind_) {
    case Kind::Refused:
      return fmt::format("refused: `{}` is Tier {} -- {}", text_, tier_number(tier_), static_text_);
    case Kind::Syntax: return fmt::format("syntax error at byte {}: {}", byte_, text_);
    case Kind::Unsupported: return fmt::format("unsupported: {}", text_);
    case Kind::Parameter: return fmt::format("parameter: {}", text_);
    case Kind::Engine: return fmt::format("engine: {}", text_);
    case Kind::Sql: return fmt::format("{} (SQLSTATE {})", text_, static_text_);
  }
  return {};
}

}  // namespace dravino::lang
