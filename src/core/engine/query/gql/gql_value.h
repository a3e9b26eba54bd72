// GqlValue: a value of the GQL runtime, held in every slot of a row. Kinds,
// in their fixed order (the kind code is the position): Null, Bool, Int
// (signed 64-bit), Float (binary64), Text, Json, Vector (f32), Geo (a
// geometry as its JSON), Bytes, Node, Edge, Path and List. Every payload
// larger than a word is shared and immutable, so a value copies in constant
// time. One total order, a three-valued equality, a hash that agrees with
// the order, and a byte measure for the memory budgets.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "core/engine/catalog/graph_keys.h"
#include "core/engine/query/gql/gql_hasher.h"
#include "core/engine/query/gql/gql_type.h"
#include "core/json/json_value.h"
#include "core/kernel/fault.h"

namespace dravino::engine::query::gql {

// The answer of a condition: 0 TRUE, 1 FALSE, 2 UNKNOWN (NULL).
enum class Truth : uint8_t { True, False, Unknown };

struct NodeRef {
  store::EntityId id;
  bool operator==(const NodeRef&) const = default;
};

struct EdgeRef {
  catalog::EdgeKey key;
  uint64_t id = 0;                               // 0: the edge has none
  std::shared_ptr<const JsonValue> bag;          // the property bag, when the edge carries one
};

// One segment of a path: a Start (no parent) or a Step that walked `edge`
// from its parent's node to `node`. Paths of one search share their common
// prefix; a chain may be millions of steps long, so nothing here recurses
// over it, release included.
struct PathSegment {
  PathSegment(NodeRef start) : node(start) {}
  PathSegment(std::shared_ptr<const PathSegment> parent, EdgeRef edge, bool forward, NodeRef node, uint32_t len)
      : edge(std::move(edge)), node(node), len(len), forward(forward), parent_(std::move(parent)) {}
  PathSegment(const PathSegment&) = delete;
  PathSegment& operator=(const PathSegment&) = delete;
  ~PathSegment();

  bool is_start() const { return parent_ == nullptr; }
  const PathSegment* parent() const { return parent_.get(); }

  EdgeRef edge;       // a Step's
  NodeRef node;       // the Start's node, or the node a Step reaches
  uint32_t len = 0;   // steps up to and including this one; 0 for a Start
  bool forward = false;

 private:
  // Mutable only so that the destructor can unlink a chain iteratively.
  mutable std::shared_ptr<const PathSegment> parent_;
};

using PathRef = std::shared_ptr<const PathSegment>;

PathRef make_path_start(NodeRef node);
// A Step after `parent`, its len one more than the parent's.
PathRef make_path_step(PathRef parent, EdgeRef edge, bool forward, NodeRef node);

struct PathSteps {
  NodeRef start;
  std::vector<std::pair<EdgeRef, bool>> steps;  // (edge, forward), first step first
};
PathSteps collect_path_steps(const PathSegment& last);

class GqlValue;

struct ListRef {
  std::shared_ptr<const std::vector<GqlValue>> items;
  GqlType elem;  // owned by the list value
};

class GqlValue {
 public:
  enum class Kind : uint8_t { Null, Bool, Int, Float, Text, Json, Vector, Geo, Bytes, Node, Edge, Path, List };

  using SharedText = std::shared_ptr<const std::string>;
  using SharedJson = std::shared_ptr<const JsonValue>;
  using SharedVector = std::shared_ptr<const std::vector<float>>;
  using SharedBytes = std::shared_ptr<const std::vector<uint8_t>>;

  GqlValue() = default;
  static GqlValue boolean(bool v) { return GqlValue(v); }
  static GqlValue integer(int64_t v) { return GqlValue(v); }
  static GqlValue floating(double v) { return GqlValue(v); }
  static GqlValue text(SharedText v) { return GqlValue(std::move(v)); }
  static GqlValue text(std::string v) { return GqlValue(std::make_shared<const std::string>(std::move(v))); }
  static GqlValue json(SharedJson v) { return GqlValue(std::move(v)); }
  static GqlValue json(JsonValue v) { return GqlValue(std::make_shared<const JsonValue>(std::move(v))); }
  static GqlValue vector(SharedVector v) { return GqlValue(std::move(v)); }
  static GqlValue vector(std::vector<float> v) {
    return GqlValue(std::make_shared<const std::vector<float>>(std::move(v)));
  }
  static GqlValue geo(SharedJson v) { return GqlValue(Geo{std::move(v)}); }
  static GqlValue bytes(std::vector<uint8_t> v) {
    return GqlValue(std::make_shared<const std::vector<uint8_t>>(std::move(v)));
  }
  static GqlValue node(store::EntityId id) { return GqlValue(NodeRef{id}); }
  static GqlValue edge(EdgeRef v) { return GqlValue(std::move(v)); }
  static GqlValue path(PathRef v) { return GqlValue(std::move(v)); }
  static GqlValue list(std::vector<GqlValue> items, GqlType elem);

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  bool is_null() const { return kind() == Kind::Null; }

