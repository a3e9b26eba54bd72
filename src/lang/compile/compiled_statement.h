// CompiledStatement: what compiling one parsed statement against the catalog
// gives: a kind, the payload of that kind, and the fold notes (values fixed
// at prepare, whose presence makes a re-bind compile the statement again).
// WriteStatement is the compiled form of every statement that writes or
// answers a notice; the writing-statement executor runs it later, so
// compiling never writes the catalog.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace dravino::lang::compile {

// The executor dispatches on these numbers.
enum class WriteKind : uint8_t {
  Insert, UpdateKey, DeleteKey, UpdateWhere, DeleteWhere, BeginBulk, EndBulk, CreateTable, AlterTable, CreateIndex,
  DropIndex, CreateSchema, DropSchema, DropTable, CreateEdgeTable, CreatePropertyGraph, DropPropertyGraph,
  EdgeInsert, EdgeUpdate, EdgeDelete, Begin, Commit, Rollback, Notice, SetLocal,
};

// Each payload names its kind; the compilers of the other writes add theirs.
struct WriteStatement {
  struct BeginBulk {
    static constexpr WriteKind kind = WriteKind::BeginBulk;
    bool operator==(const BeginBulk&) const = default;
  };
  struct EndBulk {
    static constexpr WriteKind kind = WriteKind::EndBulk;
    bool operator==(const EndBulk&) const = default;
  };
  struct DropPropertyGraph {
    static constexpr WriteKind kind = WriteKind::DropPropertyGraph;
    std::string graph;
    bool if_exists = false;
    bool operator==(const DropPropertyGraph&) const = default;
  };
  struct Begin {
    static constexpr WriteKind kind = WriteKind::Begin;
    bool read_only = false;  // the transaction refuses writes
    bool operator==(const Begin&) const = default;
  };
  struct Commit {
    static constexpr WriteKind kind = WriteKind::Commit;
    bool operator==(const Commit&) const = default;
  };
  struct Rollback {
    static constexpr WriteKind kind = WriteKind::Rollback;
    bool operator==(const Rollback&) const = default;
  };

  std::variant<BeginBulk, EndBulk, DropPropertyGraph, Begin, Commit, Rollback> value;

  WriteKind kind() const {
    return std::visit([](const auto& payload) { return payload.kind; }, value);
  }
  bool operator==(const WriteStatement&) const = default;
};

// What the executor answers for one WriteStatement.
struct WriteOutcome {
  struct Rows {
    uint64_t count = 0;
  };
  struct Notice {
    std::string text;
  };
  std::variant<Rows, Notice> value;
};

// The caller runs kinds 0 to 3 and 7 to 9 as queries, answers 4 and 6 as
// they are, and hands 5 to the writing-statement executor.
enum class CompiledKind : uint8_t {
  Select, ExplainSelect, Aggregate, ExplainAggregate, CatalogRows, Write, Text, Gql, ExplainGql, EdgeSelect,
};

struct CompiledStatement {
  CompiledKind kind = CompiledKind::Write;
  // Write: a WriteStatement; Text: the text, complete at prepare. The
  // compilers of the other kinds add their payloads.
  std::variant<WriteStatement, std::string> payload;
  std::vector<std::string> fold_notes;
};

}  // namespace dravino::lang::compile
