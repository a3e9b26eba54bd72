// Evaluates GQL host calls for host_call_vs_python.py, one request a line:
//   "S lon1 lat1 lon2 lat2 radius" (doubles as the 16 hex digits of their
//   bits): a stored point (lon1, lat1) against ST_MakePoint(lon2, lat2),
//   printed as "distance-bits dwithin" (ST_Distance, ST_DWithin as 0 or 1);
//   "V a b" (the little-endian f32 bytes of two vectors in hex): printed
//   as the bits of <=>, <-> and <#>.
#include <bit>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "lang/gql/host_call.h"
#include "lang/gql/plan.h"
#include "support/catalog_fixture.h"

namespace host_call_driver {

namespace {

using dravino::engine::query::gql::GqlValue;
namespace gql = dravino::lang::gql;
namespace sql = dravino::lang::sql;

// Carries the exact bits, so no decimal rounding gets into the comparison: 3ff0000000000000 is
// 1.0.
double double_of(const std::string& hex) { return std::bit_cast<double>(std::stoull(hex, nullptr, 16)); }
std::string bits_of(double v) { return fmt::format("{:016x}", std::bit_cast<uint64_t>(v)); }

// Eight digits make one lane, lowest byte first: `0000803f` gives 0x3f800000, which is 1.0. A tail
// of fewer than eight digits is ignored.
std::vector<float> lanes_of(const std::string& hex) {
  std::vector<float> lanes;
  for (size_t i = 0; i + 8 <= hex.size(); i += 8) {
    uint32_t bits = 0;
    for (size_t b = 0; b < 4; ++b) bits |= uint32_t(std::stoul(hex.substr(i + 2 * b, 2), nullptr, 16)) << (8 * b);
    lanes.push_back(std::bit_cast<float>(bits));
  }
  return lanes;
}

// Returns false so that callers can report and leave in one statement; stdout is kept for results.
bool fail(const std::string& line, const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", line.c_str(), why.c_str());
  return false;
}

bool spatial(std::istringstream& in, const std::string& line) {
  std::string h[5];
  for (auto& s : h) in >> s;
  // Parameters are numbered from 1, so Param 1 and 2 are the second point's longitude and
  // latitude, and Param 3 is the radius.
  const std::vector<GqlValue> parameters = {GqlValue::floating(double_of(h[2])), GqlValue::floating(double_of(h[3])),
                                            GqlValue::floating(double_of(h[4]))};
  const GqlValue stored = GqlValue::geo(std::make_shared<const dravino::JsonValue>(
      dravino::JsonValue{{"type", "Point"}, {"coordinates", {double_of(h[0]), double_of(h[1])}}}));
  const sql::GeoArg point{sql::GeoArg::Point{sql::PointArg{sql::Operand{sql::Operand::Param{1}},
                                                           sql::Operand{sql::Operand::Param{2}}}}};
  // Without an operator the call computes the distance, which needs no radius. Both results are
  // checked before printing, so a failed request writes no partial line.
  auto distance = gql::eval_spatial_call(std::nullopt, stored, point, std::nullopt, parameters);
  auto within = gql::eval_spatial_call(sql::SpatialOp::DWithin, stored, point,
                                       sql::Operand{sql::Operand::Param{3}}, parameters);
  if (!distance) return fail(line, distance.error().display());
  if (!within) return fail(line, within.error().display());
  std::cout << bits_of(distance->as_float()) << ' ' << (within->as_bool() ? 1 : 0) << '\n';
  return true;
}

bool vectors(std::istringstream& in, const std::string& line, gql::EvalContext& context) {
  std::string a, b;
  in >> a >> b;
  // Both vectors are bound as literals, so an empty plan and an empty row are enough for the
  // evaluation.
  const gql::GqlPlan plan;
  const gql::RowView view{};
  for (sql::DistanceOp op : {sql::DistanceOp::Cosine, sql::DistanceOp::L2, sql::DistanceOp::NegativeDot}) {
    const gql::BoundHostForm form{gql::BoundHostForm::VectorDistance{
        gql::bound_literal(GqlValue::vector(lanes_of(a))), gql::bound_literal(GqlValue::vector(lanes_of(b))), op}};
    auto value = gql::eval_host_call(form, plan, view, context);
    if (!value) return fail(line, "the distance failed");
    // NegativeDot has to stay last in the list, because it ends the output line.
    std::cout << bits_of(value->as_float()) << (op == sql::DistanceOp::NegativeDot ? '\n' : ' ');
  }
  return true;
}

}  // namespace

int driver_main(int, char**) {
  dravino::testing::CatalogFixture fixture;
  dravino::engine::run::QueryBudget budget;
  dravino::engine::run::BudgetMeter meter(budget);
  // One context serves all requests. The fixture, budget and meter are declared before it and so
  // outlive it.
  gql::EvalContext context{fixture.db(), {}, meter};
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string kind;
    in >> kind;
    // A kind other than `S` is read as a vector request, and the first failure ends the run with
    // exit code 1.
    if (!(kind == "S" ? spatial(in, line) : vectors(in, line, context))) return 1;
  }
  return 0;
}

}  // namespace host_call_driver
