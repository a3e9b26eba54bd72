// CREATE INDEX: the declaration is admitted against the collection's
// declared fields and registered in state building (add_index), the
// registration is committed, the index is built over the rows the
// collection holds (index_build.cpp) and the build committed. An index
// whose build fails (a unique index that meets a duplicate, a failed
// write, memory that runs out) is rolled back and removed, the removal
// committed, before the build's failure is reported.
#include <algorithm>

#include "core/engine/build/index_build.h"
#include "core/engine/database/database.h"
#include "core/engine/index/text/text_keys.h"
#include "core/engine/index/text/text_records.h"

namespace dravino::engine::database {

namespace {

using store::Kind;

bool scalar_kind(const Kind& k) { return k == Kind::Bool || k == Kind::Int || k == Kind::Real || k == Kind::Text; }
bool vector_kind(const Kind& k) {
  return k.is_vector() && k.dimension() >= 1 && k.dimension() <= catalog::MAX_VECTOR_DIMENSION;
}

// What each non-expression form creates, and the field kind it needs.
struct FormRule {
  catalog::IndexFamily family;
  uint64_t feature;
  bool per_index_tree;
  bool (*accepts)(const Kind&);
  const char* mismatch;
};

FormRule rule_of(const IndexSpec::Scalar&) {
  return {catalog::IndexFamily::Scalar, 0, true, scalar_kind, "scalar index requires bool/int/real/text"};
}
FormRule rule_of(const IndexSpec::Text&) {
  return {catalog::IndexFamily::Text, catalog::FEATURE_TEXT, false, [](const Kind& k) { return k == Kind::Text; },
          "text index requires a Text field"};
}
FormRule rule_of(const IndexSpec::SpatialPoint&) {
  return {catalog::IndexFamily::SpatialPoint, catalog::FEATURE_SPATIAL_POINT, true,
          [](const Kind& k) { return k == Kind::Point; }, "spatial point index requires a Point field"};
}
FormRule rule_of(const IndexSpec::SpatialGeometry&) {
  return {catalog::IndexFamily::SpatialGeometry, catalog::FEATURE_SPATIAL_GEOMETRY, false,
          [](const Kind& k) { return k == Kind::Geo; }, "spatial geometry index requires a Geo field"};
}
FormRule rule_of(const IndexSpec::ExactVector&) {
  return {catalog::IndexFamily::ExactVector, catalog::FEATURE_EXACT_VECTOR, false, vector_kind,
          "exact vector index requires a vector field"};
}
FormRule rule_of(const IndexSpec::QuantizedVector&) {
  return {catalog::IndexFamily::QuantizedVector, catalog::FEATURE_QUANTIZED_VECTOR, false, vector_kind,
          "quantized vector index requires a vector field"};
}
FormRule rule_of(const IndexSpec::Vamana&) {
  return {catalog::IndexFamily::VamanaGraph, catalog::FEATURE_VAMANA, false, vector_kind,
          "vamana graph index requires a vector field"};
}

Error name_lengths() { return Error::invalid_input("index name and field require 1..128 UTF-8 bytes"); }

// The declared kind of `field`.
Result<Kind> declared_kind(Database& db, uint32_t collection, std::string_view field) {
  auto info = db.collection_info(collection);
  if (!info) return std::unexpected(std::move(info.error()));
  for (const auto& column : info->columns) {
    if (column.name == field) return column.kind;
  }
  return std::unexpected(Error::invalid_input("index field must be declared"));
}

template <typename Form>
Result<uint64_t> register_plain_index(Database& db, uint32_t collection, std::string_view name, const Form& form,
                                      bool unique) {
  if (auto r = build::check_build_writer(db); !r) return std::unexpected(std::move(r.error()));
  const FormRule rule = rule_of(form);
  if (rule.family == catalog::IndexFamily::Scalar &&
      (!catalog::is_index_name(name) || !catalog::is_index_name(form.field))) {
    return std::unexpected(name_lengths());
  }
  auto kind = declared_kind(db, collection, form.field);
  if (!kind) return std::unexpected(std::move(kind.error()));
  if (!rule.accepts(*kind)) return std::unexpected(Error::invalid_input(rule.mismatch));
  return db.add_index(IndexRequest{collection, std::string(name), form.field, rule.family, *kind, unique,
                                   rule.feature, rule.per_index_tree, std::nullopt});
}

}  // namespace

Result<uint64_t> Database::check_index_field(uint32_t collection, std::string_view name, std::string_view field,
                                             const std::optional<std::string>& member) {
  if (auto r = build::check_build_writer(*this); !r) return std::unexpected(std::move(r.error()));
  if (!catalog::is_index_name(name) || !catalog::is_index_name(field)) return std::unexpected(name_lengths());
  auto kind = declared_kind(*this, collection, field);
  if (!kind) return std::unexpected(std::move(kind.error()));
  if (!member && *kind != Kind::Text) {
    return std::unexpected(Error::invalid_input("lower(col) is an expression over a TEXT field"));
  }
  if (member && *kind != Kind::Json) {
    return std::unexpected(Error::invalid_input("col->>'member' is an expression over a JSONB field"));
  }
  if (member && !catalog::is_index_name(*member)) {
    return std::unexpected(Error::invalid_input("a JSON member name requires 1..128 UTF-8 bytes"));
  }
  const uint64_t features =
      member ? catalog::FEATURE_EXPRESSION_INDEX | catalog::FEATURE_JSON_PATH_INDEX : catalog::FEATURE_EXPRESSION_INDEX;
  return add_index(IndexRequest{
      collection, std::string(name), std::string(field), catalog::IndexFamily::Scalar, Kind::Text, false, features,
      true, member ? catalog::IndexExpression::json_member(*member) : catalog::IndexExpression::lower()});
}

Result<void> Database::create_index(uint32_t collection, std::string_view name, const IndexSpec& spec) {
  auto registered = std::visit(
      [&](const auto& form) -> Result<uint64_t> {
        using Form = std::decay_t<decltype(form)>;
        if constexpr (std::is_same_v<Form, IndexSpec::Lower>) {
          return check_index_field(collection, name, form.field, std::nullopt);
        } else if constexpr (std::is_same_v<Form, IndexSpec::JsonMember>) {
          return check_index_field(collection, name, form.field, form.member);
        } else if constexpr (std::is_same_v<Form, IndexSpec::Scalar>) {
          return register_plain_index(*this, collection, name, form, form.unique);
        } else {
          return register_plain_index(*this, collection, name, form, false);
        }
      },
      spec.value);
  if (!registered) return std::unexpected(std::move(registered.error()));
  const uint64_t index = *registered;
  const uint64_t batch =
      std::holds_alternative<IndexSpec::Vamana>(spec.value) ? VAMANA_BUILD_BATCH : INDEX_BUILD_BATCH;
  if (std::holds_alternative<IndexSpec::Text>(spec.value)) {
    // Every text index holds its corpus statistics from its creation on.
    const index::text::CorpusStatistics empty;
    if (auto r = gated_put(index::text::corpus_statistics_key(index), empty.encode()); !r) {
      return poison_with<void>(std::move(r.error()));
    }
  }
  // A registration whose commit fails, a build that fails any way, or one
  // that unwinds (memory running out), takes the index with it: a CREATE
  // INDEX that fails leaves no trace.
  Result<uint64_t> built = 0;
  try {
    if (auto r = commit(); !r) {
      built = std::unexpected(std::move(r.error()));
    } else {
      built = build_index(index, batch);
    }
  } catch (...) {
    poison_unwound();
    (void)remove_unbuilt_index(collection, index);
    throw;
  }
  if (built) return commit();
  if (auto r = remove_unbuilt_index(collection, index); !r) return r;
  return std::unexpected(std::move(built.error()));
}

// After the rollback the index is registered when some commit of its
// creation reached the log (a commit can fail after writing it, in its
// sync). Its removal commits after every step, as a drop resumes from its
// last commit, so that no commit outgrows the log allowance whatever the
// build had committed.
Result<void> Database::remove_unbuilt_index(uint32_t collection, uint64_t index) {
  if (auto r = rollback(); !r) return r;
  auto registry = index_registry(collection);
  if (!registry) return std::unexpected(std::move(registry.error()));
  if (std::ranges::none_of(*registry, [&](const catalog::IndexDescriptor& d) { return d.id == index; })) return {};
  return remove_index(index);
}

}  // namespace dravino::engine::database
