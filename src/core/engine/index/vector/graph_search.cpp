#include "core/engine/index/vector/graph_search.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>

#include "core/engine/database/database.h"
#include "core/engine/index/vector/approximate_distance.h"
#include "core/engine/index/vector/graph_node_cache.h"
#include "core/engine/index/vector/graph_store.h"
#include "core/engine/index/vector/indexed_vector.h"
#include "core/engine/index/vector/lane_screen.h"
#include "core/engine/index/vector/lane_sums.h"
#include "core/engine/index/vector/quantized_entry.h"
#include "core/engine/index/vector/sequence_table.h"
#include "core/engine/index/vector/sidecar_rerank.h"
#include "core/kernel/cpu_features.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace dravino::engine::index::vector {

namespace {

// The bytes the memory hands over at a time.
constexpr size_t kCacheLine = 64;

// Starts the memory's fetch of every line that [begin, begin + bytes) touches.
void prefetch_lines(const void* begin, size_t bytes) {
  const auto start = reinterpret_cast<uintptr_t>(begin);
  for (uintptr_t at = start & ~uintptr_t{kCacheLine - 1}; at < start + bytes; at += kCacheLine) {
    __builtin_prefetch(reinterpret_cast<const void*>(at));
  }
}

std::vector<uint8_t> copied(std::span<const uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// The admitted nodes are scored this many at a time: as many as the sums
// run side by side.
constexpr size_t kScoredTogether = kSideBySideSums;

// How many of the next entries to expand have their links fetched ahead.
constexpr size_t kLinksAhead = 2;

// The bytes of a node's link count and as many links as a prune keeps,
// which a walk fetches ahead: most nodes have no more, and the lines of
// those that have follow on.
constexpr size_t kFetchedLinkBytes = sizeof(uint64_t) * (1 + kVamanaDegree);

// Whether a link is at or above `span`: a walk fetches ahead only what
// such links reach, and most nodes have none.
bool plain_any_at_or_above(std::span<const uint64_t> links, uint64_t span) {
  return std::any_of(links.begin(), links.end(), [&](uint64_t link) { return link >= span; });
}

#if defined(__x86_64__)
// Four links a step. The signed comparison orders unsigned values once
// both sides have their top bit flipped.
__attribute__((target("avx2"))) bool avx2_any_at_or_above(std::span<const uint64_t> links, uint64_t span) {
  if (span == 0) return !links.empty();
  const __m256i flip = _mm256_set1_epi64x(INT64_MIN);
  const __m256i below = _mm256_xor_si256(_mm256_set1_epi64x(static_cast<int64_t>(span - 1)), flip);
  __m256i above = _mm256_setzero_si256();
  size_t i = 0;
  for (; i + 4 <= links.size(); i += 4) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(links.data() + i));
    above = _mm256_or_si256(above, _mm256_cmpgt_epi64(_mm256_xor_si256(v, flip), below));
  }
  return !_mm256_testz_si256(above, above) || plain_any_at_or_above(links.subspan(i), span);
}
#endif

bool any_at_or_above(std::span<const uint64_t> links, uint64_t span) {
#if defined(__x86_64__)
  if (kernel::cpu::avx2()) return avx2_any_at_or_above(links, span);
#endif
  return plain_any_at_or_above(links, span);
}

// The visited nodes are a set: their table's slots hold the sequence alone.
struct Visited {};

// One node of the search list.
struct ListEntry {
  const ReadVamanaNode* node = nullptr;
  uint64_t sequence = 0;
  double distance = 0;  // +inf when the node has none
  bool has_distance = false;
  bool expanded = false;
};

