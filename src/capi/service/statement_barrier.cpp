/*
 * Recognises SQL that would move a transaction boundary and words its refusal. One test reads the
 * first word of the text, the other the compiled statement; callers apply the first before
 * compiling and the second after.
 */
#include "capi/service/statement_barrier.h"

#include <array>

#include <fmt/format.h>

#include "core/unicode/unicode.h"

namespace dravino::capi::service {

std::string first_word(std::string_view sql) {
  std::string word;
  for (char c : unicode::trim_white_space(sql)) {
    bool upper = c >= 'A' && c <= 'Z';
    bool lower = c >= 'a' && c <= 'z';
    if (!upper && !lower) break;
    word.push_back(lower ? static_cast<char>(c - 'a' + 'A') : c);
  }
  return word;
}

std::optional<std::string_view> barrier_keyword(std::string_view word) {
  static constexpr std::array<std::string_view, 5> KEYWORDS = {"BEGIN", "START", "COMMIT", "END", "ROLLBACK"};
  for (std::string_view keyword : KEYWORDS) {
    // The match is on the whole word, and the static entry is returned instead of `word`, which
    // may view a temporary string from first_word.
    if (word == keyword) return keyword;
  }
  return std::nullopt;
}

std::optional<std::string_view> barrier_keyword(const lang::compile::CompiledStatement& compiled) {
  using lang::compile::WriteKind;
  const auto* write = std::get_if<lang::compile::WriteStatement>(&compiled.payload);
  // Both the kind and the payload must say write before write->kind() can be read.
  if (compiled.kind != lang::compile::CompiledKind::Write || write == nullptr) return std::nullopt;
  switch (write->kind()) {
    case WriteKind::Begin: return "BEGIN";
    case WriteKind::Commit: return "COMMIT";
    case WriteKind::Rollback: return "ROLLBACK";
    case WriteKind::BeginBulk: return "BEGIN BULK";
    case WriteKind::EndBulk: return "END BULK";
    default: return std::nullopt;
  }
}

std::string barrier_message(std::string_view keyword) {
  return fmt::format(
      "{}: BEGIN, COMMIT and ROLLBACK are the service's own barrier: use dravino_tx_begin with dravino_tx_commit "
      "or dravino_tx_rollback so the change feed fires exactly once, after durability",
      keyword);
}

std::string handle_barrier_message(std::string_view keyword) {
  return fmt::format("{}: a transaction handle ends only with dravino_tx_commit or dravino_tx_rollback", keyword);
}

}  // namespace dravino::capi::service
