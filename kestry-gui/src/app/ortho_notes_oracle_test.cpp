// The Ortho form's coordinate notes for scans configured in real zones, held against PROJ's own
// database: the .crd systems are built from projinfo's definition of each zone, and every EPSG
// code and label a note names is the one PROJ lists for that zone, datum and unit.

#include "app/app_test_support.h"
#include "app/coordinates_group.h"
#include "app/crs_code_notes.h"
#include "app/ortho_start.h"
#include "app/run_apply.h"
#include "base/test_support.h"
#include "geo/epsg_catalog.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace kestry {
namespace {

using testing::command_output;
using testing::env_of;
using testing::TestFolder;

// One projected system of PROJ's database in the NAD83 family.
struct ProjSystem {
  // The number after "EPSG:". It stays 0 when proj_code finds no system, after that function has
  // already failed the test.
  std::uint32_t code = 0;
  std::string name;   // "NAD83 / California zone 3 (ftUS)"
  // The part of the name before " / ", realisation included: "NAD83(2011)" and "NAD83" are
  // different values here and are compared exactly.
  std::string datum;  // "NAD83"
  GridUnit unit = GridUnit::Metre;
};

// Asks projinfo for the definition of one code and reads the axis unit from the text. A unit
// outside the three known names fails the test but still returns Metre, so the caller carries on
// with a usable value.
GridUnit unit_of_code(std::uint32_t code) {
  const std::string wkt = command_output(
      "projinfo -o WKT1:GDAL --single-line -q EPSG:" + std::to_string(code) + " 2>/dev/null");
  // The last UNIT of a projected system's WKT 1 is its axes' unit.
  const std::size_t at = wkt.rfind("UNIT[\"");
  EXPECT_NE(at, std::string::npos) << wkt;
  // The offset 6 is the length of UNIT[" and the name runs to the next quote, so UNIT["US survey
  // foot",0.3048...] yields US survey foot.
  const std::string name = wkt.substr(at + 6, wkt.find('"', at + 6) - at - 6);
  if (name == "US survey foot") return GridUnit::UsSurveyFoot;
  if (name == "foot") return GridUnit::InternationalFoot;
  EXPECT_EQ(name, "metre") << code;
  return GridUnit::Metre;
}

// Cuts a PROJ name down to its zone: "NAD83 / California zone 3 (ftUS)" becomes "California zone
// 3", so one zone's systems in different units and realisations share a key. The name must contain
// " / "; proj_zone checks that before it calls.
std::string zone_of_name(std::string_view name) {
  std::string zone(name.substr(name.find(" / ") + 3));
  // Only these unit endings are dropped. Other brackets belong to the zone's name, so "Alberta
  // 10-TM (Forest)" keeps its own.
  for (std::string_view suffix : {" (ftUS)", " (ft)", " (m)"}) {
    if (zone.ends_with(suffix)) zone.resize(zone.size() - suffix.size());
  }
  return zone;
}

// PROJ's systems of the zone whose datum is NAD83 or one of its realisations, by code.
const std::vector<ProjSystem>& proj_zone(const std::string& zone) {
  // Both statics live as long as the test process. The full list is fetched once, and each zone's
  // systems are kept after the first request, because unit_of_code starts a projinfo process for
  // every matching system.
  static const std::string list = command_output("projinfo --list-crs projected 2>/dev/null");
  static std::map<std::string, std::vector<ProjSystem>> zones;
  // The function returns a reference into the map. A std::map does not move its elements when
  // others are added, so a reference from an earlier call stays valid while further zones are
  // looked up.
  if (const auto found = zones.find(zone); found != zones.end()) return found->second;
  std::vector<ProjSystem> systems;
  std::istringstream lines(list);
  for (std::string line; std::getline(lines, line);) {
    // EPSG:2227 "NAD83 / California zone 3 (ftUS)"
    if (!line.starts_with("EPSG:")) continue;
    // The first and last quotes of the line bound the name, and the first one also ends the
    // stretch in which the code is read.
    const std::size_t quote = line.find('"');
    const std::string name = line.substr(quote + 1, line.rfind('"') - quote - 1);
    // The separator test has to come first: zone_of_name counts on finding " / ". The zone must
    // then match in full, so a request for "California zone 3" does not pick up a longer name that
    // merely contains it.
    if (name.find(" / ") == std::string::npos || zone_of_name(name) != zone) continue;
    const std::string datum = name.substr(0, name.find(" / "));
    // A prefix test, so that plain NAD83 and names such as NAD83(HARN) or NAD83(2011) all pass.
    // The exact datum is told apart later, in proj_code.
    if (!datum.starts_with("NAD83")) continue;
    ProjSystem system;
    // Reading starts after the five characters of "EPSG:" and stops at the first non-digit, so the
    // space before the quote ends the number: EPSG:2227 gives 2227.
    std::from_chars(line.data() + 5, line.data() + quote, system.code);
    system.name = name;
    system.datum = datum;
    // Asked for last, once zone and datum have matched, since each call runs projinfo again.
    system.unit = unit_of_code(system.code);
    systems.push_back(std::move(system));
  }
  // The ascending order is relied on further down: no_realisation_line takes the first system as
  // its fallback and lists the other codes in this order, and the expected sentences are compared
  // as exact text.
  std::sort(
      systems.begin(), systems.end(), [](const auto& a, const auto& b) { return a.code < b.code; });
  // The expectation does not stop the function. An empty list is stored and returned like any
  // other, so a later request for the same zone returns it without repeating this failure.
  EXPECT_FALSE(systems.empty()) << "PROJ lists no NAD83 system of " << zone;
  return zones.emplace(zone, std::move(systems)).first->second;
}

// Filters proj_zone by unit and keeps its order by code. An empty result is a valid answer: the
// tests use it to confirm that PROJ has no system of a zone in some unit.
std::vector<ProjSystem> proj_codes(const std::string& zone, GridUnit unit) {
  std::vector<ProjSystem> out;
  for (const ProjSystem& system : proj_zone(zone)) {
    if (system.unit == unit) out.push_back(system);
  }
  return out;
}

// The zone's system of that datum in that unit; fails the test when PROJ has none.
ProjSystem proj_code(const std::string& zone, std::string_view datum, GridUnit unit) {
  // The datum has to be equal, not just a prefix, so "NAD83" never returns a NAD83(2011) system.
  // Should several match, the lowest code wins.
  for (const ProjSystem& system : proj_codes(zone, unit)) {
    if (system.datum == datum) return system;
  }
  // ADD_FAILURE marks the test as failed without leaving it, so a value must still be returned: a
  // default system with code 0 and an empty name.
  ADD_FAILURE() << "PROJ has no " << datum << " / " << zone << " in unit "
                << static_cast<int>(unit);
  return {};
}

// The .crd an operator would configure for the zone, from PROJ's definition of its NAD83 metre
// system: origin, scale, parallels and false origin in metres.
mesh_georef::CrdSystem crd_of_zone(const std::string& zone, std::string geoid_file = "") {
  // The parameters come from the metre system even for scans whose mesh or delivery is in feet. A
  // zone without a NAD83 metre system therefore cannot be used here, and proj_code fails the test
  // for it.
  const ProjSystem metre = proj_code(zone, "NAD83", GridUnit::Metre);
  const std::string proj =
      command_output("projinfo -o PROJ -q EPSG:" + std::to_string(metre.code) + " 2>/dev/null");
  // Holds the numeric parameters of the PROJ string by name. Words without a value, such as
  // +no_defs, and words whose value is not a number, such as +proj=lcc, are skipped.
  std::map<std::string, double> values;
  std::istringstream words(proj);
  for (std::string word; words >> word;) {
    const std::size_t equals = word.find('=');
    if (!word.starts_with('+') || equals == std::string::npos) continue;
    double value = 0.0;
    const auto parsed = std::from_chars(word.data() + equals + 1, word.data() + word.size(), value);
    // The key loses its plus sign and ends before the equals sign: in +lat_1=38.4 the sign is at
    // index 6, so five characters from index 1 give lat_1.
    if (parsed.ec == std::errc()) values[word.substr(1, equals - 1)] = value;
  }
  mesh_georef::CrdSystem crd;
  crd.crsName = zone;
  // A second standard parallel marks a conic zone such as California's, which gets 2. The
  // transverse Mercator zones used here, Alabama East and the Alberta one, have no lat_2 and get
  // 1.
  crd.projMethod = values.contains("lat_2") ? 2 : 1;
  // Indexing the map yields 0.0 for a parameter the PROJ string does not give. A transverse
  // Mercator zone thus ends up with both standard parallels at 0.
  crd.lat0 = values["lat_0"];
  crd.lon0 = values["lon_0"];
  // The scale may be spelled k or k_0. A conic zone defined by two standard parallels gives
  // neither, and its scale is then 1.0, not the 0.0 that plain indexing would produce.
  crd.scale = values.contains("k") ? values["k"] : values.contains("k_0") ? values["k_0"] : 1.0;
  crd.east0 = values["x_0"];
  crd.north0 = values["y_0"];
  crd.stdLat1 = values["lat_1"];
  crd.stdLat2 = values["lat_2"];
  // The ellipsoid is written out instead of being read from the string. It holds for every zone
  // here because NAD83 is defined on GRS 1980.
  crd.ellipsoidName = "GRS 1980";
  crd.semiMajor = 6378137.0;
  crd.invFlattening = 298.257222101;
  // Left empty, the system names no geoid model, which is the situation no_realisation_line
  // describes. A file name such as g2018u0.bin is what lets the notes speak of a realisation.
  crd.geoidFile = std::move(geoid_file);
  return crd;
}

// Puts together the readout a scan would give, with no scan on disk. The mesh's unit and the
// delivery unit are set independently, since the tests check which of the two decides the code.
MeshReadout readout_of(mesh_georef::CrdSystem system,
                       MeshUnitState mesh,
                       GridUnit delivery = GridUnit::Metre) {
  MeshReadout readout;
  readout.system = std::move(system);
  readout.mesh_unit = mesh;
  readout.delivery_unit = delivery;
  // The unit text is filled in for US survey feet alone; with any other delivery unit it keeps its
  // default.
  if (delivery == GridUnit::UsSurveyFoot) readout.cpr_unit_text = "US Survey Feet";
  return readout;
}

// Builds the tail that lists a zone's other codes. No codes give an empty string; otherwise the
// text begins with a space, so it can be appended directly after a full stop.
std::string code_list(const std::vector<std::uint32_t>& codes) {
  if (codes.empty()) return "";
  std::string text;
  // Joins all codes but the last, which the final return adds after "and": codes 1, 2 and 3 give
  // "1, 2" here and then "1, 2 and 3". For a single code the loop does nothing and the singular
  // sentence is used.
  for (std::size_t i = 0; i + 1 < codes.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(codes[i]);
  }
  if (codes.size() == 1)
    return " The same zone is also " + std::to_string(codes[0]) + ", about a metre apart.";
  return " The same zone is also " + text + " and " + std::to_string(codes.back()) +
         ", about a metre apart.";
}

// The readout line of a zone without a geoid model: the NAD83 code of the unit (else its first
// one), its label, and the zone's other codes in that unit.
std::string no_realisation_line(const std::string& zone, GridUnit unit) {
  const std::vector<ProjSystem> codes = proj_codes(zone, unit);
  EXPECT_FALSE(codes.empty());
  // The expectation above only records the failure, so this return is what keeps an empty list
  // from being dereferenced below.
  if (codes.empty()) return "";
  auto chosen = std::find_if(
      codes.begin(), codes.end(), [](const ProjSystem& s) { return s.datum == "NAD83"; });
  // Without a plain NAD83 system in this unit, the one with the lowest code is taken, as the list
  // is sorted by code.
  if (chosen == codes.end()) chosen = codes.begin();
  std::vector<std::uint32_t> others;
  for (const ProjSystem& system : codes) {
    if (system.code != chosen->code) others.push_back(system.code);
  }
  return "This scan was configured for " + zone +
         ". Nothing in it says which datum realisation - which survey of the ground - the "
         "coordinates are tied to, so Kestry uses EPSG:" +
         std::to_string(chosen->code) + ", " + chosen->name + "." + code_list(others);
}

// The zone names have to be spelled as PROJ spells them, because proj_zone compares them in full.
// The two zones complement each other: this one is conic and has codes on several realisations,
// while Alabama East is transverse Mercator with a single code in US survey feet.
const std::string CALIFORNIA = "California zone 3";
const std::string ALABAMA = "Alabama East";

// Each case pairs a readout and a coordinate choice with the complete list of notes expected. The
// sentences are spelled out here, while codes and labels come from PROJ, so a wrong code in the
// application's own tables shows up as a text difference.
TEST(CoordinatesReadoutOracle, NamesTheZoneAndTheCodeARunWrites) {
  struct Case {
    std::string what;
    MeshReadout readout;
    CoordinateMode mode;
    std::vector<FormNote> expected;
  };
  using M = MeshUnitState;
  using C = CoordinateMode;
  // Expected as a second note, after the zone's own line, only in the case where the mesh is
  // already in the zone's feet and the choice turns it into metres.
  const std::string already =
      "This scan already carries California zone 3 in US survey feet. Kestry will deliver the "
      "same coordinates in metres: the numbers change, the ground does not.";
  const ProjSystem geoid18 = proj_code(CALIFORNIA, "NAD83(2011)", GridUnit::UsSurveyFoot);
  const std::vector<ProjSystem> alabama_feet = proj_codes(ALABAMA, GridUnit::UsSurveyFoot);
  // These two assertions stop the test if PROJ's data no longer fits the cases: the table reads
  // alabama_feet[0], one case expects a line without a tail, and another expects no code in
  // international feet.
  ASSERT_EQ(alabama_feet.size(), 1U);
  ASSERT_TRUE(proj_codes(ALABAMA, GridUnit::InternationalFoot).empty());
  // The cases also fix where the unit comes from. As scanned, a local frame takes the delivery
  // unit, but a mesh in US survey feet keeps its feet even though its delivery unit is left at
  // metres. A choice on the ground sets the unit itself.
  const std::vector<Case> cases = {
      {"local frame, codes in NAD83 and its realisations",
       readout_of(crd_of_zone(CALIFORNIA), M::LocalFrame, GridUnit::UsSurveyFoot),
       C::GroundUsFeet,
       {{no_realisation_line(CALIFORNIA, GridUnit::UsSurveyFoot), false}}},
      {"as scanned, local frame: the delivery unit",
       readout_of(crd_of_zone(CALIFORNIA), M::LocalFrame, GridUnit::UsSurveyFoot),
       C::AsScanned,
       {{no_realisation_line(CALIFORNIA, GridUnit::UsSurveyFoot), false}}},
      {"a mesh in US survey feet delivered in metres",
       readout_of(crd_of_zone(CALIFORNIA), M::UsSurveyFoot),
       C::GroundMetres,
       {{no_realisation_line(CALIFORNIA, GridUnit::Metre), false}, {already, false}}},
      {"the same mesh as scanned keeps its feet",
       readout_of(crd_of_zone(CALIFORNIA), M::UsSurveyFoot),
       C::AsScanned,
       {{no_realisation_line(CALIFORNIA, GridUnit::UsSurveyFoot), false}}},
      {"the same mesh on the ground in its own unit",
       readout_of(crd_of_zone(CALIFORNIA), M::UsSurveyFoot),
       C::GroundUsFeet,
       {{no_realisation_line(CALIFORNIA, GridUnit::UsSurveyFoot), false}}},
      {"GEOID18 of the conterminous states is published on NAD83(2011)",
       readout_of(crd_of_zone(CALIFORNIA, "C:\\CoPre\\geoid\\g2018u0.bin"), M::LocalFrame),
       C::GroundUsFeet,
       {{"This scan was configured for California zone 3 and processed with GEOID18, which is "
         "published on NAD83(2011). In US survey feet that is EPSG:" +
             std::to_string(geoid18.code) + ".",
         false}}},
      {"GEOID09 is on NAD83(NSRS2007), which Alabama East does not publish in feet",
       readout_of(crd_of_zone(ALABAMA, "g2009u01.bin"), M::LocalFrame),
       C::GroundUsFeet,
       {{"This scan was configured for Alabama East and processed with GEOID09, which is "
         "published on NAD83(NSRS2007). This zone has no code for that realisation in US survey "
         "feet, so Kestry writes EPSG:" +
             std::to_string(alabama_feet[0].code) + ", the " + alabama_feet[0].datum + " member.",
         false}}},
      {"a zone in feet with one code: no tail",
       readout_of(crd_of_zone(ALABAMA), M::LocalFrame),
       C::GroundUsFeet,
       {{no_realisation_line(ALABAMA, GridUnit::UsSurveyFoot), false}}},
      {"a zone not published in international feet",
       readout_of(crd_of_zone(ALABAMA), M::LocalFrame),
       C::GroundIntlFeet,
       {{"This scan was configured for Alabama East, which is not published in international "
         "feet. Kestry knows no authority code for that pair - type one in the box below, or "
         "the .prj will carry parameters only.",
         false}}},
      {"a transverse Mercator zone with two codes in metres",
       readout_of(crd_of_zone("Alberta 10-TM (Forest)"), M::LocalFrame),
       C::AsScanned,
       {{no_realisation_line("Alberta 10-TM (Forest)", GridUnit::Metre), false}}},
  };
  // Two codes mean one besides the chosen one, so this confirms that the Alberta case exercises
  // the singular form of code_list.
  ASSERT_EQ(proj_codes("Alberta 10-TM (Forest)", GridUnit::Metre).size(), 2U);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The whole list is compared, so a missing, surplus or reordered note fails as well as a
    // changed word.
    EXPECT_EQ(coordinates_readout_notes(c.readout, c.mode), c.expected);
  }
}

