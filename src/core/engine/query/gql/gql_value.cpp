/*
 * Gives GQL values a total order, an equality that can be Unknown, a hash, a byte measure and a
 * debug text, each dispatching on the value's kind. total_cmp is the base: equals and PathRowKey
 * rest on it, and hash has to feed the same words for values it calls equivalent, so the two must
 * change together. Paths are chains linked from the last step back to the start and may share
 * prefixes; code that needs start-first order goes through segments_in_order, the rest follows the
 * links.
 */
#include "core/engine/query/gql/gql_value.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "core/json/json_debug.h"
#include "core/kernel/debug_text.h"

namespace dravino::engine::query::gql {

// --- Paths ---------------------------------------------------------------

PathSegment::~PathSegment() {
  // Unlink the chain one segment at a time while this path is its only
  // holder, so a long path is not released by recursion.
  std::shared_ptr<const PathSegment> next = std::move(parent_);
  // A count of one means next is the last holder, so its parent is taken out first and the segment
  // then dies with no chain left to release. A higher count means another path still uses the
  // rest, and the loop stops after giving up just its own reference.
  while (next && next.use_count() == 1) {
    std::shared_ptr<const PathSegment> after = std::move(next->parent_);
    next = std::move(after);
  }
}

PathRef make_path_start(NodeRef node) { return std::make_shared<PathSegment>(node); }

PathRef make_path_step(PathRef parent, EdgeRef edge, bool forward, NodeRef node) {
  kernel::check(parent != nullptr, "a path step follows a segment");
  // The length grows by one per step; segments_in_order sizes its vector by it, and PathRowKey
  // rejects paths of unequal length by it.
  const uint32_t len = parent->len + 1;
  return std::make_shared<PathSegment>(std::move(parent), std::move(edge), forward, node, len);
}

namespace {

// The segments of a path from its Start to its last step.
std::vector<const PathSegment*> segments_in_order(const PathSegment& last) {
  std::vector<const PathSegment*> out;
  out.reserve(last.len + 1);
  // Links lead backwards, hence the reverse below. The raw pointers hold only as long as the
  // caller keeps the last segment alive.
  for (const PathSegment* s = &last; s != nullptr; s = s->parent()) out.push_back(s);
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace

PathSteps collect_path_steps(const PathSegment& last) {
  std::vector<const PathSegment*> segments = segments_in_order(last);
  // A path has at least its Start, so front exists and size() - 1 below cannot wrap. The nodes of
  // later steps are not copied out.
  PathSteps out{segments.front()->node, {}};
  out.steps.reserve(segments.size() - 1);
  for (size_t i = 1; i < segments.size(); ++i) out.steps.emplace_back(segments[i]->edge, segments[i]->forward);
  return out;
}

// elem is stored as given, without a check against the items. Two lists that differ only in elem
// compare and hash alike.
GqlValue GqlValue::list(std::vector<GqlValue> items, GqlType elem) {
  return GqlValue(ListRef{std::make_shared<const std::vector<GqlValue>>(std::move(items)), std::move(elem)});
}

// --- Order -----------------------------------------------------------------

namespace {

using Ord = std::weak_ordering;

// 2^127 is exact as a double and one past the largest __int128, so a float from -2^127 up to but
// not including it converts without overflow.
constexpr double kTwo127 = 170141183460469231731687303715884105728.0;

// Every NaN ties with every other and sorts above all numbers, infinity included; the plain
// operators alone would leave NaN unordered and break sorting. -0.0 and 0.0 tie.
Ord float_cmp(double a, double b) {
  if (std::isnan(a)) return std::isnan(b) ? Ord::equivalent : Ord::greater;
  if (std::isnan(b)) return Ord::less;
  if (a < b) return Ord::less;
  if (a > b) return Ord::greater;
  return Ord::equivalent;
}

// An integer against a float, exactly: the float's integral part decides,
// then its fraction.
Ord int_float_cmp(__int128 i, double f) {
  // NaN and both range limits must be ruled out before the cast below, since converting a double
  // that does not fit is undefined.
  if (std::isnan(f) || f >= kTwo127) return Ord::less;
  if (f < -kTwo127) return Ord::greater;
  const double truncated = std::trunc(f);
  const auto t = static_cast<__int128>(truncated);
  // Comparing as integers keeps what a double would round away: 9007199254740993 is greater than
  // 9007199254740992.0. When the integral parts tie the fraction decides, so 2 is less than 2.5
  // and -2 is greater than -2.5.
  if (i != t) return i < t ? Ord::less : Ord::greater;
  if (f > truncated) return Ord::less;
  if (f < truncated) return Ord::greater;
  return Ord::equivalent;
}

// Turns less into greater and back, for callers that had to swap the operands to put the integer
// first.
Ord reverse(Ord o) { return 0 <=> o; }

// A JSON number as the integer it stores, or its double.
struct JsonNumber {
  // Selects the field that counts: i when true, f when false.
  bool integral = false;
  __int128 i = 0;
  double f = 0;
};

// Signed and unsigned integers both widen to __int128, so 18446744073709551615 stays positive and
// compares by value with -1. The default is meant for floats; callers come here only with rank 2.
JsonNumber json_number(const JsonValue& j) {
  switch (j.type()) {
    case JsonValue::value_t::number_integer: return {true, j.get<int64_t>(), 0};
    case JsonValue::value_t::number_unsigned: return {true, j.get<uint64_t>(), 0};
    default: return {false, 0, j.get<double>()};
  }
}

Ord number_cmp(const JsonNumber& a, const JsonNumber& b) {
  if (a.integral && b.integral) return a.i <=> b.i;
  if (a.integral) return int_float_cmp(a.i, b.f);
  if (b.integral) return reverse(int_float_cmp(b.i, a.f));
  return float_cmp(a.f, b.f);
}

// The three number forms share a rank so that 1 and 1.0 go on to compare by value. hash_json feeds
// this rank too, so renumbering changes hashes as well as order.
int json_rank(const JsonValue& j) {
  switch (j.type()) {
    case JsonValue::value_t::null: return 0;
    case JsonValue::value_t::boolean: return 1;
    case JsonValue::value_t::number_integer:
    case JsonValue::value_t::number_unsigned:
    case JsonValue::value_t::number_float: return 2;
    case JsonValue::value_t::string: return 3;
    case JsonValue::value_t::array: return 4;
    default: return 5;
  }
}

// Bytes compare as unsigned and a prefix sorts first, so "ab" comes before "abc"; no locale takes
// part.
Ord bytes_cmp(std::string_view a, std::string_view b) {
  const int c = a.compare(b);
  return c < 0 ? Ord::less : c > 0 ? Ord::greater : Ord::equivalent;
}

// Depth is bounded by the JSON reader's nesting limit.
Ord compare_json(const JsonValue& a, const JsonValue& b) {
  const int ra = json_rank(a);
  const int rb = json_rank(b);
  if (ra != rb) return ra <=> rb;
  switch (ra) {
    case 0: return Ord::equivalent;
    case 1: return a.get<bool>() <=> b.get<bool>();
    case 2: return number_cmp(json_number(a), json_number(b));
    case 3: return bytes_cmp(a.get_ref<const std::string&>(), b.get_ref<const std::string&>());
    case 4: {
      // The first differing element decides and length only breaks ties: [1, 2] is before [1, 2,
      // 0], which is before [1, 3].
      const size_t n = std::min(a.size(), b.size());
      for (size_t i = 0; i < n; ++i) {
        if (Ord o = compare_json(a[i], b[i]); o != 0) return o;
      }
      return a.size() <=> b.size();
    }
    default: {
      // Members are paired in iteration order, key before value, and the count comes last. So
      // {"a":1} is before {"a":1,"b":0}, but {"a":2} is after it.
      auto ia = a.begin();
      auto ib = b.begin();
      for (; ia != a.end() && ib != b.end(); ++ia, ++ib) {
        if (Ord o = bytes_cmp(ia.key(), ib.key()); o != 0) return o;
        if (Ord o = compare_json(ia.value(), ib.value()); o != 0) return o;
      }
      return a.size() <=> b.size();
    }
  }
}

Ord entity_cmp(const store::EntityId& a, const store::EntityId& b) {
  if (a.collection != b.collection) return a.collection <=> b.collection;
  return a.sequence <=> b.sequence;
}

// The key's source, context, type and destination, then the id; never the bag.
Ord edge_cmp(const EdgeRef& a, const EdgeRef& b) {
  if (Ord o = entity_cmp(a.key.source, b.key.source); o != 0) return o;
  if (a.key.context != b.key.context) return a.key.context <=> b.key.context;
  if (a.key.edge_type != b.key.edge_type) return a.key.edge_type <=> b.key.edge_type;
  if (Ord o = entity_cmp(a.key.destination, b.key.destination); o != 0) return o;
  // Parallel edges can share a whole key, and the id is what keeps them apart.
  return a.id <=> b.id;
}

// Order is by start node, then each step's edge and direction, then length. The node a step
// reaches is left out here, in hash and in PathRowKey alike, so edge and direction have to
// determine it.
Ord compare_paths(const PathSegment& a, const PathSegment& b) {
  if (&a == &b) return Ord::equivalent;
  std::vector<const PathSegment*> sa = segments_in_order(a);
  std::vector<const PathSegment*> sb = segments_in_order(b);
  if (Ord o = entity_cmp(sa[0]->node.id, sb[0]->node.id); o != 0) return o;
  const size_t n = std::min(sa.size(), sb.size());
  for (size_t i = 1; i < n; ++i) {
    // The same segment object means the same step, so a shared prefix costs one pointer test per
    // step.
    if (sa[i] == sb[i]) continue;
    if (Ord o = edge_cmp(sa[i]->edge, sb[i]->edge); o != 0) return o;
    if (sa[i]->forward != sb[i]->forward) return sa[i]->forward <=> sb[i]->forward;
  }
  return sa.size() <=> sb.size();
}

// Float drops onto Int's rank and every later kind moves down one, leaving no gap: Int and Float
// are both 2, Text is 3.
int kind_rank(GqlValue::Kind kind) {
  const int k = static_cast<int>(kind);
  return k <= static_cast<int>(GqlValue::Kind::Int) ? k : k - 1;
}

bool edges_equal(const EdgeRef& a, const EdgeRef& b) { return a.key == b.key && a.id == b.id; }

}  // namespace

Ord GqlValue::total_cmp(const GqlValue& a, const GqlValue& b) {
  const Kind ka = a.kind();
  const Kind kb = b.kind();
  // Past this point the kinds are equal or are an Int and a Float, which is why the other cases
  // read b with a's accessor.
  if (kind_rank(ka) != kind_rank(kb)) return kind_rank(ka) <=> kind_rank(kb);
  switch (ka) {
    case Kind::Null: return Ord::equivalent;
    case Kind::Bool: return a.as_bool() <=> b.as_bool();
    case Kind::Int:
      return kb == Kind::Int ? a.as_int() <=> b.as_int() : int_float_cmp(a.as_int(), b.as_float());
    case Kind::Float:
      return kb == Kind::Float ? float_cmp(a.as_float(), b.as_float())
                               : reverse(int_float_cmp(b.as_int(), a.as_float()));
    case Kind::Text: return bytes_cmp(a.as_text(), b.as_text());
    case Kind::Json: return compare_json(a.as_json(), b.as_json());
    case Kind::Geo: return compare_json(a.as_geo(), b.as_geo());
    case Kind::Vector: {
      const std::vector<float>& va = a.as_vector();
      const std::vector<float>& vb = b.as_vector();
      const size_t n = std::min(va.size(), vb.size());
      for (size_t i = 0; i < n; ++i) {
        // The floats widen to double without loss, and NaN components tie, so a vector holding NaN
        // is equivalent to itself.
        if (Ord o = float_cmp(va[i], vb[i]); o != 0) return o;
      }
      return va.size() <=> vb.size();
    }
    case Kind::Bytes: {
      const std::vector<uint8_t>& va = a.as_bytes();
      const std::vector<uint8_t>& vb = b.as_bytes();
      return std::lexicographical_compare_three_way(va.begin(), va.end(), vb.begin(), vb.end());
    }
    case Kind::Node: return entity_cmp(a.as_node().id, b.as_node().id);
    case Kind::Edge: return edge_cmp(a.as_edge(), b.as_edge());
    case Kind::Path: return compare_paths(a.as_path(), b.as_path());
    case Kind::List: {
      const std::vector<GqlValue>& la = a.list_items();
      const std::vector<GqlValue>& lb = b.list_items();
      const size_t n = std::min(la.size(), lb.size());
      for (size_t i = 0; i < n; ++i) {
        // Nested nulls tie here, as grouping needs, whereas equals answers Unknown for them.
        if (Ord o = total_cmp(la[i], lb[i]); o != 0) return o;
      }
      return la.size() <=> lb.size();
    }
  }
  kernel::fault("a GQL value has a kind of its own");
}

Truth GqlValue::equals(const GqlValue& a, const GqlValue& b) {
  if (a.is_null() || b.is_null()) return Truth::Unknown;
  if (a.kind() == Kind::List && b.kind() == Kind::List) {
    const std::vector<GqlValue>& la = a.list_items();
    const std::vector<GqlValue>& lb = b.list_items();
    // Lengths decide before any null is seen: [null] against [1, 2] is False, not Unknown.
    if (la.size() != lb.size()) return Truth::False;
    bool unknown = false;
    for (size_t i = 0; i < la.size(); ++i) {
      const Truth t = equals(la[i], lb[i]);
      // One certain difference outweighs any null: [1, null] against [2, 2] is False, while
      // against [1, 2] it is Unknown.
      if (t == Truth::False) return Truth::False;
      unknown = unknown || t == Truth::Unknown;
    }
    return unknown ? Truth::Unknown : Truth::True;
  }
  // Under the total order 2 equals 2.0, and NaN equals NaN, unlike the IEEE comparison.
  return total_cmp(a, b) == 0 ? Truth::True : Truth::False;
}

bool PathRowKey::operator==(const PathRowKey& other) const {
  const PathSegment* a = path.get();
  const PathSegment* b = other.path.get();
  // Walks both chains from the last step and stops once the pointers meet, because everything
  // before a shared segment is shared too. Two null paths go straight to the row.
  while (a != b) {
    if (a->is_start() != b->is_start()) return false;
    if (a->is_start()) {
      if (a->node != b->node) return false;
      break;
    }
    // Unequal lengths already fail at the first pair of steps, so from then on both chains reach
    // their Start together.
    if (a->len != b->len || a->forward != b->forward || !edges_equal(a->edge, b->edge)) return false;
    a = a->parent();
    b = b->parent();
  }
  if (row.size() != other.row.size()) return false;
  for (size_t i = 0; i < row.size(); ++i) {
    // Uses the total order, not equals, so a Null slot matches a Null slot and the key can find
    // itself again.
    if (GqlValue::total_cmp(row[i], other.row[i]) != 0) return false;
  }
  return true;
}

// --- Hash ------------------------------------------------------------------

namespace {

// Integers and integral floats below 2^127 in magnitude alike, so 2 and 2.0
// meet; every NaN alike; any other float by its bits.
void number_key_hash(GqlHasher& h, const JsonNumber& n) {
  // The leading byte keeps the three forms apart: 0 for an integer, 1 for NaN, 2 for raw bits.
  if (n.integral) {
    h.u8(0);
    h.i128(n.i);
  } else if (std::isnan(n.f)) {
    // NaNs can differ in their bits yet tie in float_cmp, so no bits are fed.
    h.u8(1);
  } else if (std::fabs(n.f) < kTwo127 && std::trunc(n.f) == n.f) {
    // 2.0 feeds 0 and then the integer 2, just as Int 2 does. -0.0 becomes 0 in the cast and so
    // meets 0.0, with which it compares equal.
    h.u8(0);
    h.i128(static_cast<__int128>(n.f));
  } else {
    // Fractions, infinities and magnitudes from 2^127 up arrive here; zero does not, so floats
    // that compare equal have equal bits.
    h.u8(2);
    uint64_t bits;
    std::memcpy(&bits, &n.f, 8);
    h.u64(bits);
  }
}

// For "abc" this feeds one tail word carrying the three bytes and the count 3 in its top byte,
// then 0xFF.
void hash_text(GqlHasher& h, std::string_view s) {
  h.bytes({reinterpret_cast<const uint8_t*>(s.data()), s.size()});
  h.u8(0xFF);
}

void hash_json(GqlHasher& h, const JsonValue& j) {
  const int rank = json_rank(j);
  h.u8(static_cast<uint8_t>(rank));
  switch (rank) {
    case 0: break;
    case 1: h.u8(j.get<bool>()); break;
    case 2: number_key_hash(h, json_number(j)); break;
    case 3: hash_text(h, j.get_ref<const std::string&>()); break;
    case 4:
      // The count goes in before the elements so nesting stays visible: [[1], 2] and [[1, 2]] hold
      // the same numbers but feed different counts.
      h.u64(j.size());
      for (const JsonValue& e : j) hash_json(h, e);
      break;
    default:
      h.u64(j.size());
      for (auto it = j.begin(); it != j.end(); ++it) {
        hash_text(h, it.key());
        hash_json(h, it.value());
      }
  }
}

void hash_entity(GqlHasher& h, const store::EntityId& e) {
  h.u32(e.collection.value);
  h.u64(e.sequence);
}

// Feeds the fields edge_cmp reads and omits the bag, so the same edge with and without its bag
// hashes alike.
void hash_edge(GqlHasher& h, const EdgeRef& e) {
  hash_entity(h, e.key.source);
  h.u64(e.key.context.value);
  h.u64(e.key.edge_type.value);
  hash_entity(h, e.key.destination);
  h.u64(e.id);
}

}  // namespace

// Each kind feeds its own leading number, except that Int and Float share 2 because they can be
// equal. A field added to total_cmp can be left out here at the price of collisions, but a field
// total_cmp ignores must not be fed.
void GqlValue::hash(GqlHasher& h) const {
  switch (kind()) {
    case Kind::Null: h.u8(0); return;
    case Kind::Bool:
      h.u8(1);
      h.u8(as_bool());
      return;
    case Kind::Int:
      h.u8(2);
      number_key_hash(h, {true, as_int(), 0});
      return;
    case Kind::Float:
      h.u8(2);
      number_key_hash(h, {false, 0, as_float()});
      return;
    case Kind::Text:
      h.u8(3);
      hash_text(h, as_text());
      return;
    case Kind::Json:
      h.u8(4);
      hash_json(h, as_json());
      return;
    case Kind::Vector:
      h.u8(5);
      h.u64(as_vector().size());
      // Going through number_key_hash rather than the raw bytes lets NaN and -0.0 components agree
      // with float_cmp.
      for (float f : as_vector()) number_key_hash(h, {false, 0, f});
      return;
    case Kind::Geo:
      h.u8(6);
      hash_json(h, as_geo());
      return;
    case Kind::Bytes:
      h.u8(7);
      h.u64(as_bytes().size());
      h.bytes(as_bytes());
      return;
    case Kind::Node:
      h.u8(8);
      hash_entity(h, as_node().id);
      return;
    case Kind::Edge:
      h.u8(9);
      hash_edge(h, as_edge());
      return;
    case Kind::Path: {
      h.u8(10);
      const PathSegment* s = &as_path();
      // Steps are fed from the last one back, which follows the links without building a vector;
      // the start node closes the feed.
      h.u32(s->len);
      for (; !s->is_start(); s = s->parent()) {
        hash_edge(h, s->edge);
        h.u8(s->forward);
      }
      hash_entity(h, s->node.id);
      return;
    }
    case Kind::List:
      h.u8(11);
      h.u64(list_items().size());
      for (const GqlValue& item : list_items()) item.hash(h);
      return;
  }
}

// --- Budget measure ----------------------------------------------------------

namespace {

// Fixed charges, not sizeof, so the measure does not follow changes in memory layout. A Text of 5
// bytes costs 72 + 16 + 5 = 93.
constexpr uint64_t kValueBytes = 72;
constexpr uint64_t kPayloadBytes = 16;
constexpr uint64_t kSegmentBytes = 112;

// Each JSON value costs 32, plus its text, or 24 and the key's length per member: {"a":1} is 32 +
// 24 + 1 + 32 = 89.
uint64_t json_bytes(const JsonValue& j) {
  uint64_t n = 32;
  if (j.is_string()) n += j.get_ref<const std::string&>().size();
  if (j.is_array()) {
    for (const JsonValue& e : j) n += json_bytes(e);
  }
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it) n += 24 + it.key().size() + json_bytes(it.value());
  }
  return n;
}

uint64_t bag_bytes(const EdgeRef& e) { return e.bag ? kPayloadBytes + json_bytes(*e.bag) : 0; }

// Path segments already counted are shared by every value measured with one
// set, so a prefix common to several paths of a row counts once.
using CountedSegments = std::unordered_set<const PathSegment*>;

// Leaves out the value's own kValueBytes, which the caller adds. A list of two integers gives 16 +
// 2 * 72 = 160 here and 232 in bytes().
uint64_t payload_bytes(const GqlValue& v, CountedSegments& counted) {
  using Kind = GqlValue::Kind;
  switch (v.kind()) {
    case Kind::Text: return kPayloadBytes + v.as_text().size();
    case Kind::Bytes: return kPayloadBytes + v.as_bytes().size();
    case Kind::Vector: return kPayloadBytes + 4 * v.as_vector().size();
    case Kind::Json: return kPayloadBytes + json_bytes(v.as_json());
    case Kind::Geo: return kPayloadBytes + json_bytes(v.as_geo());
    case Kind::Edge: return bag_bytes(v.as_edge());
    case Kind::List: {
      uint64_t n = kPayloadBytes;
      for (const GqlValue& item : v.list_items()) n += kValueBytes + payload_bytes(item, counted);
      return n;
    }
    case Kind::Path: {
      uint64_t n = 0;
      for (const PathSegment* s = &v.as_path(); s != nullptr; s = s->parent()) {
        // A segment already in the set had its whole chain walked when it was added, so the rest
        // needs no second visit.
        if (!counted.insert(s).second) break;
        n += kSegmentBytes;
        if (!s->is_start()) n += bag_bytes(s->edge);
      }
      return n;
    }
    // Null, Bool, Int, Float and Node cost nothing beyond kValueBytes.
    default: return 0;
  }
}

}  // namespace

uint64_t GqlValue::bytes() const {
  CountedSegments counted;
  return kValueBytes + payload_bytes(*this, counted);
}

// One set serves the whole row, so this can be less than the sum of each value's bytes(). Two
// bagless paths of three segments that share the first two cost 2 * 72 + 4 * 112 = 592, against
// 816 measured separately.
uint64_t row_bytes(std::span<const GqlValue> row) {
  CountedSegments counted;
  uint64_t n = 0;
  for (const GqlValue& v : row) n += kValueBytes + payload_bytes(v, counted);
  return n;
}

// --- Debug text ----------------------------------------------------------------

const char* GqlValue::kind_name(Kind kind) {
  // Indexed by the number of the kind, so the entries must stay in the order of Kind.
  static constexpr const char* kNames[] = {"NULL",   "a boolean", "an integer", "a float", "text",  "JSON", "a vector",
                                           "a geometry", "bytes", "a node",     "an edge", "a path", "a list"};
  return kNames[static_cast<size_t>(kind)];
}

std::string edge_key_debug_text(const catalog::EdgeKey& key) {
  return fmt::format("EdgeKey {{ source: {}, context: {}, edge_type: {}, destination: {} }}", key.source.display(),
                     key.context.display(), key.edge_type.display(), key.destination.display());
}

namespace {

void debug_node(const NodeRef& n, std::string& out) { out += "NodeRef(" + n.id.display() + ")"; }

void debug_edge(const EdgeRef& e, std::string& out) {
  out += fmt::format("EdgeRef {{ key: {}, id: {}, bag: ", edge_key_debug_text(e.key), e.id);
  out += e.bag ? "Some(" + json::json_debug_text(*e.bag) + ")" : "None";
  out += " }";
}

// Step { parent: <segment>, edge: .., forward: .., node: .., len: .. }, the
// nesting written by a loop: the openings from the last step down, the Start,
// then the closings from the first step up.
void debug_path(const PathSegment& last, std::string& out) {
  std::vector<const PathSegment*> segments = segments_in_order(last);
  // Writes one opening per step and none for the Start: with three segments the test passes at 3
  // and 2 and stops at 1, giving two. The loop below closes exactly as many.
  for (size_t i = segments.size(); i-- > 1;) out += "Step { parent: ";
  out += "Start { node: ";
  debug_node(segments[0]->node, out);
  out += " }";
  for (size_t i = 1; i < segments.size(); ++i) {
    out += ", edge: ";
    debug_edge(segments[i]->edge, out);
    out += segments[i]->forward ? ", forward: true, node: " : ", forward: false, node: ";
    debug_node(segments[i]->node, out);
    out += fmt::format(", len: {} }}", segments[i]->len);
  }
}

}  // namespace

void GqlValue::fmt_debug(std::string& out) const {
  static constexpr const char* kKinds[] = {"Null", "Bool",  "Int",  "Float", "Text", "Json", "Vector",
                                           "Geo",  "Bytes", "Node", "Edge",  "Path", "List"};
  out += kKinds[static_cast<size_t>(kind())];
  // Null prints bare, without the parentheses that the other kinds get.
  if (is_null()) return;
  out += "(";
  switch (kind()) {
    case Kind::Bool: out += as_bool() ? "true" : "false"; break;
    case Kind::Int: out += std::to_string(as_int()); break;
    case Kind::Float: kernel::debug_f64(as_float(), out); break;
    case Kind::Text: out += kernel::quote_debug(as_text()); break;
    case Kind::Json: out += json::json_debug_text(as_json()); break;
    case Kind::Geo: out += json::json_debug_text(as_geo()); break;
    case Kind::Vector:
      out += "[";
      for (size_t i = 0; i < as_vector().size(); ++i) {
        if (i > 0) out += ", ";
        kernel::debug_f32(as_vector()[i], out);
      }
      out += "]";
      break;
    case Kind::Bytes:
      out += "[";
      for (size_t i = 0; i < as_bytes().size(); ++i) {
        if (i > 0) out += ", ";
        out += std::to_string(as_bytes()[i]);
      }
      out += "]";
      break;
    case Kind::Node: debug_node(as_node(), out); break;
    case Kind::Edge: debug_edge(as_edge(), out); break;
    case Kind::Path:
      out += "PathRef(";
      debug_path(as_path(), out);
      out += ")";
      break;
    case Kind::List:
      out += "ListRef { items: [";
      for (size_t i = 0; i < list_items().size(); ++i) {
        if (i > 0) out += ", ";
        list_items()[i].fmt_debug(out);
      }
      out += "], elem: ";
      // The stored element type follows the items, as in List(ListRef { items: [Int(1)], elem: Int
      // }).
      as_list().elem.fmt_debug(out);
      out += " }";
      break;
    // Null has returned above; the case only completes the switch.
    case Kind::Null: break;
  }
  out += ")";
}

std::string GqlValue::debug_text(bool pretty) const {
  std::string out;
  fmt_debug(out);
  return pretty ? kernel::pretty_debug(out) : out;
}

}  // namespace dravino::engine::query::gql
