/*
 * Checks the mapping between GQL function names and their numeric codes, for scalar and for
 * element functions. One test probes the lookups with exact, misspelled and wrongly cased names;
 * the other walks both name tables and requires a name's position to be its code. A failed lookup
 * gives kNoFunction.
 */
#include "lang/gql/functions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dravino::lang::gql {
namespace {

TEST(GqlFunctionNames, LookUpExactUpperCaseNames) {
  struct Case {
    std::string_view name;
    uint8_t scalar;
    uint8_t element;
  };
  // Each row goes to both lookups, so a name known to one must be unknown to the other. `L` and
  // `ELEMENT` are prefixes of real names and `SUBSTRINGS` is one letter too long, which catches a
  // lookup that compares only part.
  const Case cases[] = {
      {"ABS", GqlScalarFn::Abs, kNoFunction},
      {"LN", GqlScalarFn::Ln, kNoFunction},
      {"SUBSTRING", GqlScalarFn::Substring, kNoFunction},
      {"CONCAT", GqlScalarFn::Concat, kNoFunction},
      {"ln", kNoFunction, kNoFunction},
      {"", kNoFunction, kNoFunction},
      {"L", kNoFunction, kNoFunction},
      {"SUBSTRINGS", kNoFunction, kNoFunction},
      {"PATH_LENGTH", kNoFunction, GqlElementFn::PathLength},
      {"ELEMENT_ID", kNoFunction, GqlElementFn::ElementId},
      {"DESTINATION_NODE_ID", kNoFunction, GqlElementFn::DestinationNodeId},
      {"ARRAY_LENGTH", kNoFunction, GqlElementFn::ArrayLength},
      {"ELEMENT", kNoFunction, kNoFunction},
      {"element_id", kNoFunction, kNoFunction},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GqlScalarFn::from_name(c.name), c.scalar) << c.name;
    EXPECT_EQ(GqlElementFn::from_name(c.name), c.element) << c.name;
  }
}

TEST(GqlFunctionNames, TablesAreInCodeOrderAndRoundTrip) {
  const auto pack = gql_expression_pack_names();
  EXPECT_EQ(std::vector<std::string_view>(pack.begin(), pack.end()),
            (std::vector<std::string_view>{"ABS", "SQRT", "POWER", "EXP", "LN", "LOWER", "UPPER", "TRIM", "LENGTH",
                                           "SUBSTRING", "CONCAT"}));
  // The index is the code: ABS is 0 and CONCAT is 10, so reordering the names without the codes
  // fails here.
  for (size_t code = 0; code < pack.size(); ++code) {
    EXPECT_EQ(GqlScalarFn::from_name(pack[code]), code);
    EXPECT_EQ(GqlElementFn::from_name(pack[code]), kNoFunction);
  }
  const auto elements = gql_element_fn_names();
  ASSERT_EQ(elements.size(), 13u);
  for (size_t code = 0; code < elements.size(); ++code) {
    EXPECT_EQ(GqlElementFn::from_name(elements[code]), code);
    EXPECT_EQ(GqlElementFn{static_cast<GqlElementFn::Code>(code)}.name(), elements[code]);
  }
}

}  // namespace
}  // namespace dravino::lang::gql