class GreedySearch {
 public:
  GreedySearch(Database& db, const IndexDescriptor& descriptor, size_t dimension, std::span<const double> query,
               double query_squared_norm, const GreedySearchParams& params)
      : db_(db),
        descriptor_(descriptor),
        dimension_(dimension),
        query_(query),
        query_squared_norm_(query_squared_norm),
        params_(params),
        reader_(params.upkeep ? VamanaNodeReader(db, descriptor.id, dimension, *params.upkeep)
                              : VamanaNodeReader(db, descriptor.id, dimension, params.kept_nodes)),
        // The dense sequences' visits are bits; a walk visits some tens of
        // nodes per entry of its list, and the others go to a table.
        dense_span_(reader_.direct_span()),
        visited_bits_(reader_.visit_bits()),
        dense_heads_(reader_.dense_heads()),
        links_offset_(ReadVamanaNode::links_offset(kQuantizedHeaderSize + dimension)),
        visited_(dense_span_ > 0 ? 0 : std::min<size_t>(params.search_list * 32, size_t{1} << 14)) {
    if (params.metric == VectorMetric::L2 && params.examined_capacity > 0) screen_.emplace(query, query_squared_norm);
    const size_t words = (dense_span_ + 63) / 64;
    if (dense_span_ > 0 && visited_bits_->size() < words) visited_bits_->resize(words);
  }
  GreedySearch(const GreedySearch&) = delete;
  GreedySearch& operator=(const GreedySearch&) = delete;
  // The visit bits are left clear for the next walk.
  ~GreedySearch() {
    for (uint64_t word : marked_words_) (*visited_bits_)[word] = 0;
  }

  // The walk, then the hits and examined nodes copied out of the nodes; an
  // upkeep operation's examined nodes' heads read where they lie.
  Result<GreedySearchResult> run() {
    if (auto r = walk(); !r) return std::unexpected(std::move(r.error()));
    std::sort(examined_.begin(), examined_.end(), examined_less);
    // An insert links from the examined list alone.
    if (params_.upkeep != nullptr) {
      result_.candidates.reserve(examined_.size());
      for (const Examined& e : examined_) {
        result_.candidates.push_back({upkeep_head(e.sequence()), e.sequence(), e.distance});
      }
      return std::move(result_);
    }
    result_.examined.reserve(examined_.size());
    for (const Examined& e : examined_) result_.examined.push_back({copied(e.node->record()), e.sequence(), e.distance});
    for (ListEntry& entry : list_) {
      if (entry.has_distance) result_.hits.push_back({copied(entry.node->record()), entry.sequence, entry.distance});
    }
    return std::move(result_);
  }

  // Walks the graph from the entry node until every node of the list has
  // been expanded, and charges the rest of its examinations.
  Result<void> walk() {
    // Read once into locals: the loop over a node's links stores visit
    // bits, which the compiler could not tell from these, and would load
    // them again for every link, most of which were met before.
    const uint64_t excluded = params_.excluded;
    const uint64_t dense_span = dense_span_;
    uint64_t* const words = dense_span > 0 ? visited_bits_->data() : nullptr;
    if (params_.entry != excluded && first_visit(params_.entry, dense_span, words)) {
      if (auto r = admit(params_.entry); !r) return r;
    }
    place_admitted();
    // Every entry before `unexpanded` has been expanded; an insertion in
    // front of it moves it back.
    while (true) {
      while (unexpanded_ < list_.size() && list_[unexpanded_].expanded) ++unexpanded_;
      if (unexpanded_ == list_.size()) break;
      ListEntry& entry = list_[unexpanded_];
      entry.expanded = true;
      // Placing may move the entry; the node it points to stays.
      const std::span<const uint64_t> links = entry.node->links(links_offset_);
      prefetch_next_links();
      // A hashed link's probes start here; a dense one's bit and slot lie in
      // arrays the walk keeps warm, and fetching those ahead only queues in
      // front of the nodes' own misses.
      if (any_at_or_above(links, dense_span)) {
        for (uint64_t link : links) {
          if (link >= dense_span) {
            visited_.prefetch(link);
            reader_.prefetch(link);
          }
        }
      }
      // Most links a walk meets were met before, and cost no call.
      for (uint64_t link : links) {
        if (link == excluded || !first_visit(link, dense_span, words)) continue;
        if (auto r = admit(link); !r) return r;
      }
      place_admitted();
    }
    return (*params_.work)(1, uncharged_);
  }

  uint64_t examined_count() const { return result_.examined_count; }

  // After walk(): the list's nodes that have a distance, as records of
  // `collection` read in place; they hold while this search lasts.
  std::vector<RerankRecord> hit_records(uint32_t collection) {
    std::vector<RerankRecord> records;
    records.reserve(list_.size());
    for (ListEntry& entry : list_) {
      if (entry.has_distance) records.push_back({entry.node->record(), entry.sequence, collection});
    }
    return records;
  }

