// LangError: the one error type of the language front end (lexer, parser,
// compiler, row functions, pgcrypto, GQL). Six variants in a fixed order;
// each display form is part of the product.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/engine/run/query_error.h"
#include "core/engine/store/error.h"

namespace dravino::lang {

// Tier 1 is what the dialect builds; refusals name Tier 2 or Tier 3.
enum class Tier : uint8_t { Two = 0, Three = 1 };

inline int tier_number(Tier t) { return static_cast<int>(static_cast<uint8_t>(t) | 2); }

class LangError {
 public:
  enum class Kind : uint8_t { Refused, Syntax, Unsupported, Parameter, Engine, Sql };

  // `message` of a refusal is a static text of the refusal tables.
  static LangError refused(std::string construct, std::string_view message, Tier tier);
  static LangError syntax(std::string message, uint64_t byte);
  static LangError unsupported(std::string message);
  static LangError parameter(std::string message);
  static LangError engine(std::string message);
  // `sqlstate` is a static five-character SQLSTATE.
  static LangError sql(std::string message, std::string_view sqlstate);
  static LangError with_sqlstate(LangError e, std::string_view sqlstate);
  static LangError from_engine(engine::store::Error e);
  static LangError from_query(engine::run::QueryError e);

  Kind kind() const { return kind_; }
  // The construct of Refused, the message of every other variant.
  const std::string& text() const { return text_; }
  std::string_view refusal_message() const { return static_text_; }
  std::string_view sqlstate() const { return static_text_; }
  Tier tier() const { return tier_; }
  uint64_t byte() const { return byte_; }
  // An Engine error made from the engine's Cancelled or BudgetExceeded: the
  // statement was stopped by its bounds rather than by what it said.
  bool over_limit() const { return over_limit_; }

  std::string display() const;
  bool operator==(const LangError&) const = default;

 private:
  LangError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
  std::string_view static_text_;
  Tier tier_ = Tier::Two;
  uint64_t byte_ = 0;
  bool over_limit_ = false;
};

template <typename T>
using LangResult = std::expected<T, LangError>;

// An engine result with its error converted by LangError::from_engine.
template <typename T>
LangResult<T> from_engine(engine::store::Result<T> r) {
  if (!r) return std::unexpected(LangError::from_engine(std::move(r.error())));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

}  // namespace dravino::lang
