// `SELECT * FROM t WHERE ` followed by the input, parsed and every conjunct
// compiled against a small fixed catalog: a collection of every scalar kind,
// a date column, ready, building and expression indexes, and a text index.
// Each conjunct compiles to a filter or a LangError; nothing crashes or leaks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "core/engine/database/database.h"
#include "core/engine/database/index_spec.h"
#include "core/engine/database/open.h"
#include "lang/compile/compile_ctx.h"
#include "lang/compile/where.h"
#include "lang/fuzz_checks.h"
#include "lang/parse/parse_one.h"
#include "lang/sql/select_statement.h"

using namespace dravino;
using namespace dravino::lang;
using engine::catalog::IndexExpression;
using engine::catalog::IndexFamily;
using engine::catalog::IndexState;
using engine::store::Kind;

namespace {

// Unwraps a setup result or aborts, so a failed step stops the run at once. With a void T there is
// no value to move out, and the return is dropped at compile time.
template <typename T>
T must(engine::Result<T> r) {
  if (!r) std::abort();
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

// Owns the open database and keeps the id of its one collection, which compile_where takes with
// each conjunct.
struct Catalog {
  std::unique_ptr<engine::database::Database> db;
  uint32_t collection = 0;
};

uint64_t add_index(engine::database::Database& db, uint32_t collection, const char* name, const char* field,
                   IndexFamily family, Kind kind, std::optional<IndexExpression> expression, IndexState state) {
  engine::database::IndexRequest request;
  request.collection = collection;
  request.name = name;
  request.field = field;
  request.family = family;
  request.kind = kind;
  request.per_index_tree = expression.has_value();
  if (family == IndexFamily::Text) request.features = engine::catalog::FEATURE_TEXT;
  if (expression) request.features = engine::catalog::FEATURE_EXPRESSION_INDEX;
  request.expression = std::move(expression);
  const uint64_t id = must(db.add_index(request));
  auto descriptor = must(db.index_descriptor(id));
  // The state is written straight into the descriptor, so an index stands as Ready or Building
  // without a build being run here.
  descriptor.lifecycle = {state, 0};
  must(db.write_index_descriptor(descriptor));
  return id;
}

Catalog& catalog() {
  // Built on the first input and reused by the later ones, which compile against it and issue no
  // writes to it.
  static Catalog c = [] {
    // mkdtemp writes the generated suffix over the XXXXXX, so the template must be a writable
    // array.
    char dir[] = "/tmp/dravino-where-fuzz-XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    Catalog made;
    made.db = must(engine::database::open_database(dir, {}));
    engine::database::CollectionDefinition definition;
    definition.fields = {{"n", Kind::Int},  {"r", Kind::Real}, {"b", Kind::Bool},   {"s", Kind::Text},
                         {"ts", Kind::Int}, {"j", Kind::Json}, {"body", Kind::Text}, {"plain", Kind::Int}};
    // ts is stored as a plain Int like n; this declared type is what sets it apart as a date
    // column.
    definition.declared_types = {{"ts", "TIMESTAMPTZ"}};
    made.collection = must(made.db->create_collection("public", "t", definition));
    auto& db = *made.db;
    add_index(db, made.collection, "n_idx", "n", IndexFamily::Scalar, Kind::Int, {}, IndexState::Ready);
    add_index(db, made.collection, "r_idx", "r", IndexFamily::Scalar, Kind::Real, {}, IndexState::Ready);
    add_index(db, made.collection, "b_idx", "b", IndexFamily::Scalar, Kind::Bool, {}, IndexState::Ready);
    // s has two scalar indexes in different states, the one on the plain value Building and the
    // one on its lowered form Ready, while j and plain have none.
    add_index(db, made.collection, "s_idx", "s", IndexFamily::Scalar, Kind::Text, {}, IndexState::Building);
    add_index(db, made.collection, "s_lower", "s", IndexFamily::Scalar, Kind::Text, IndexExpression::lower(),
              IndexState::Ready);
    add_index(db, made.collection, "ts_idx", "ts", IndexFamily::Scalar, Kind::Int, {}, IndexState::Ready);
    add_index(db, made.collection, "body_text", "body", IndexFamily::Text, Kind::Text, {}, IndexState::Building);
    // Files that are already open stay usable after they are unlinked, so the directory can go now
    // and is not left behind in /tmp.
    std::filesystem::remove_all(dir);
    return made;
  }();
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Catalog& c = catalog();
  std::string text = "SELECT * FROM t WHERE ";
  text.append(reinterpret_cast<const char*>(data), size);
  auto statement = parse::parse_one(text);
  if (!statement) {
    // The prefixed text is passed, not the raw input, since the error offset counts from the start
    // of what was parsed.
    check_error(statement.error(), text);
    return 0;
  }
  const auto* select = std::get_if<front::Statement::Select>(&statement->node);
  if (!select) return 0;
  // Built in place: g++ 12 at -O1 takes the moves out of a braced list of
  // temporaries for reads of the vector member an Int never has.
  std::vector<value::ParamValue> params;
  params.emplace_back(int64_t{1});
  params.emplace_back(std::string("a"));
  std::vector<std::string> notices;
  compile::CompileCtx ctx(*c.db, params, notices, {}, nullptr);
  // The first conjunct that fails ends the loop: with a bad second one of three, the first is
  // checked in full and the third is not compiled.
  for (const auto& conjunct : select->select->conjuncts) {
    auto compiled = compile::compile_where(ctx, c.collection, conjunct);
    if (!compiled) {
      fuzz_require(!compiled.error().display().empty());
      break;
    }
    compile::CompiledFilter copy = *compiled;
    std::string out;
    fmt_debug(copy, out);
    fuzz_require(!out.empty());
  }
  return 0;
}