 private:
  // The entries after the one expanding that are not expanded yet come
  // next unless a nearer node turns up: their links' fetch starts now, to
  // arrive while this expansion's nodes are scored.
  void prefetch_next_links() {
    size_t ahead = 0;
    for (size_t at = unexpanded_ + 1; at < list_.size() && ahead < kLinksAhead; ++at) {
      if (list_[at].expanded) continue;
      prefetch_links(list_[at].node);
      ++ahead;
    }
  }

  // Starts the fetch of a node's links, at the place every node of the
  // walk has them, without waiting for the node's own fields.
  void prefetch_links(const ReadVamanaNode* node) const {
    prefetch_lines(reinterpret_cast<const uint8_t*>(node) + links_offset_ - sizeof(uint64_t), kFetchedLinkBytes);
  }

  // Examines a node met for the first time: counts and charges it and
  // reads it. Its distance and its place in the list wait for
  // place_admitted, which scores the neighbours of one expansion together;
  // neither the reads nor the charges depend on the list, so the walk is the
  // one a node at a time would take.
  Result<void> admit(uint64_t sequence) {
    if (result_.examined_count == params_.max_examined) {
      // What was examined is reported before the limit, so that a budget
      // behind the callback refuses first and names its resource.
      if (auto r = (*params_.work)(1, std::exchange(uncharged_, 0)); !r) return r;
      return std::unexpected(examination_limit("vamana graph max_examined exceeded"));
    }
    ++result_.examined_count;
    if (++uncharged_ == kChargeBatch) {
      uncharged_ = 0;
      if (auto r = (*params_.work)(1, kChargeBatch); !r) return r;
    }
    if (sequence < dense_span_ && dense_heads_->has(sequence)) {
      // A kept node, which reader_.node would give: scoring reads only the
      // copy of its head, and the node is looked up only if it joins a list.
      // The first heads scored have their fetch start now, the others while
      // those before them are scored.
      if (db_.poisoned()) return std::unexpected(Error::failed());
      if (admitted_.size() < kScoredTogether) dense_heads_->prefetch(sequence);
      admitted_.push_back({sequence, nullptr});
      return {};
    }
    auto node = reader_.node(sequence);
    if (!node) return std::unexpected(std::move(node.error()));
    if (*node == nullptr) return std::unexpected(Error::corrupt("vamana graph neighbour record is missing"));
    // Scoring reads the node's record next; its fetch starts now.
    prefetch_lines(*node, ReadVamanaNode::examined_bytes(dimension_));
    admitted_.push_back({sequence, *node});
    return {};
  }

  // After an upkeep operation's walk, the head of a node it examined where
  // it lasts beyond the walk: a copied head is scored without reading the
  // node, and a node the kept nodes do not hold sits in the operation's
  // cache, while the walk's own copy of it goes with the walk.
  QuantizedEntry upkeep_head(uint64_t sequence) const {
    if (sequence < dense_span_ && dense_heads_->has(sequence)) return dense_heads_->head(sequence);
    if (const ReadVamanaNode* kept = params_.upkeep->kept ? params_.upkeep->kept->find(sequence) : nullptr) {
      return view_quantized_record(kept->record());
    }
    return view_quantized_record(find_cached_vamana_node(*params_.upkeep, sequence)->record);
  }

  // Whether the walk meets `sequence` for the first time; it has met it
  // from now on. `dense_span` is dense_span_ and `words` the visit bits'
  // words, as the walk holds them.
  bool first_visit(uint64_t sequence, uint64_t dense_span, uint64_t* words) {
    if (sequence < dense_span) {
      uint64_t& word = words[sequence / 64];
      const uint64_t bit = uint64_t{1} << (sequence % 64);
      if ((word & bit) != 0) return false;
      if (word == 0) marked_words_.push_back(sequence / 64);
      word |= bit;
      return true;
    }
    return visited_.insert(sequence, Visited{});
  }

