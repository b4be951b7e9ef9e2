#include "app/package_heights.h"

#include "app/app_test_support.h"
#include "app/run_finish.h"
#include "base/test_support.h"
#include "manifest/manifest_json.h"
#include "manifest/manifest_sample_test_util.h"
#include "runner/gui_test_support.h"

#include <gtest/gtest.h>

namespace kestry {
namespace {

using testing::env_of;
using testing::TestFolder;

GeoidSeparation measured(double separation_m, std::size_t n_fixes) {
  GeoidSeparation g;
  g.source = "rtk.gga";
  g.separation_m = separation_m;
  g.spread_m = 0.02;
  g.n_fixes = n_fixes;
  return g;
}

// Each way a run fills the height section gives its own line: a class-A export's Height column;
// a class-B export's H_Ell less the separation its raw capture measured; H_Ell as it is where the
// form asked for ellipsoidal heights, where no capture was read, or where the capture gave no
// separation. The line says which kind and from what, and never calls ellipsoidal heights sea
// level.
TEST(PackageHeights, TheLineSaysWhichHeightsAndFromWhat) {
  struct Case {
    const char* what;
    GeorefClass georef_class;
    std::string column;
    std::string datum;
    std::optional<GeoidSeparation> applied;
    std::string altitude;
    std::optional<std::filesystem::path> raw_dir;
    std::optional<std::string> expected;
  };
  const std::string with = "the altitudes given with latitude and longitude are the export's PosC";
  const Case cases[] = {
      {"class A",
       GeorefClass::A,
       "Height",
       "ORTHOMETRIC",
       std::nullopt,
       "orthometric",
       std::nullopt,
       "Orthometric (above sea level): " + with + " Height column."},
      {"class B with a capture's separation",
       GeorefClass::B,
       "H_Ell",
       "ORTHOMETRIC",
       measured(-31.4567, 12),
       "orthometric",
       std::filesystem::path("/data/raw"),
       "Orthometric (above sea level): " + with +
           " H_Ell column less the -31.457 m geoid separation the raw capture's rtk.gga gives "
           "(the median of its 12 fixes)."},
      {"ellipsoidal asked",
       GeorefClass::A,
       "H_Ell",
       "ELLIPSOIDAL",
       std::nullopt,
       "ellipsoidal",
       std::nullopt,
       "Ellipsoidal (GPS heights, not sea level): " + with +
           " H_Ell column, as the form asked (Heights: Ellipsoidal)."},
      {"class B without a capture",
       GeorefClass::B,
       "H_Ell",
       "ELLIPSOIDAL",
       std::nullopt,
       "orthometric",
       std::nullopt,
       "Ellipsoidal (GPS heights, not sea level): " + with +
           " H_Ell column, with nothing taken off: this export gives no sea-level heights with "
           "them, and no raw capture was read. A run with the scan's raw capture (Raw capture "
           "folder, under More options) makes them orthometric where its rtk.gga gives the "
           "geoid separation."},
      {"class B, a capture without a separation",
       GeorefClass::B,
       "H_Ell",
       "ELLIPSOIDAL",
       std::nullopt,
       "orthometric",
       std::filesystem::path("/data/site 2/raw"),
       "Ellipsoidal (GPS heights, not sea level): " + with +
           " H_Ell column, with nothing taken off: this export gives no sea-level heights with "
           "them, and the raw capture read, /data/site 2/raw, gives no geoid separation in its "
           "rtk.gga."},
      {"no kind recorded",
       GeorefClass::A,
       "",
       "",
       std::nullopt,
       "orthometric",
       std::nullopt,
       std::nullopt},
      {"class C",
       GeorefClass::C,
       "Height",
       "ORTHOMETRIC",
       std::nullopt,
       "orthometric",
       std::nullopt,
       "No altitudes: this package gives no latitude and longitude."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Manifest manifest;
    manifest.height.column_used = c.column;
    manifest.height.datum = c.datum;
    manifest.height.geoid_applied = c.applied;
    manifest.run_options.altitude = c.altitude;
    manifest.run_options.raw_dir = c.raw_dir;
    manifest.georeference = Georeference{};
    manifest.georeference->georef_class = c.georef_class;
    // Whatever the altitudes, the grid files carry the Height column as the export gives it.
    const std::optional<std::string> expected =
        c.expected ? std::optional<std::string>(*c.expected +
                                                " frames.csv's X, Y and Z, like every file that "
                                                "gives Easting/Northing, carry the export's PosC "
                                                "Height column as given.")
                   : std::nullopt;
    EXPECT_EQ(package_heights_text(manifest), expected);
  }
}

// A Prep run that passed names the heights of the package it wrote, read back from the manifest
// in its folder out; a Check only run's folder and a run that did not finish name none.
TEST(PackageHeights, APassingPrepRunNamesTheHeightsOfItsPackage) {
  struct Case {
    const char* what;
    bool dry_run;
    std::optional<bool> finished;
    bool named;
  };
  const Case cases[] = {
      {"a package", false, true, true},
      {"a package of a version that kept no mark", false, std::nullopt, true},
      {"a Check only run's folder", true, true, false},
      {"a run that did not finish", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestFolder folder("kestry-heights");
    Manifest manifest = sample_manifest();
    manifest.height.column_used = "H_Ell";
    manifest.height.datum = "ELLIPSOIDAL";
    manifest.height.geoid_applied.reset();
    manifest.run_options.altitude = "orthometric";
    manifest.run_options.raw_dir.reset();
    manifest.run_options.dry_run = c.dry_run;
    manifest.run_finished = c.finished;
    const auto json = write_manifest_json(manifest);
    ASSERT_TRUE(json.has_value());
    folder.write("package/kestry-manifest.json", *json);
    App app = make_app(AppServices{env_of({{"APPDATA", (folder / "appdata").string()}}), {}, {}});
    app.job = Job::Prep;
    app.last_run = LastRun{(folder / "package").string(), "kestry prep", Job::Prep};
    finish_run(app, {"PASS", 1.0, 0, RunOutcome::Pass});
    if (!c.named) {
      EXPECT_FALSE(app.run_view.heights.has_value());
      continue;
    }
    ASSERT_TRUE(app.run_view.heights.has_value());
    EXPECT_TRUE(app.run_view.heights->starts_with("Ellipsoidal (GPS heights, not sea level): "))
        << *app.run_view.heights;
    EXPECT_EQ(app.run_view.heights, package_heights_text(manifest));
  }
}

}  // namespace
}  // namespace kestry
