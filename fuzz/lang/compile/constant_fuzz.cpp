// The readers of constant values the compiler binds: a vector literal, a
// text query, and a geometry constructor or encoded geometry text. Each
// answers a value or a LangError; none may crash, and what they answer keeps
// its invariants.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "lang/compile/bind.h"
#include "lang/compile/geometry_constant.h"
#include "lang/front/lexer.h"
#include "lang/front/parser.h"
#include "lang/fuzz_checks.h"
#include "lang/sql/spatial.h"
#include "lang/sql/write_statements.h"
#include "lang/value/vector_literal.h"

using namespace dravino;
using namespace dravino::lang;

namespace {

// Literals only: the fuzzer has no database and no parameters.
LangResult<JsonValue> fold_literal(const sql::Operand& operand) {
  if (const auto* s = operand.as<sql::Operand::Str>()) return JsonValue(s->text);
  if (const auto* n = operand.as<sql::Operand::Num>()) {
    return std::isfinite(n->value) ? JsonValue(n->value) : JsonValue(nullptr);
  }
  if (const auto* b = operand.as<sql::Operand::Bool>()) return JsonValue(b->value);
  return JsonValue(nullptr);
}

void check_shape(const LangResult<engine::geometry::Shape>& shape) {
  if (!shape) fuzz_require(!shape.error().display().empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (mode % 4) {
    case 0: {
      auto lanes = value::parse_vector_literal(text);
      if (!lanes) fuzz_require(lanes.error().kind() == LangError::Kind::Parameter);
      break;
    }
    case 1: {
      auto bound = compile::bind_text_query(std::string(text), (mode & 4) != 0, (mode & 8) != 0);
      if (bound && (mode & 12) == 0) fuzz_require(bound->text == text);
      if (!bound) fuzz_require(bound.error().kind() == LangError::Kind::Refused);
      break;
    }
    case 2: {
      sql::GeoArg arg;
      sql::Operand source{sql::Operand::Str{std::string(text)}};
      if (mode & 4) {
        arg.value = sql::GeoArg::GeoJson{source};
      } else {
        arg.value = sql::GeoArg::Encoded{source, (mode & 8) ? sql::GeoFormat::Wkb : sql::GeoFormat::Wkt};
      }
      check_shape(compile::eval_geometry_constant(arg, fold_literal));
      break;
    }
    case 3: {
      auto tokens = front::tokenize(text);
      if (!tokens) break;
      front::Parser p(std::move(*tokens));
      if (!sql::is_spatial_constructor(p)) break;
      auto arg = sql::spatial_constructor(p);
      if (arg) check_shape(compile::eval_geometry_constant(*arg, fold_literal));
      break;
    }
  }
  return 0;
}