// Checks the code alone, without the sentence around it: the zone's plain NAD83 code, in the unit
// that the mesh and the choice together lead to.
TEST(LookupCrsCodeOracle, TheZonesCodeInTheUnitTheChoiceDelivers) {
  const auto code = [](std::string_view datum, GridUnit unit) {
    return std::optional<std::uint32_t>(proj_code(CALIFORNIA, datum, unit).code);
  };
  struct Case {
    MeshUnitState mesh;
    CoordinateMode mode;
    std::optional<std::uint32_t> expected;
  };
  using M = MeshUnitState;
  using C = CoordinateMode;
  // The last case expects no code in international feet, which is right only while PROJ lists none
  // for this zone.
  ASSERT_TRUE(proj_codes(CALIFORNIA, GridUnit::InternationalFoot).empty());
  // Local and unrecognised meshes fall back on the delivery unit when taken as scanned. A mesh
  // known to be in metres keeps metres, and a choice on the ground overrides the mesh's unit in
  // either direction.
  const Case cases[] = {
      {M::LocalFrame, C::AsScanned, code("NAD83", GridUnit::UsSurveyFoot)},
      {M::Unrecognised, C::AsScanned, code("NAD83", GridUnit::UsSurveyFoot)},
      {M::Metre, C::AsScanned, code("NAD83", GridUnit::Metre)},
      {M::UsSurveyFoot, C::GroundMetres, code("NAD83", GridUnit::Metre)},
      {M::Metre, C::GroundUsFeet, code("NAD83", GridUnit::UsSurveyFoot)},
      {M::LocalFrame, C::GroundIntlFeet, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "mesh " << static_cast<int>(c.mesh) << " mode " << static_cast<int>(c.mode));
    // The delivery unit is US survey feet in every case, so the as-scanned metre mesh, which
    // expects the metre code, proves that a known mesh unit takes precedence over it.
    const MeshReadout readout = readout_of(crd_of_zone(CALIFORNIA), c.mesh, GridUnit::UsSurveyFoot);
    EXPECT_EQ(lookup_crs_code(readout, c.mode), c.expected);
  }
}

