// Dense rows of ten columns, one of them a 128-lane vector:
//  - encoding rate, beside nlohmann's CBOR writer over the same entity as a
//    reference for a general-purpose binary JSON form;
//  - one field read by read_row_field (the first column and the last)
//    against the whole row decoded by decode_dense_row_json with its vector
//    read from a store, and by decode_row_document without the store.
#include <string>

#include <benchmark/benchmark.h>

#include "core/engine/catalog/key_space.h"
#include "core/engine/database/dense_row_json.h"
#include "core/engine/store/dense_row.h"
#include "core/engine/store/dense_row_reader.h"
#include "core/engine/store/pagewal/store_open.h"
#include "support/setup.h"
#include "support/temp_dir.h"

namespace dense_row_bench {

using namespace dravino::engine::store;
using dravino::JsonValue;
using namespace dravino::bench;

// The first and last columns are the names the two single-field benchmarks read, so reordering
// them changes what those measure. The static is built on the first call, and later calls return
// the same object.
const Layout& layout() {
  static const Layout l{{{"__zq_key", Kind::Text},
                         {"name", Kind::Text},
                         {"age", Kind::Int},
                         {"score", Kind::Real},
                         {"active", Kind::Bool},
                         {"tags", Kind::Json},
                         {"home", Kind::Point},
                         {"visits", Kind::Int},
                         {"embedding", Kind::vector(128)},
                         {"note", Kind::Text}},
                        42};
  return l;
}

// Both encoders take this one object. Its "source" field has no column in the layout, so the
// entity holds eleven fields against ten columns.
const JsonValue& entity() {
  static const JsonValue e = [] {
    JsonValue v = JsonValue::parse(R"({
      "__zq_key": "user-000123", "name": "Ada Lovelace", "age": 36, "score": 97.25, "active": true,
      "tags": {"langs": ["en", "fr"], "level": 3}, "home": {"type": "Point", "coordinates": [-0.1276, 51.5072]},
      "visits": 1234567, "note": "first programmer", "source": "import"})");
    JsonValue lanes = JsonValue::array();
    // Steps of 1/128 are exact in a float, so widening to double adds no rounding: lane 0 is -0.5,
    // lane 64 is 0 and lane 127 is 0.4921875. The count must match the 128 of the embedding
    // column.
    for (int i = 0; i < 128; ++i) lanes.push_back(static_cast<double>(static_cast<float>(i) / 128.0f - 0.5f));
    v["embedding"] = std::move(lanes);
    return v;
  }();
  return e;
}

// Encoded once and shared by the read benchmarks, so their loops time decoding alone. It holds the
// row's bytes and, apart from them, the sidecars with the vector's lanes.
const EncodedRow& row() {
  static const EncodedRow r = [] {
    auto encoded = encode_dense_row(layout(), entity());
    must(encoded.has_value(), "encode");
    return std::move(*encoded);
  }();
  return r;
}

void BM_EncodeDenseRow(benchmark::State& state) {
  for (auto _ : state) {
    auto r = encode_dense_row(layout(), entity());
    benchmark::DoNotOptimize(r);
  }
  // One row per iteration, so the items rate reads as rows per second.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeDenseRow);

void BM_EncodeCbor(benchmark::State& state) {
  for (auto _ : state) {
    auto bytes = JsonValue::to_cbor(entity());
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeCbor);

// The field is looked up by name on each pass. The result is not checked, so the name has to be
// one of the layout's columns.
void read_field(benchmark::State& state, const char* name) {
  for (auto _ : state) {
    auto f = read_row_field(layout(), row().bytes, name);
    benchmark::DoNotOptimize(f);
  }
  state.SetItemsProcessed(state.iterations());
}
void BM_ReadRowFieldFirst(benchmark::State& state) { read_field(state, "__zq_key"); }
void BM_ReadRowFieldLast(benchmark::State& state) { read_field(state, "note"); }
BENCHMARK(BM_ReadRowFieldFirst);
BENCHMARK(BM_ReadRowFieldLast);

// Only the row's bytes are passed in, so the sidecars play no part in this figure.
void BM_DecodeRowDocument(benchmark::State& state) {
  for (auto _ : state) {
    auto d = decode_row_document(layout(), row().bytes);
    benchmark::DoNotOptimize(d);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeRowDocument);

void BM_DecodeDenseRowJson(benchmark::State& state) {
  dravino::testing::TempDir dir;
  auto store = must(pagewal::open_writer_store(dir.path(), pagewal::StoreConfig{}), "open store");
  // The id must agree with the two leading ones in the sidecar key below, since the decoder gets
  // only this id to find the lanes by.
  const EntityId id{1, CollectionId{1}};
  // Filling the store comes before the loop and stays untimed. Nothing is committed: the decoder
  // reads through the same store object that took the puts.
  for (const auto& s : row().sidecars) {
    must(bool(store->put(dravino::engine::catalog::vector_sidecar_key(1, 1, s.ordinal), s.lanes)), "put sidecar");
  }
  for (auto _ : state) {
    auto d = dravino::engine::database::decode_dense_row_json(*store, layout(), id, row().bytes, true, nullptr);
    benchmark::DoNotOptimize(d);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeDenseRowJson);

}  // namespace dense_row_bench
