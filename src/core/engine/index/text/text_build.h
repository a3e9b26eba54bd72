// The packed build of a text index: one call reads every row of the
// collection in key order, analyses its indexed text once, and writes the
// postings of each term as TextSegments of at most 3600 bytes and the
// document lengths as NormBlocks (text_segment.h, norm_block.h), then each
// term's statistics and the corpus statistics, and marks the index ready.
// Row upkeep keeps the index current afterwards by layering single records
// over the packed ones.
//
// The build always starts from the beginning: it first deletes the
// segments, single postings and term statistics an earlier attempt left and
// zeroes the corpus statistics (which must exist: the index's creation wrote
// them). It commits as it goes, so a failure leaves committed work in place
// for the driver to retry or drop. The packed text feature is admitted just
// before the first packed record or term statistics record is written.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/catalog/index_descriptor.h"
#include "core/engine/database/database_fwd.h"
#include "core/engine/index/text/analyzer.h"
#include "core/engine/index/text/norm_block.h"
#include "core/engine/index/text/text_keys.h"
#include "core/engine/index/text/text_segment.h"

namespace dravino::engine::index::text {

// Rows read per chunk of the row scan, between two writes of the records
// the chunk closed.
inline constexpr uint64_t kBuildChunkRows = 65536;
// Open segment bytes above which every open segment is closed after a chunk.
inline constexpr uint64_t kOpenPairBytesLimit = uint64_t{64} << 20;
// Keys deleted per commit while an earlier attempt's entries are cleared.
inline constexpr size_t kClearBatchKeys = 4096;

struct PendingRecord {
  Key key;
  std::vector<uint8_t> value;
};

// How the build's writes are cut into commits. Every record weighs 1 + its
// value bytes / 64; when the weight reaches the batch a crossing is counted
// and the weight restarts, and every `commit_interval` crossings commit.
struct WritePacing {
  uint64_t batch = 1;
  uint64_t commit_interval = 1;
  uint64_t weight = 0;
  uint64_t crossings = 0;
  bool admitted = false;  // the packed text feature, by this build call
};

// The indexed field of stored rows, which may have been written under any
// historical layout of the collection.
class IndexedFieldReader {
 public:
  IndexedFieldReader(database::Database& db, std::string_view field) : db_(db), field_(field) {}

  // The field's text, none when it is null or absent; the view lives until
  // the next call and as long as `row`. InvalidInput "historical indexed
  // text field changed kind" for a layout declaring the field with another
  // kind or a value that is neither text nor null; Corrupt with the decoder's
  // text for a layout or row that does not decode; the row header's and the
  // layout reader's failures as they come.
  Result<std::optional<std::string_view>> read(std::span<const uint8_t> row);

 private:
  database::Database& db_;
  std::string field_;
  uint32_t validated_layout_ = 0;  // 0: none yet
  std::string extra_;              // a text held by the row's extras
};

class TextBuild {
 public:
  TextBuild(database::Database& db, const catalog::IndexDescriptor& descriptor, uint64_t batch,
            uint64_t commit_interval);

  // The whole build (TextIndex::build_step).
  Result<uint64_t> run();

  // One entry of the row scan; whether the scan goes on. It stops at a key
  // outside the collection's rows and, without taking the row, when the
  // chunk is full; rows at or below the last one processed are skipped.
  Result<bool> add_document(std::span<const uint8_t> key, std::span<const uint8_t> value);

  // Writes `pending` in ascending key order, paced, admitting the packed
  // text feature first; `pending` is empty afterwards, also after a failure.
  static Result<void> write_packed(database::Database& db, std::vector<PendingRecord>& pending, WritePacing& pacing);

  // One stored row's indexed text, analysed; none when it holds no text.
  // Fails as IndexedFieldReader::read does, and with InvalidInput and the
  // analyzer's message past its limits.
  static Result<std::optional<AnalyzedText>> row_text(database::Database& db, std::string_view field,
                                                      std::span<const uint8_t> row);

 private:
  struct TermState {
    TextSegmentBuilder segment;
    uint64_t documents = 0;
  };

  Result<void> clear_earlier_attempt();
  Result<void> reset_corpus();
  // One chunk of the scan; whether another follows.
  Result<bool> scan_chunk();
  Result<void> close_segment(uint32_t term_id);
  Result<void> finish();

  database::Database& db_;
  catalog::IndexDescriptor descriptor_;
  IndexedFieldReader field_;
  Key rows_prefix_;

  TermInterner interner_;
  std::vector<TermState> terms_;  // by term id
  uint64_t open_pair_bytes_ = 0;
  std::vector<PendingRecord> pending_;
  NormBlockBuilder norms_;
  std::vector<EncodedBlock> blocks_;
  uint64_t documents_ = 0;
  uint64_t tokens_ = 0;
  uint64_t last_row_ = 0;    // the sequence of the last row processed
  uint64_t chunk_rows_ = 0;  // rows processed in the current chunk
  WritePacing pacing_;
};

}  // namespace dravino::engine::index::text