// The message takes the unit a run delivers and a typed code. When the units differ it names the
// same system in the delivered unit if there is one, and otherwise offers the matching ground
// choice or an empty box.
TEST(CrsCodeMessageOracle, NamesTheTwinInTheDeliveredUnitOrSaysThereIsNone) {
  const ProjSystem feet = proj_code(CALIFORNIA, "NAD83", GridUnit::UsSurveyFoot);
  const ProjSystem metres = proj_code(CALIFORNIA, "NAD83", GridUnit::Metre);
  EXPECT_EQ(crs_code_message(GridUnit::Metre, feet.code),
            "EPSG " + std::to_string(feet.code) +
                " is NAD83 / California zone 3 in US survey feet, and this run delivers metres. "
                "Use " +
                std::to_string(metres.code) +
                " for the same system in metres, or choose On the ground, US survey feet.");
  EXPECT_EQ(crs_code_message(GridUnit::UsSurveyFoot, metres.code),
            "EPSG " + std::to_string(metres.code) +
                " is NAD83 / California zone 3 in metres, and this run delivers US survey feet. "
                "Use " +
                std::to_string(feet.code) +
                " for the same system in US survey feet, or choose On the ground, metres.");
  // The BLM grids are published in US survey feet only.
  const std::vector<ProjSystem> blm = proj_zone("BLM 14N");
  const ProjSystem blm_nad83 = proj_code("BLM 14N", "NAD83", GridUnit::UsSurveyFoot);
  // Tested over every NAD83 realisation of the grid, not just the plain one, because the expected
  // sentence says that the system is not published in metres.
  ASSERT_TRUE(std::none_of(
      blm.begin(), blm.end(), [](const ProjSystem& s) { return s.unit == GridUnit::Metre; }));
  EXPECT_EQ(crs_code_message(GridUnit::Metre, blm_nad83.code),
            "EPSG " + std::to_string(blm_nad83.code) +
                " is NAD83 / BLM 14N in US survey feet, and this run delivers metres. That "
                "system is not published in metres; choose On the ground, US survey feet, or "
                "leave the box empty.");
  // Covers the same missing twin from the other side: a metre code against a run in international
  // feet, a unit in which the first test finds no Alabama East system.
  const ProjSystem alabama = proj_code(ALABAMA, "NAD83", GridUnit::Metre);
  EXPECT_EQ(crs_code_message(GridUnit::InternationalFoot, alabama.code),
            "EPSG " + std::to_string(alabama.code) +
                " is NAD83 / Alabama East in metres, and this run delivers international feet. "
                "That system is not published in international feet; choose On the ground, "
                "metres, or leave the box empty.");
  // A code in the delivered unit needs no word.
  EXPECT_EQ(crs_code_message(GridUnit::UsSurveyFoot, feet.code), std::nullopt);
  EXPECT_EQ(crs_code_message(GridUnit::Metre, alabama.code), std::nullopt);
}

