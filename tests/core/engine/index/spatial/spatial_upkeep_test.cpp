// The point and geometry indexes kept by the document writes of a real
// database: what each put, replacement and remove leaves in the index's
// tree, the refusals of bad values and descriptors, and the per-row builders
// of the index builds over stored rows, old layouts included.
#include <gtest/gtest.h>

#include <map>

#include "core/engine/catalog/key_space.h"
#include "core/engine/index/spatial/geometry_upkeep.h"
#include "core/engine/index/spatial/point_index.h"
#include "core/engine/index/spatial/point_upkeep.h"
#include "core/engine/index/spatial/spatial_descriptors.h"
#include "support/catalog_fixture.h"
#include "support/spatial_index.h"

namespace dravino::engine::index::spatial {
namespace {

using database::Database;
using catalog::IndexDescriptor;
using store::Kind;
using testing::CatalogFixture;
using testing::must;
using testing::outcome;

JsonValue point(double lon, double lat) { return {{"type", "Point"}, {"coordinates", {lon, lat}}}; }
JsonValue geo(const char* text) { return JsonValue::parse(text); }

// The postings of a point index by sequence, each decoded and checked.
std::map<uint64_t, geometry::Position> postings(Database& db, uint64_t index) {
  const IndexDescriptor descriptor = must(db.index_descriptor(index));
  std::map<uint64_t, geometry::Position> out;
  for (const auto& e : must(testing::all_index_entries(db, descriptor))) {
    const PointPosting p = must(decode_point_posting(index_posting_prefix(index), e.key, e.value));
    // An update that wrote the new posting without deleting the old one leaves two entries for a
    // sequence, which the failed emplace reveals.
    EXPECT_TRUE(out.emplace(p.sequence, geometry::Position{p.lon, p.lat}).second) << "two postings of " << p.sequence;
  }
  return out;
}

// The cell entries of a geometry index, each decoded and checked.
std::vector<GeometryPosting> cells(Database& db, uint64_t index) {
  const IndexDescriptor descriptor = must(db.index_descriptor(index));
  std::vector<GeometryPosting> out;
  for (const auto& e : must(testing::all_index_entries(db, descriptor))) {
    out.push_back(must(decode_geometry_posting(geometry_posting_prefix(index), e.key, e.value)));
  }
  return out;
}

std::vector<uint8_t> stored_row(Database& db, uint32_t collection, uint64_t sequence) {
  // The outer dereference takes the row out of an optional, so the sequence must belong to a row
  // that exists.
  return *must(store::lift(db.store().get(catalog::row_key(collection, sequence))));
}

// The same steps run with the indexes in trees of their own and in the primary tree, and must give
// the same postings. Rows a, b and c get the sequences 1, 2 and 3 and keep them when they are
// replaced, which is why the expected maps can name them.
TEST(PointUpkeep, PostingsFollowEveryPutReplacementAndRemove) {
  for (const bool own_tree : {false, true}) {
    SCOPED_TRACE(own_tree ? "own tree" : "primary tree");
    CatalogFixture fixture;
    Database& db = fixture.db();
    const uint32_t c = must(
        db.create_collection("public", "places", {{{"p", Kind::Point}, {"n", Kind::Int}, {"loc", Kind::Point}}}));
    const uint64_t at = must(testing::add_point_index(db, c, "at", "p", own_tree));
    const uint64_t loc = must(testing::add_point_index(db, c, "loc", "loc", own_tree));
    using P = std::map<uint64_t, geometry::Position>;

    must(db.put(c, "a", {{"p", point(1, 2)}}));
    // A null point leaves no posting, just as a missing field does in row c; the second index
    // takes its posting from the same row independently.
    must(db.put(c, "b", {{"p", nullptr}, {"loc", point(-180, 90)}}));
    must(db.put(c, "c", {{"n", 1}}));
    EXPECT_EQ(postings(db, at), (P{{1, {1, 2}}}));
    EXPECT_EQ(postings(db, loc), (P{{2, {-180, 90}}}));
    const auto first = must(testing::all_index_entries(db, must(db.index_descriptor(at))));
    // The key is made of the Hilbert index of the position and the row's sequence, so a row that
    // moves to another cell needs its old key deleted, not just a new one written.
    EXPECT_EQ(first[0].key, point_posting_key(at, point_hilbert_index(1, 2), 1));

    must(db.put(c, "a", {{"p", point(1.000001, 2)}, {"n", 5}}));  // the same cell: the value is rewritten
    EXPECT_EQ(postings(db, at), (P{{1, {1.000001, 2}}}));
    must(db.put(c, "a", {{"p", point(-170.5, -80.25)}}));
    // Rows a and c now lie at the same place. Their keys differ in the sequence alone, and both
    // postings must remain.
    must(db.put(c, "c", {{"p", point(-170.5, -80.25)}}));
    // A put replaces the whole document, so a field absent from the new one counts as removed and
    // its posting goes.
    must(db.put(c, "b", JsonValue::object()));
    EXPECT_EQ(postings(db, at), (P{{1, {-170.5, -80.25}}, {3, {-170.5, -80.25}}}));
    EXPECT_EQ(postings(db, loc), P{});
    fixture.commit_and_reopen();

    Database& reopened = fixture.db();
    EXPECT_EQ(postings(reopened, at), (P{{1, {-170.5, -80.25}}, {3, {-170.5, -80.25}}}));
    EXPECT_TRUE(must(reopened.remove(c, "a")));
    // In a merge patch null deletes the member, so the row stays but has no point any more, and
    // its posting must go as with the remove of row a.
    must(reopened.merge_patch(c, "c", {{"p", nullptr}}));
    EXPECT_EQ(postings(reopened, at), P{});
  }
}

TEST(GeometryUpkeep, CellEntriesFollowTheShapeAndCarryItsArcBox) {
  CatalogFixture fixture;
  Database& db = fixture.db();
  const uint32_t c = must(db.create_collection("public", "shapes", {{{"g", Kind::Geo}}}));
  const uint64_t index = must(testing::add_geometry_index(db, c, "by_g", "g"));
  // Entries are listed in the order of the index, which puts level and cell before the sequence;
  // the tuple merely shows the sequence first.
  auto cells_of = [&] {
    std::vector<std::tuple<uint64_t, uint8_t, uint32_t>> out;
    for (const GeometryPosting& p : cells(db, index)) out.emplace_back(p.sequence, p.level, p.cell);
    return out;
  };
  auto boxes = [&] {
    std::vector<FloatBox> out;
    for (const GeometryPosting& p : cells(db, index)) out.push_back(p.box);
    return out;
  };
  using Cells = std::vector<std::tuple<uint64_t, uint8_t, uint32_t>>;
  // A level 8 grid has 256 columns over 360 degrees and 256 rows over 180. Longitude 13.0 gives
  // 193 * 256 / 360, about 137.2, and 13.1 about 137.3, both column 137. Latitude 52.0 gives 142 *
  // 256 / 180, about 201.96, and 52.1 about 202.1, so the line touches rows 201 and 202.
  const uint32_t south_cell = static_cast<uint32_t>(hilbert_index({137, 201}, 8));
  const uint32_t north_cell = static_cast<uint32_t>(hilbert_index({137, 202}, 8));
  // The Hilbert curve does not follow latitude, so the southern cell need not have the smaller
  // index. Sorting the two gives the order in which the index stores them.
  const auto low_cell = std::min(south_cell, north_cell), high_cell = std::max(south_cell, north_cell);

  // Three by three cells at level 12, so two at level 8.
  must(db.put(c, "a", {{"g", geo(R"({"type":"LineString","coordinates":[[13.0,52.0],[13.1,52.1]]})")}}));
  EXPECT_EQ(cells_of(), (Cells{{1, 8, low_cell}, {1, 8, high_cell}}));
  // The box is stored in floats, which cannot hold values such as 13.1 exactly. Rounding each side
  // outward keeps the shape inside its box, and both cell entries carry the same whole box, not
  // the part within their cell.
  const FloatBox first = round_outward(13.0, 13.1, 52.0, 52.1);
  EXPECT_EQ(boxes(), (std::vector<FloatBox>{first, first}));

  // A taller box in the same cells rewrites both entries.
  must(db.put(c, "a", {{"g", geo(R"({"type":"LineString","coordinates":[[13.0,52.0],[13.1,52.2]]})")}}));
  // Latitude 52.2 gives 142.2 * 256 / 180, about 202.2, still row 202. The keys are therefore
  // unchanged, and an upkeep that compared keys alone would leave the old boxes in place.
  EXPECT_EQ(cells_of(), (Cells{{1, 8, low_cell}, {1, 8, high_cell}}));
  const FloatBox taller = round_outward(13.0, 13.1, 52.0, 52.2);
  EXPECT_EQ(boxes(), (std::vector<FloatBox>{taller, taller}));

  // The arc bulges north of its ends; a ring around the pole reaches it.
  must(db.put(c, "a", {{"g", geo(R"({"type":"LineString","coordinates":[[0,60],[90,60]]})")}}));
  must(db.put(c, "b", {{"g", geo(R"({"type":"Polygon","coordinates":[[[0,80],[120,80],[-120,80],[0,80]]]})")}}));
  must(db.put(c, "w", {{"g", geo(R"({"type":"LineString","coordinates":[[-170,0],[170,0]]})")}}));
  must(db.put(c, "p", {{"g", geo(R"({"type":"Point","coordinates":[0,0]})")}}));
  const uint32_t origin = static_cast<uint32_t>(hilbert_index(grid_cell(0, 0, 12), 12));
  std::map<uint64_t, std::vector<GeometryPosting>> by_row;
  // Sequences follow the order of first puts: a is 1, b is 2, w is 3 and p is 4.
  for (const GeometryPosting& p : cells(db, index)) by_row[p.sequence].push_back(p);
  // The great circle between two points at latitude 60, 90 degrees of longitude apart, peaks
  // halfway at atan(tan 60 / cos 45), about 67.7923 degrees. A box of the end points alone would
  // stop at 60.
  EXPECT_GE(by_row[1][0].box.north, 67.7923f);
  // No vertex lies above latitude 80, but the ring encloses the pole, so its box has to reach 90.
  EXPECT_EQ(by_row[2][0].box.north, 90.0f);
  EXPECT_EQ(by_row[3].size(), 1u);
  EXPECT_EQ(by_row[3][0].level, 0);
  // The line crosses the antimeridian, and its box is widened to all longitudes instead of being
  // split. Such a box fits no smaller cell, so a single entry at level 0 holds it.
  EXPECT_EQ(by_row[3][0].box, (FloatBox{-180, 180, 0, 0}));
  ASSERT_EQ(by_row[4].size(), 1u);
  // A point has no extent and gets exactly one cell of level 12.
  EXPECT_EQ(std::make_pair(by_row[4][0].level, by_row[4][0].cell), std::make_pair(uint8_t{12}, origin));
  fixture.commit_and_reopen();

  Database& reopened = fixture.db();
  EXPECT_TRUE(must(reopened.remove(c, "w")));
  must(reopened.put(c, "b", {{"g", nullptr}}));
  // The patch overwrites both type and coordinates, since a merge patch replaces arrays whole, so
  // the line becomes a point and its former cells must be cleared.
  must(reopened.merge_patch(c, "a", {{"g", geo(R"({"type":"Point","coordinates":[0,0]})")}}));
  // What remains is one entry for a and one for p. They share the cell at the origin and are kept
  // apart by their sequences.
  EXPECT_EQ(cells(reopened, index).size(), 2u);
  for (const GeometryPosting& p : cells(reopened, index)) EXPECT_EQ(p.cell, origin);
}

// A declared Point or Geo column takes only what the row encoder accepts;
// of the index's own refusals an empty geometry is what remains. The rest
// are met by a change handed to upkeep directly. Both images are read
// before anything is written, so a refusal leaves the index as it was.
TEST(SpatialUpkeep, ABadValueRefusesTheChangeBeforeAnyWrite) {
  CatalogFixture fixture;
  Database& db = fixture.db();
  const uint32_t c = must(db.create_collection("public", "c", {{{"p", Kind::Point}, {"g", Kind::Geo}}}));
  const uint64_t at = must(testing::add_point_index(db, c, "at", "p", true));
  const uint64_t shape = must(testing::add_geometry_index(db, c, "shape", "g"));
  const JsonValue first = {{"p", point(3, 4)}, {"g", geo(R"({"type":"MultiPoint","coordinates":[[1,1],[2,2]]})")}};
  const store::EntityId a = must(db.put(c, "a", first));
  fixture.commit_and_reopen();
  const std::vector<GeometryPosting> stored_cells = cells(fixture.db(), shape);
  // The box from 1 to 2 degrees both ways touches columns 128 and 129 and rows 129 and 130 of the
  // level 8 grid, which agrees with four entries.
  EXPECT_EQ(stored_cells.size(), 4u);
  auto unchanged = [&](Database& d) {
    EXPECT_EQ(postings(d, at), (std::map<uint64_t, geometry::Position>{{1, {3, 4}}}));
    EXPECT_EQ(cells(d, shape), stored_cells);
  };

  for (const char* empty :
       {R"({"type":"LineString","coordinates":[]})", R"({"type":"MultiPolygon","coordinates":[[]]})"}) {
    Database& reopened = fixture.db();
    // The new document also lacks p, so a put that went through in part would drop the point
    // posting as well, and the check of both indexes below would notice.
    EXPECT_EQ(outcome(reopened.put(c, "a", {{"g", geo(empty)}})),
              "InvalidInput(\"indexed geometry must not be empty\")");
    EXPECT_FALSE(reopened.poisoned()) << "refused before the row's first write";
    unchanged(reopened);
  }

  Database& reopened = fixture.db();
  // The stored document and its layout serve as the valid side of the changes built by hand below.
  const JsonValue stored = must(reopened.entity_by_external_key(c, "a"))->document;
  const auto layout = must(reopened.layout(must(reopened.read_collection_descriptor(c)).layout_id));
  struct Case {
    bool geometry;
    JsonValue value;
    const char* refusal;
  } cases[] = {
      {false, "here", "indexed point must be a GeoJSON Point"},
      {false,
       {{"type", "Point"}, {"coordinates", {1, 2}}, {"bbox", {1, 2, 1, 2}}},
       "indexed point must be a GeoJSON Point"},
      {false, {{"type", "Point"}, {"coordinates", {1, 2, 3}}}, "indexed point requires two coordinates"},
      {false, {{"type", "Point"}, {"coordinates", {"1", 2}}}, "indexed point longitude must be numeric"},
      {false, point(1, 91), "latitude is outside [-90, 90]"},
      {false, point(-180.5, 0), "longitude is outside [-180, 180]"},
      {true, 5, "indexed geometry must be a GeoJSON object"},
      {true, geo(R"({"type":"Point","coordinates":[1,2],"crs":null})"), "indexed geometry extensions are unsupported"},
      {true, geo(R"({"type":"Circle","coordinates":[1,2]})"), "unsupported indexed geometry type"},
  };
  for (const Case& bad : cases) {
    // One field is spoiled at a time and the other keeps its stored value, so the refusal can come
    // from nothing else.
    JsonValue changed = stored;
    changed[bad.geometry ? "g" : "p"] = bad.value;
    const database::RowChange change{a, &stored, &changed, layout.get(), {}};
    IndexDescriptor descriptor = must(reopened.index_descriptor(bad.geometry ? shape : at));
    const auto result = bad.geometry ? maintain_geometry_index(reopened, descriptor, change)
                                     : maintain_point_index(reopened, descriptor, change);
    EXPECT_EQ(outcome(result), "InvalidInput(\"" + std::string(bad.refusal) + "\")");
    // The old image is read as well: a stored value the index refuses is
    // met even when the row is deleted.
    const database::RowChange removal{a, &changed, nullptr, nullptr, {}};
    // The spoiled document now stands as the old image and there is no new one. The message must
    // be the same as for the write, so both images go through the same checks.
    EXPECT_EQ(outcome(bad.geometry ? maintain_geometry_index(reopened, descriptor, removal)
                                   : maintain_point_index(reopened, descriptor, removal)),
              outcome(result));
  }
  // By now 18 changes have been refused, nine as writes and nine as removals, and neither index
  // may show a trace of them.
  unchanged(reopened);
}

TEST(SpatialDescriptors, OnlyTheFamilysOwnShapeIsAccepted) {
  IndexDescriptor points;
  points.id = 4;
  points.family = catalog::IndexFamily::SpatialPoint;
  points.kind = Kind::Point;
  IndexDescriptor geometries = points;
  geometries.family = catalog::IndexFamily::SpatialGeometry;
  geometries.kind = Kind::Geo;
  const catalog::PerIndexTree tree{5, 0};
  // The descriptor is taken by value, so each case changes a copy and the two base descriptors
  // stay valid for the cases after it.
  auto with = [](IndexDescriptor d, auto change) {
    change(d);
    return d;
  };
  // Every descriptor goes through both checks, so a valid one of either family also proves that
  // the other family refuses it. For points, version 2 and a tree of its own must come together;
  // one without the other is refused. A geometry index is refused even with both.
  struct Case {
    IndexDescriptor descriptor;
    bool point_ok;
    bool geometry_ok;
  } cases[] = {
      {points, true, false},
      {with(points,
            [&](auto& d) {
              d.version = 2;
              d.tree = tree;
            }),
       true, false},
      {with(points, [&](auto& d) { d.version = 2; }), false, false},
      {with(points, [&](auto& d) { d.tree = tree; }), false, false},
      {with(points, [&](auto& d) { d.unique = true; }), false, false},
      {with(points, [&](auto& d) { d.kind = Kind::Geo; }), false, false},
      {with(points,
            [&](auto& d) {
              d.version = 3;
              d.tree = tree;
              d.expression = catalog::IndexExpression::lower();
            }),
       false, false},
      {geometries, false, true},
      {with(geometries,
            [&](auto& d) {
              d.version = 2;
              d.tree = tree;
            }),
       false, false},
      {with(geometries, [&](auto& d) { d.kind = Kind::Point; }), false, false},
      {with(geometries, [&](auto& d) { d.unique = true; }), false, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(outcome(check_point_descriptor(cases[i].descriptor)),
              cases[i].point_ok ? "ok" : "Corrupt(\"spatial point descriptor family/options\")")
        << i;
    EXPECT_EQ(outcome(check_geometry_descriptor(cases[i].descriptor)),
              cases[i].geometry_ok ? "ok" : "Corrupt(\"spatial geometry descriptor family/options\")")
        << i;
  }

  // Upkeep and the builders refuse such a descriptor before reading the row.
  CatalogFixture fixture;
  const JsonValue document = {{"p", point(1, 2)}};
  // The change has no layout and names a row that was never stored. That is enough here, because
  // the descriptor has to be refused before either is needed.
  const database::RowChange change{{1, {1}}, nullptr, &document, nullptr, {}};
  IndexDescriptor wrong = with(points, [](auto& d) { d.unique = true; });
  EXPECT_EQ(outcome(maintain_point_index(fixture.db(), wrong, change)),
            "Corrupt(\"spatial point descriptor family/options\")");
  // The row bytes are empty. Getting the descriptor's message and not a decoding error shows which
  // check comes first.
  EXPECT_EQ(outcome(build_point_postings(fixture.db(), geometries, 1, {})),
            "Corrupt(\"spatial point descriptor family/options\")");
  EXPECT_EQ(outcome(maintain_geometry_index(fixture.db(), points, change)),
            "Corrupt(\"spatial geometry descriptor family/options\")");
  EXPECT_EQ(outcome(geometry_entries_of_row(fixture.db(), points, 1, {})),
            "Corrupt(\"spatial geometry descriptor family/options\")");
}

// Rows of three layouts: the field first undeclared (a member of the row),
// then declared Text, then retyped to its spatial kind. A build gives
// every row what upkeep wrote for it, and refuses a row whose layout
// declares the field with another kind.
TEST(SpatialBuilders, GiveWhatUpkeepWroteAndRefuseAFieldThatChangedKind) {
  CatalogFixture fixture;
  Database& db = fixture.db();
  const uint32_t c = must(db.create_collection("public", "c", {{{"n", Kind::Int}}}));
  // Sequences run in put order: member 1, none 2, text 3, typed 4 and null 5. The calls below name
  // the rows by these numbers.
  must(db.put(c, "member", {{"p", point(7, 8)}, {"g", geo(R"({"type":"LineString","coordinates":[[0,0],[1,1]]})")}}));
  must(db.put(c, "none", {{"n", 1}}));
  must(db.alter_collection(c, {{{"n", Kind::Int}, {"p", Kind::Text}, {"g", Kind::Text}}}));
  must(db.put(c, "text", {{"p", "seven"}, {"g", "eight"}}));
  must(db.alter_collection(c, {{{"n", Kind::Int}, {"p", Kind::Point}, {"g", Kind::Geo}}}));
  // The indexes are added after the first three rows, so upkeep has written nothing for those, and
  // a row's entries come from its builder alone. Only typed and null pass through upkeep.
  IndexDescriptor at = must(db.index_descriptor(must(testing::add_point_index(db, c, "at", "p", true))));
  const IndexDescriptor shape = must(db.index_descriptor(must(testing::add_geometry_index(db, c, "shape", "g"))));
  must(db.put(c, "typed",
              {{"p", point(-1, -2)}, {"g", geo(R"({"type":"Polygon","coordinates":[[[0,0],[1,0],[1,1],[0,0]]]})")}}));
  must(db.put(c, "null", {{"p", nullptr}, {"g", nullptr}}));
  fixture.commit_and_reopen();

  Database& reopened = fixture.db();
  // The descriptor is read again because at was fetched before the first posting went into the
  // index's own tree. The geometry index lies in the primary tree, and its earlier descriptor
  // still serves.
  at = must(reopened.index_descriptor(at.id));
  auto stored_at = must(testing::all_index_entries(reopened, at));
  auto stored_shape = must(testing::all_index_entries(reopened, shape));
  // Row 4 is the only one put with a point while the index existed; row 5 came later too but holds
  // null.
  ASSERT_EQ(stored_at.size(), 1u);
  const auto typed = point_posting_for_row(at.id, 4, {-1, -2});
  EXPECT_EQ(std::make_pair(stored_at[0].key, stored_at[0].value),
            std::make_pair(typed.key, std::vector<uint8_t>(typed.value.begin(), typed.value.end())));
  EXPECT_EQ(must(build_point_postings(reopened, at, 4, stored_row(reopened, c, 4))), typed);
  GeometryCover built = must(geometry_entries_of_row(reopened, shape, 4, stored_row(reopened, c, 4)));
  ASSERT_EQ(built.size(), stored_shape.size());
  // The lists are compared position by position, so the builder must return its entries in key
  // order. The size check above keeps the subscripts within range.
  for (size_t i = 0; i < built.size(); ++i) EXPECT_EQ(built[i].key, stored_shape[i].key);

  EXPECT_EQ(must(build_point_postings(reopened, at, 1, stored_row(reopened, c, 1))),
            point_posting_for_row(at.id, 1, {7, 8}))
      << "a member of a row written before the field was declared";
  // The line from 0,0 to 1,1 stays in column 128 of the level 8 grid and spans rows 128 and 129,
  // hence two entries.
  EXPECT_EQ(must(geometry_entries_of_row(reopened, shape, 1, stored_row(reopened, c, 1))).size(), 2u);
  // Row 2 never had the fields and row 5 holds nulls; a build passes over both without an error.
  for (uint64_t empty : {2, 5}) {
    EXPECT_EQ(must(build_point_postings(reopened, at, empty, stored_row(reopened, c, empty))), std::nullopt);
    EXPECT_EQ(must(geometry_entries_of_row(reopened, shape, empty, stored_row(reopened, c, empty))).size(), 0u);
  }
  // Row 3 was written while p and g were declared Text. The build reports the changed kind instead
  // of skipping the row, which would leave it out of the index unnoticed.
  EXPECT_EQ(outcome(build_point_postings(reopened, at, 3, stored_row(reopened, c, 3))),
            "InvalidInput(\"historical indexed point field changed kind\")");
  EXPECT_EQ(outcome(geometry_entries_of_row(reopened, shape, 3, stored_row(reopened, c, 3))),
            "InvalidInput(\"historical indexed geometry field changed kind\")");

  // Damage anywhere in the row is Corrupt, even after the indexed field.
  std::vector<uint8_t> longer = stored_row(reopened, c, 4);
  longer.push_back(0);
  EXPECT_EQ(outcome(build_point_postings(reopened, at, 4, longer)), "Corrupt(\"trailing bytes\")");
  EXPECT_EQ(outcome(geometry_entries_of_row(reopened, shape, 4, longer)), "Corrupt(\"trailing bytes\")");
}

}  // namespace
}  // namespace dravino::engine::index::spatial
