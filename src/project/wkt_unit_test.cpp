#include "project/wkt_unit.h"

#include <gtest/gtest.h>

namespace kestry {
namespace {

TEST(WktLinearUnitName, Table) {
  struct Row {
    const char* wkt;
    std::optional<std::string> unit;
  };
  const Row rows[] = {
      {R"w(PROJCS["NAD83 / Texas Central (ftUS)",GEOGCS["NAD83",DATUM["North_American_Datum_1983",)w"
       R"w(SPHEROID["GRS 1980",6378137,298.257222101]],PRIMEM["Greenwich",0],)w"
       R"w(UNIT["degree",0.0174532925199433]],PROJECTION["Lambert_Conformal_Conic_2SP"],)w"
       R"w(UNIT["US survey foot",0.304800609601219,AUTHORITY["EPSG","9003"]],)w"
       R"w(AUTHORITY["EPSG","2277"]])w",
       "US survey foot"},
      {R"w(LOCAL_CS["anything"])w", std::nullopt},
      {"", std::nullopt},
      // The last name is unclosed: nothing, although an earlier unit was complete.
      {R"w(GEOGCS["x",UNIT["degree",0.01745],UNIT["metre)w", std::nullopt},
      {R"w(PROJCRS["WGS 84 / UTM zone 33N",BASEGEOGCRS["WGS 84",ANGLEUNIT["degree",0.0174]],)w"
       R"w(CS[Cartesian,2],AXIS["(E)",east],LENGTHUNIT["metre",1]])w",
       "metre"},
      // Lower case or a blank before the bracket is not the token.
      {R"w(X[unit["metre"],UNIT ["foot"]])w", std::nullopt},
      {R"w(UNIT[""])w", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.wkt);
    EXPECT_EQ(wkt_linear_unit_name(row.wkt), row.unit);
  }
}

}  // namespace
}  // namespace kestry