  // Scores the admitted nodes and places each, in the order admitted, a
  // few at a time: the fetch of the next few's heads runs while these are
  // scored, and no more misses are asked for than the memory can have on
  // the way.
  void place_admitted() {
    for (size_t start = 0; start < admitted_.size(); start += kScoredTogether) {
      const size_t end = std::min(admitted_.size(), start + kScoredTogether);
      for (size_t i = end; i < std::min(admitted_.size(), end + kScoredTogether); ++i) {
        if (admitted_[i].second == nullptr) dense_heads_->prefetch(admitted_[i].first);
      }
      score(std::span(admitted_).subspan(start, end - start));
      for (size_t i = start; i < end; ++i) place(admitted_[i].first, admitted_[i].second, distances_[i - start]);
    }
    admitted_.clear();
  }

  // distances_[i] for nodes[i].
  void score(std::span<const std::pair<uint64_t, const ReadVamanaNode*>> nodes) {
    heads_.clear();
    head_norms_.clear();
    // Only Cosine scores read the nodes' norms.
    const bool norms = params_.metric == VectorMetric::Cosine;
    for (const auto& [sequence, node] : nodes) {
      if (node == nullptr) {
        heads_.push_back(dense_heads_->head(sequence));
        if (norms) head_norms_.push_back(dense_heads_->head_norm(sequence));
      } else {
        heads_.push_back(view_quantized_record(node->record()));
        if (norms) head_norms_.push_back(node->head_norm());
      }
    }
    distances_.resize(nodes.size());
    if (params_.metric == VectorMetric::Cosine) {
      // Each node's own norm came with it; a node of norm 0 has no distance.
      int8_cosine_distances(heads_, head_norms_, query_, query_squared_norm_, distances_);
    } else if (params_.metric == VectorMetric::L2 && params_.examined_capacity > 0) {
      // The insert's search measures the Euclidean distance the links store.
      // Once both of its lists are full, a node farther than the last of
      // each joins neither, and both only come nearer while the nodes are
      // placed, so such a node's sum may be given up; the screen's lower
      // bounds give most such nodes up before their sums start. A sum past
      // the bound's sum has its root past the bound.
      double bound = kNoBound;
      if (list_.size() == params_.search_list && examined_.size() == params_.examined_capacity) {
        bound = std::max(list_.back().distance, examined_.front().distance);
      }
      int8_metric_distances(heads_, query_, query_squared_norm_, VectorMetric::L2, distances_, root_bound_sum(bound),
                            &*screen_);
      for (std::optional<double>& distance : distances_) distance = std::sqrt(*distance);
    } else {
      // A full list takes no node beyond its last one, and its last one
      // only comes nearer while the nodes are placed, so an L2 sum past it
      // may be given up.
      const bool full = list_.size() == params_.search_list;
      int8_metric_distances(heads_, query_, query_squared_norm_, params_.metric, distances_,
                            full ? list_.back().distance : kNoBound);
    }
  }

  // A node scored on its copied head comes without its node (null).
  void place(uint64_t sequence, const ReadVamanaNode* node, std::optional<double> distance) {
    if (distance && params_.examined_capacity > 0) keep_examined(sequence, node, *distance);
    const double sort_distance = distance.value_or(std::numeric_limits<double>::infinity());
    // Both halves are evaluated, so that the search below compiles to
    // conditional moves: its steps' outcomes are a coin toss to a branch
    // predictor.
    auto before = [&](const ListEntry& e) {
      return (e.distance < sort_distance) | ((e.distance == sort_distance) & (e.sequence < sequence));
    };
    // Most nodes a walk examines fall behind a full list's last one.
    if (list_.size() == params_.search_list && before(list_.back())) return;
    // The first entry not before the node: a bisection of fixed steps.
    size_t at = 0;
    for (size_t n = list_.size(); n > 0;) {
      const size_t half = n / 2;
      const bool right = before(list_[at + half]);
      at = right ? at + half + 1 : at;
      n = right ? n - half - 1 : half;
    }
    if (at >= params_.search_list) return;
    if (list_.size() == params_.search_list) list_.pop_back();
    // A node scored on its copied head is found beside it, on the line
    // the scoring just read.
    if (node == nullptr) node = dense_heads_->node(sequence);
    list_.insert(list_.begin() + static_cast<ptrdiff_t>(at), {node, sequence, sort_distance, distance.has_value(), false});
    if (at <= unexpanded_) {
      // The node is the next to expand unless a nearer one follows: its
      // links' fetch starts now.
      unexpanded_ = at;
      prefetch_links(node);
    }
  }