  // Each accessor requires its kind.
  bool as_bool() const { return get<bool>(); }
  int64_t as_int() const { return get<int64_t>(); }
  double as_float() const { return get<double>(); }
  const std::string& as_text() const { return *get<SharedText>(); }
  const JsonValue& as_json() const { return *get<SharedJson>(); }
  const std::vector<float>& as_vector() const { return *get<SharedVector>(); }
  const JsonValue& as_geo() const { return *get<Geo>().json; }
  const std::vector<uint8_t>& as_bytes() const { return *get<SharedBytes>(); }
  const NodeRef& as_node() const { return get<NodeRef>(); }
  const EdgeRef& as_edge() const { return get<EdgeRef>(); }
  const PathSegment& as_path() const { return *get<PathRef>(); }
  const PathRef& path_ref() const { return get<PathRef>(); }
  const ListRef& as_list() const { return get<ListRef>(); }
  const std::vector<GqlValue>& list_items() const { return *get<ListRef>().items; }

  // The total order of ORDER BY, grouping, DISTINCT, MIN and MAX: kinds rank
  // Null < Bool < numbers < Text < Json < Vector < Geo < Bytes < Node < Edge
  // < Path < List; an Int and a Float compare exactly by value; every NaN is
  // equal to every other and above every number; -0.0 equals 0.
  static std::weak_ordering total_cmp(const GqlValue& a, const GqlValue& b);
  // The equality of GQL comparisons: Unknown when either side is Null; lists
  // element by element (a FALSE pair decides, else an Unknown one); any
  // other pair is True exactly when total_cmp finds them equal.
  static Truth equals(const GqlValue& a, const GqlValue& b);

  // Feeds the hasher so that values equal under total_cmp hash alike.
  void hash(GqlHasher& hasher) const;

  // The budget measure: 72 for the value and its payload's bytes.
  uint64_t bytes() const;

  // "NULL", "a boolean", "an integer", ...: how messages name a kind.
  static const char* kind_name(Kind kind);
  // Int(42), Text("a"), Node(NodeRef(EntityId { ... })), List(ListRef { items: [...], elem: Int }).
  void fmt_debug(std::string& out) const;
  // `pretty`: the alternate form, every field and element on its own
  // indented line.
  std::string debug_text(bool pretty = false) const;

 private:
  struct Geo {
    SharedJson json;
  };
  using Storage = std::variant<std::monostate, bool, int64_t, double, SharedText, SharedJson, SharedVector, Geo,
                               SharedBytes, NodeRef, EdgeRef, PathRef, ListRef>;

  // Never a copy or move of a GqlValue, which a non-const one would pick.
  template <typename T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, GqlValue>)
  explicit GqlValue(T&& v) : value_(std::forward<T>(v)) {}

  template <typename T>
  const T& get() const {
    const T* v = std::get_if<T>(&value_);
    kernel::check(v != nullptr, "a GQL value is read as its own kind");
    return *v;
  }

  Storage value_;
};

// The budget measure of a row: each value's 72 and payload, the path
// segments shared by several values of the row counted once. An empty row
// measures 0.
uint64_t row_bytes(std::span<const GqlValue> row);

// A path with the values of a row: the key under which the enumerating path
// search remembers what it has produced. Paths compare segment by segment
// from their ends (a shared segment ends the walk), rows by total_cmp.
// "EdgeKey { source: …, context: …, edge_type: …, destination: … }", as an
// edge value's debug text shows its key.
std::string edge_key_debug_text(const catalog::EdgeKey& key);

struct PathRowKey {
  PathRef path;
  std::vector<GqlValue> row;

  bool operator==(const PathRowKey& other) const;
};

}  // namespace dravino::engine::query::gql
