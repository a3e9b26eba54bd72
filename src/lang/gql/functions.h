// The name tables of the GQL expression pack: the eleven scalar functions and
// the thirteen element and path functions, each a one-byte code. The parser
// looks names up here; the evaluator dispatches on the codes. The element
// names are those of the runtime that evaluates them.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace dravino::lang::gql {

// A name that is no function of the table looks up to this code.
inline constexpr uint8_t kNoFunction = 255;

struct GqlScalarFn {
  enum Code : uint8_t { Abs, Sqrt, Power, Exp, Ln, Lower, Upper, Trim, Length, Substring, Concat };

  // `name` upper-cased by the caller; compared exactly, so `ln` is no name.
  static uint8_t from_name(std::string_view name);

  Code code;
  std::string_view name() const;
  bool operator==(const GqlScalarFn&) const = default;
};

struct GqlElementFn {
  enum Code : uint8_t {
    PathLength, PathFirst, PathLast, Nodes, Edges, IsAcyclic, IsTrail, ElementId, SourceNodeId,
    DestinationNodeId, Labels, PropertyNames, ArrayLength,
  };

  // `name` upper-cased by the caller; compared exactly.
  static uint8_t from_name(std::string_view name);

  Code code;
  std::string_view name() const;
  bool operator==(const GqlElementFn&) const = default;
};

// The scalar names in code order, ABS first and CONCAT last.
std::span<const std::string_view> gql_expression_pack_names();

// The element and path function names in code order.
std::span<const std::string_view> gql_element_fn_names();

}  // namespace dravino::lang::gql