  // An examined node kept as a link candidate; its record is copied out
  // only if it is still kept when the walk ends. Its order is the distance's
  // key then the sequence as one unsigned number, so that two nodes compare
  // in one step and the heap's choices need no branch.
  struct Examined {
    unsigned __int128 order = 0;
    const ReadVamanaNode* node = nullptr;
    double distance = 0;
    uint64_t sequence() const { return static_cast<uint64_t>(order); }
  };
  static unsigned __int128 examined_order(double distance, uint64_t sequence) {
    // The sign bit flipped, the signed key orders as an unsigned one.
    const uint64_t key = static_cast<uint64_t>(distance_key(distance)) ^ (uint64_t{1} << 63);
    return static_cast<unsigned __int128>(key) << 64 | sequence;
  }
  // A closure, which the heap's steps inline where a function's address
  // would be called.
  static constexpr auto examined_less = [](const Examined& a, const Examined& b) { return a.order < b.order; };

  // The examined list keeps the nearest examined nodes: a max-heap whose
  // root, the farthest kept, makes way for a nearer one. A node scored on
  // its copied head comes without its node (null), found only if it is kept.
  void keep_examined(uint64_t sequence, const ReadVamanaNode* node, double distance) {
    const unsigned __int128 order = examined_order(distance, sequence);
    const bool full = examined_.size() == params_.examined_capacity;
    if (full && !(order < examined_.front().order)) return;
    const Examined hit{order, node != nullptr ? node : dense_heads_->node(sequence), distance};
    if (!full) {
      examined_.push_back(hit);
      std::push_heap(examined_.begin(), examined_.end(), examined_less);
      return;
    }
    // The new node takes the root's place and sinks to where the heap
    // holds again: one pass down, where a pop and a push take two.
    const size_t size = examined_.size();
    size_t at = 0;
    for (size_t child = 1; child < size; child = 2 * at + 1) {
      child += child + 1 < size && examined_[child].order < examined_[child + 1].order;
      if (!(order < examined_[child].order)) break;
      examined_[at] = examined_[child];
      at = child;
    }
    examined_[at] = hit;
  }

  Database& db_;
  const IndexDescriptor& descriptor_;
  const size_t dimension_;
  const std::span<const double> query_;
  const double query_squared_norm_;
  const GreedySearchParams& params_;
  VamanaNodeReader reader_;
  std::vector<ListEntry> list_;
  size_t unexpanded_ = 0;
  const uint64_t dense_span_;
  // The kept nodes' visit bits while dense_span_ is above 0, and the words
  // this walk set bits in.
  std::vector<uint64_t>* const visited_bits_;
  // The kept nodes' copied heads while dense_span_ is above 0.
  const DenseHeads* const dense_heads_;
  // Where every node of the walk, whose records all have the index's
  // dimension, has its links.
  const size_t links_offset_;
  std::vector<uint64_t> marked_words_;
  SequenceTable<Visited> visited_;
  uint64_t uncharged_ = 0;
  GreedySearchResult result_;
  // The nodes admitted since the last placing, and scratch for scoring them.
  std::vector<std::pair<uint64_t, const ReadVamanaNode*>> admitted_;
  std::vector<QuantizedEntry> heads_;
  std::vector<double> head_norms_;
  std::vector<std::optional<double>> distances_;
  // An insert's search screens the nodes it scores.
  std::optional<LaneScreen> screen_;
  std::vector<Examined> examined_;
};

// The sidecars kept beside the Database's kept nodes.
class KeptSidecars final : public CheckedSidecars {
 public:
  KeptSidecars(Database& db, uint64_t index) : db_(db), kept_(KeptVamanaNodes::of(db, index)) {}
  const std::vector<uint8_t>* find(uint64_t sequence) const override { return kept_.checked_sidecar(db_, sequence); }
  void keep(uint64_t sequence, std::span<const uint8_t> sidecar) override {
    kept_.keep_checked_sidecar(db_, sequence, sidecar);
  }
  void prefetch(uint64_t sequence) const override { kept_.prefetch_sidecar(sequence); }

