/*
 * Renders catalog entries back into SQL text. index_ddl_text joins the quoted table name, the
 * index key and a method template chosen by index family, while default_generator_text spells out
 * a column's DEFAULT. The functions only build strings and keep no state.
 */
#include "lang/compile/ddl_text.h"

#include <fmt/format.h>

#include "lang/names.h"
#include "lang/overloaded.h"
#include "lang/sql_text.h"

namespace dravino::lang::compile {

namespace {

using engine::catalog::IndexFamily;

// The method and its key, "{}" standing for the key.
std::string_view method_template(IndexFamily family) {
  switch (family) {
    case IndexFamily::Scalar: return "btree ({})";
    case IndexFamily::ExactVector: return "exact ({})";
    case IndexFamily::SpatialPoint: return "gist ({})";
    case IndexFamily::Text: return "gin (to_tsvector('simple', {}))";
    case IndexFamily::QuantizedVector: return "quantized ({} vector_cosine_ops)";
    case IndexFamily::SpatialGeometry: return "gist ({})";
    case IndexFamily::VamanaGraph: return "vamana ({} vector_cosine_ops)";
  }
  // Reached only by a value outside the listed families; the bare placeholder then yields the key
  // with no method.
  return "{}";
}

}  // namespace

std::string quoted_relation_name(std::string_view stored) {
  const auto [schema, bare] = split_qualified_name(stored);
  // A NUL byte separates schema from table in a stored name. Without one, the schema part is left
  // out and only the bare name is quoted.
  if (stored.find('\0') == std::string_view::npos) return quote_ident(bare);
  return fmt::format("{}.{}", quote_ident(schema), quote_ident(bare));
}

std::string index_ddl_text(std::string_view stored_table, const engine::catalog::IndexDescriptor& index) {
  const std::string table = quoted_relation_name(stored_table);
  const std::string key = index_key_sql(index.field, index.expression);
  // The template is chosen at run time, hence fmt::runtime. The inner call turns "btree ({})" and
  // the key email into "btree (email)"; the key is passed as an argument, so braces inside it are
  // not read as placeholders.
  return fmt::format("CREATE {}INDEX {} ON {} USING {}", index.unique ? "UNIQUE " : "", quote_ident(index.name),
                     table, fmt::format(fmt::runtime(method_template(index.family)), key));
}

std::string default_generator_text(const engine::catalog::ColumnGenerator& generator) {
  using G = engine::catalog::ColumnGenerator;
  return std::visit(Overloaded{
                        [](const G::Now&) { return std::string("now()"); },
                        [](const G::Uuid4&) { return std::string("uuid4()"); },
                        [](const G::Uuid5&) { return std::string("uuid5(namespace, name)"); },
                        [](const G::Ulid&) { return std::string("ulid()"); },
                    },
                    generator.value);
}

}  // namespace dravino::lang::compile