// Judges typed codes against the scan's own system. Its own code draws no note, a realisation or
// unit twin is explained, and a different grid or a code that is no grid gets the refusal the run
// would give.
TEST(CrsCodeNoteOracle, HoldsATypedCodeAgainstTheScansOwn) {
  const ProjSystem own = proj_code(CALIFORNIA, "NAD83", GridUnit::UsSurveyFoot);
  const ProjSystem metres = proj_code(CALIFORNIA, "NAD83", GridUnit::Metre);
  const ProjSystem realised = proj_code(CALIFORNIA, "NAD83(2011)", GridUnit::UsSurveyFoot);
  const ProjSystem next_zone = proj_code("California zone 4", "NAD83", GridUnit::UsSurveyFoot);
  const std::string s = std::to_string(own.code);
  const std::string m = std::to_string(metres.code);
  const std::string r = std::to_string(realised.code);
  const std::string n = std::to_string(next_zone.code);
  // The codes on the other realisations are needed because the refusal of another zone's code
  // offers each of them as an alternative for this grid.
  const std::string harn =
      std::to_string(proj_code(CALIFORNIA, "NAD83(HARN)", GridUnit::UsSurveyFoot).code);
  const std::string nsrs =
      std::to_string(proj_code(CALIFORNIA, "NAD83(NSRS2007)", GridUnit::UsSurveyFoot).code);
  struct Case {
    MeshUnitState mesh;
    CoordinateMode mode;
    std::string typed;
    std::optional<FormNote> expected;
  };
  using M = MeshUnitState;
  using C = CoordinateMode;
  // The wording of this message is covered by the test above. Here it serves to check that the
  // note passes it on unchanged, and dereferencing it requires that metres against feet does
  // produce a message.
  const std::string unit_message = *crs_code_message(GridUnit::UsSurveyFoot, metres.code);
  // Codes and labels are looked up, but the parameter differences in the text are literal and
  // follow from the two zones: latitudes of 36.5 and 35.3333333333 degrees are 1.16666666667
  // apart, and the first parallels, 38.4333333333333 and 37.25, are 1.1833333333333 apart.
  const std::vector<Case> cases = {
      {M::LocalFrame, C::GroundUsFeet, s, std::nullopt},
      {M::LocalFrame, C::GroundUsFeet, m, FormNote{unit_message, true}},
      {M::LocalFrame,
       C::GroundUsFeet,
       r,
       FormNote{"EPSG " + r + " is " + realised.name +
                    " - the same map as the scan's own EPSG:" + s +
                    ", tied to a different survey of the ground. About a metre apart. Kestry "
                    "will write " +
                    r + ".",
                true}},
      // Another grid, and a code that is no grid at all: the run would refuse both, and the
      // note says so as the run does.
      {M::LocalFrame,
       C::GroundUsFeet,
       n,
       FormNote{"--epsg " + n + " is " + next_zone.name + ", but the georeference's system is \"" +
                    own.name +
                    "\", and PROJ finds them different systems (the latitude of false origin is "
                    "35.3333333333 degrees in EPSG " +
                    n +
                    " and 36.5 degrees in the georeference's system, 1.16666666667 degrees "
                    "apart; the longitude of false origin is -119 degrees in EPSG " +
                    n +
                    " and -120.5 degrees in the georeference's system, 1.5 degrees apart; the "
                    "latitude of 1st standard parallel is 37.25 degrees in EPSG " +
                    n +
                    " and 38.4333333333333 degrees in the georeference's system, 1.1833333333333 "
                    "degrees apart; the latitude of 2nd standard parallel is 36 degrees in EPSG " +
                    n +
                    " and 37.0666666666667 degrees in the georeference's system, 1.0666666666667 "
                    "degrees apart), and the GeoTIFFs would name one system and their .prj files "
                    "another. That system is EPSG " +
                    s + ": give --epsg " + s +
                    ", or leave --epsg out. If the site was surveyed on another realisation than "
                    "NAD83, give --epsg with that one's code for this grid: " +
                    harn + " for NAD83(HARN), " + nsrs + " for NAD83(NSRS2007), " + r +
                    " for NAD83(2011).",
                true}},
      {M::LocalFrame,
       C::GroundUsFeet,
       "4326",
       FormNote{"--epsg 4326 is WGS 84, a geographic system in degrees of latitude and longitude, "
                "but the products are placed on " +
                    own.name + " (EPSG " + s +
                    "), a grid in US survey feet, so the GeoTIFFs would name a system their "
                    "numbers are not in. Give --epsg " +
                    s + ", or leave --epsg out.",
                true}},
      // A code EPSG has deprecated is read by GDAL as its replacement: the note names it, as
      // the run's refusal does, and offers the grid the products are placed on, not a
      // replacement in metres they would refuse.
      {M::LocalFrame,
       C::GroundUsFeet,
       "26591",
       FormNote{"--epsg 26591 cannot label these GeoTIFFs: EPSG 26591 (Monte Mario (Rome) / Italy "
                "zone 1) is deprecated: EPSG replaces it with EPSG 3003 (Monte Mario / Italy zone "
                "1), which GDAL reads in its place, and which is not the same system: PROJ finds "
                "the datum (Monte Mario (Rome) in EPSG 26591, Monte Mario in EPSG 3003) and the "
                "prime meridian (Rome (12.4523333333 degrees) in EPSG 26591, Greenwich (0 "
                "degrees) in EPSG 3003) different, so the same easting and northing lie "
                "elsewhere on it. EPSG 3003 (Monte Mario / Italy zone 1) is not "
                "the system of these products either: the products are placed on " +
                    own.name + " (EPSG " + s +
                    "), a grid in US survey feet. Give --epsg " + s + ", or leave --epsg out.",
                true}},
      // As scanned, a local frame is rendered in metres while the scan's code is the delivery
      // unit's: the metre twin is the same system in another unit.
      {M::LocalFrame,
       C::AsScanned,
       m,
       FormNote{"EPSG " + m + " is " + metres.name + " - the same system as the scan's own EPSG:" +
                    s + " in another unit. Kestry will write " + m + ".",
                true}},
      {M::LocalFrame,
       C::AsScanned,
       s,
       FormNote{*crs_code_message(GridUnit::Metre, own.code), true}},
      // An unrecognised mesh unit skips the unit check; the registry comparison still runs.
      {M::Unrecognised,
       C::AsScanned,
       m,
       FormNote{"EPSG " + m + " is " + metres.name + " - the same system as the scan's own EPSG:" +
                    s + " in another unit. Kestry will write " + m + ".",
                true}},
      // Nothing to hold a code to while the mesh's unit is not known.
      {M::Unrecognised, C::AsScanned, "4326", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mesh " << static_cast<int>(c.mesh) << " mode "
                                      << static_cast<int>(c.mode) << " typed " << c.typed);
    // The delivery unit stays US survey feet throughout, so the scan's own code is the feet one in
    // each case where the mesh is a local frame or unrecognised.
    const std::optional<MeshReadout> readout =
        readout_of(crd_of_zone(CALIFORNIA), c.mesh, GridUnit::UsSurveyFoot);
    EXPECT_EQ(crs_code_note(readout, c.mode, c.typed), c.expected);
  }
}