 private:
  const Database& db_;
  KeptVamanaNodes& kept_;
};

}  // namespace

Result<GreedySearchResult> vamana_greedy_search(Database& db, const IndexDescriptor& descriptor, size_t dimension,
                                                std::span<const double> query, double query_squared_norm,
                                                const GreedySearchParams& params) {
  return GreedySearch(db, descriptor, dimension, query, query_squared_norm, params).run();
}

Result<std::vector<VectorCandidate>> vamana_rerank(Database& db, const IndexDescriptor& descriptor,
                                                   std::vector<RerankRecord> hits, size_t dimension,
                                                   std::span<const float> query, double query_squared_norm,
                                                   VectorMetric metric, uint64_t k,
                                                   const std::optional<ResumePosition>& resume,
                                                   const WorkCallback& work) {
  std::sort(hits.begin(), hits.end(),
            [](const RerankRecord& a, const RerankRecord& b) { return a.sequence < b.sequence; });
  const RerankFamily family{IndexFamily::VamanaGraph, kVamanaDescriptorRefusal, "vamana node locator field/layout mismatch",
                            "vamana node locator points to missing sidecar",
                            "vamana node head differs from authoritative sidecar"};
  KeptSidecars checked(db, descriptor.id);
  return rerank_against_sidecars(db, descriptor, family, hits, dimension, query, query_squared_norm, metric, k,
                                 resume, work, &checked);
}

Result<VamanaSearchResult> vamana_search(Database& db, uint64_t index, std::span<const float> query,
                                         VectorMetric metric, uint64_t k, uint64_t ef,
                                         const std::optional<ResumePosition>& resume, uint64_t max_examined,
                                         const WorkCallback& work) {
  if (k < 1 || k > ef || ef > kMaxSearchList) {
    return std::unexpected(Error::invalid_input("vamana graph search requires 1 <= k <= ef <= 65536"));
  }
  auto descriptor = db.cached_index_descriptor(index);
  if (!descriptor) return std::unexpected(std::move(descriptor.error()));
  if (descriptor->family != IndexFamily::VamanaGraph) {
    return std::unexpected(Error::invalid_input("index is not a vamana graph index"));
  }
  if (descriptor->lifecycle.state != catalog::IndexState::Ready) {
    return std::unexpected(Error::invalid_input("index is not ready"));
  }
  auto dimension = vector_index_dimension(*descriptor, IndexFamily::VamanaGraph, kVamanaDescriptorRefusal);
  if (!dimension) return std::unexpected(std::move(dimension.error()));
  auto norm = search_query_norm(query, *dimension, metric);
  if (!norm) return std::unexpected(std::move(norm.error()));
  if (auto r = work(1, 0); !r) return std::unexpected(std::move(r.error()));
  auto header = kept_vamana_header(db, index);
  if (!header) return std::unexpected(std::move(header.error()));
  VamanaSearchResult result{{}, static_cast<uint32_t>(ef), 0, 0, VectorScanKind::VamanaGraphV1};
  if (header->entry == 0 || header->node_count == 0) return result;

  const std::vector<double> wide(query.begin(), query.end());
  const GreedySearchParams params{metric, header->entry, static_cast<size_t>(ef), 0, max_examined, 0, &work, true};
  // The rerank reads the hits' records in the walked nodes, which last as
  // long as the search.
  GreedySearch search(db, *descriptor, *dimension, wide, *norm, params);
  if (auto r = search.walk(); !r) return std::unexpected(std::move(r.error()));
  std::vector<RerankRecord> records = search.hit_records(descriptor->collection);
  result.examined = search.examined_count();
  result.reranked = records.size();
  auto hits = vamana_rerank(db, *descriptor, std::move(records), *dimension, query, *norm, metric, k, resume, work);
  if (!hits) return std::unexpected(std::move(hits.error()));
  result.hits = std::move(*hits);
  return result;
}

}  // namespace dravino::engine::index::vector
