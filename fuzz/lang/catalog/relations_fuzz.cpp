// Relation lookup and the OID rules over arbitrary bytes: an answer that
// agrees with the table and the OID range, never a crash.
#include <cstddef>
#include <cstdint>

#include "lang/catalog/catalog_relation.h"
#include "lang/catalog/oids.h"
#include "lang/fuzz_checks.h"
#include "lang/names.h"

using namespace dravino::lang;
using namespace dravino::lang::catalog;

namespace {

bool fixed_namespace(uint32_t oid) {
  return oid == PG_CATALOG_NAMESPACE_OID || oid == PUBLIC_NAMESPACE_OID || oid == INFORMATION_SCHEMA_NAMESPACE_OID;
}

bool user_oid(uint32_t oid) { return oid >= 16'385 && oid <= 2'000'016'384; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const CatalogRelation* relation = CatalogRelation::lookup(text)) {
    const auto all = CatalogRelation::all();
    fuzz_require(relation >= all.data() && relation < all.data() + all.size());
    // The text names it, bare or with its schema.
    const bool bare = eq_ignore_ascii_case(text, relation->name);
    const bool qualified = text.size() == relation->schema.size() + 1 + relation->name.size() &&
                           eq_ignore_ascii_case(text.substr(0, relation->schema.size()), relation->schema) &&
                           text[relation->schema.size()] == '.' &&
                           eq_ignore_ascii_case(text.substr(relation->schema.size() + 1), relation->name);
    fuzz_require(bare || qualified);
  }
  // The first NUL, if any, splits the input into a schema and a name.
  const auto [schema, name] = split_qualified_name(text);
  fuzz_require(user_oid(relation_oid(schema, name)) && user_oid(index_oid(text)) &&
               user_oid(constraint_oid(schema, name)));
  const uint32_t space = namespace_oid(schema);
  fuzz_require(user_oid(space) || fixed_namespace(space));
  return 0;
}