// Runs the start of an ortho job twice on one App: first with a code in the wrong unit, which must
// leave no run behind, then with an empty box, which must start one carrying the zone's metre
// code.
TEST(OrthoStartOracle, TheScansOwnCodeLabelsAnAsScannedRunAndATypedCodeMustSuitTheUnit) {
  const ProjSystem feet = proj_code(CALIFORNIA, "NAD83", GridUnit::UsSurveyFoot);
  const ProjSystem metres = proj_code(CALIFORNIA, "NAD83", GridUnit::Metre);
  // Declared before the App so that it is destroyed after it, and the folders remain in place for
  // as long as the App exists.
  TestFolder folder("kestry-ortho-code");
  // APPDATA points into the test folder, so what the application looks up there does not depend on
  // the account running the test.
  AppServices services{env_of({{"APPDATA", (folder.path() / "appdata").string()}}), {}, {}};
  App app = make_app(std::move(services));
  app.job = Job::Ortho;
  app.settings.ortho.in_dir = folder.mkdir("mesh").string();
  app.settings.ortho.out_dir = (folder.path() / "out").string();
  app.settings.ortho.gsd_cm = "5";
  app.settings.ortho.coordinates = CoordinateMode::AsScanned;
  // The probe result is set by hand, as the mesh folder is empty. With the mesh in metres and the
  // choice as scanned, the run delivers metres, which is what makes the feet code unsuitable.
  app.mesh_probe = readout_of(crd_of_zone(CALIFORNIA), MeshUnitState::Metre);
  // metadata.xml declares the zone's NAD83 metre system, the one the .crd's zone gives.
  app.mesh_probe->own_system_wkt = epsg_prj_text(metres.code);

  // A feet code for a mesh in metres is refused before anything starts, with the advice.
  app.settings.ortho.epsg = std::to_string(feet.code);
  // The judgement is settled after the code has been changed and before the run is started, here
  // and again once the box has been cleared.
  settle_code_judgement(app);
  start_ortho_run(app);
  EXPECT_FALSE(app.run.has_value());
  EXPECT_EQ(app.status, crs_code_message(GridUnit::Metre, feet.code));

  // With the box empty the zone's metre code labels the products.
  app.settings.ortho.epsg.clear();
  settle_code_judgement(app);
  start_ortho_run(app);
  // Asserted, not merely expected, because the lines below read last_run; on failure the status
  // line is printed to tell why the start was refused.
  ASSERT_TRUE(app.run.has_value()) << app.status.value_or("");
  ASSERT_TRUE(app.last_run.has_value());
  EXPECT_NE(app.last_run->command_line.find(" --epsg " + std::to_string(metres.code)),
            std::string::npos)
      << app.last_run->command_line;
  // The run proceeds in the background and app.run is cleared only as its events are applied, so
  // the loop keeps applying them. The limit of 30 seconds turns a run that never finishes into a
  // failure instead of a hang.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (app.run && std::chrono::steady_clock::now() < deadline) {
    apply_waiting_run_events(app);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Requires only that the run has ended within the limit; whether it produced anything from the
  // empty mesh folder is not checked.
  EXPECT_FALSE(app.run.has_value());
}

}  // namespace
}  // namespace kestry
