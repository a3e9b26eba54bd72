// The int8 heads of the kept nodes under the direct span, copied into
// arrays by sequence: a walk scores a node it meets on its head alone, and
// finds that head at an address the sequence gives, its lanes on whole cache
// lines beside a small array of scales, norms and the nodes' addresses,
// without first loading the node's own address; a node that joins the walk's
// list is found on the line its scoring read. A head whose lanes are not as
// many as the first one's is not copied; its node is scored through the node
// as before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/engine/index/vector/quantized_entry.h"
#include "core/engine/index/vector/walked_node.h"

namespace dravino::engine::index::vector {

class DenseHeads {
 public:
  // Room for the sequences below `span`; the heads already copied stay.
  void widen(uint64_t span);
  // Copies the head of `node`, kept under `sequence` (below the span), and
  // notes its address: the node stays where it is until it is removed.
  void put(uint64_t sequence, const ReadVamanaNode& node);
  void remove(uint64_t sequence);
  void clear();

  // Whether the head of `sequence` (below the span) was copied.
  bool has(uint64_t sequence) const { return (present_[sequence / 64] >> (sequence % 64)) & 1; }
  // The copied head of `sequence`: its scale and lanes (no locator), and
  // its norm as the node holds it. Valid until the next widen.
  QuantizedEntry head(uint64_t sequence) const {
    return {0, 0, terms_[sequence].scale, {lanes_.get() + sequence * stride_, dimension_}};
  }
  double head_norm(uint64_t sequence) const { return terms_[sequence].head_norm; }
  // The node whose head was copied under `sequence`.
  const ReadVamanaNode* node(uint64_t sequence) const { return terms_[sequence].node; }
  // Starts the memory's fetch of the head of `sequence`.
  void prefetch(uint64_t sequence) const;

 private:
  // Two to a cache line.
  struct alignas(32) Terms {
    double scale = 0;
    double head_norm = 0;
    const ReadVamanaNode* node = nullptr;
  };
  struct Release {
    size_t alignment;  // as the lanes were allocated
    void operator()(int8_t* lanes) const;
  };
  using Lanes = std::unique_ptr<int8_t[], Release>;

  static Lanes allocate(size_t bytes);

  size_t dimension_ = 0;  // of the first head copied
  size_t stride_ = 0;     // the lanes' bytes rounded up to whole lines
  uint64_t span_ = 0;
  Lanes lanes_;           // span_ x stride_ bytes once a head was copied
  std::vector<Terms> terms_;
  std::vector<uint64_t> present_;
};

}  // namespace dravino::engine::index::vector
