#include "geo_keys.h"

#include <algorithm>
#include <map>

namespace mesh_ortho {
namespace {

constexpr std::uint16_t USER_DEFINED = 32767;
constexpr std::uint16_t DOUBLE_PARAMS = 34736;
constexpr std::uint16_t ASCII_PARAMS = 34737;

// A code a key may carry: GDAL reads a deprecated one as its replacement, which need not be
// the same system (4140, NAD83(CSRS98), reads as NAD83(CSRS)), so such a system is spelled
// out instead.
bool in_force(const std::optional<std::uint32_t>& code) {
  return code && *code < USER_DEFINED && !kestry::epsg_deprecation(*code);
}

std::uint16_t unit_code(kestry::GridUnit unit) {
  switch (unit) {
    case kestry::GridUnit::Metre:
      return 9001;
    case kestry::GridUnit::UsSurveyFoot:
      return 9003;
    case kestry::GridUnit::InternationalFoot:
      return 9002;
  }
  return 9001;
}

// GeoTIFF's coordinate transformation code of an EPSG method, and where each of the method's
// EPSG parameters goes.
struct Method {
  std::uint16_t transform;
  std::map<std::uint32_t, std::uint16_t> keys;
};

std::optional<Method> method_of(std::uint32_t method_code) {
  constexpr std::uint16_t STD_PARALLEL_1 = 3078, STD_PARALLEL_2 = 3079, NAT_LONG = 3080,
                          NAT_LAT = 3081, FALSE_E = 3082, FALSE_N = 3083, ORIGIN_LONG = 3084,
                          ORIGIN_LAT = 3085, ORIGIN_E = 3086, ORIGIN_N = 3087, CENTER_LONG = 3088,
                          CENTER_LAT = 3089, SCALE = 3092;
  const std::map<std::uint32_t, std::uint16_t> natural = {
      {8801, NAT_LAT}, {8802, NAT_LONG}, {8805, SCALE}, {8806, FALSE_E}, {8807, FALSE_N}};
  switch (method_code) {
    case 9807:  // Transverse Mercator
      return Method{1, natural};
    case 9804:  // Mercator (variant A)
      return Method{7, natural};
    case 9801:  // Lambert Conic Conformal (1SP)
      return Method{9, natural};
    case 9809:  // Oblique Stereographic
      return Method{16, natural};
    case 9810:  // Polar Stereographic (variant A)
      return Method{15, natural};
    case 9802:  // Lambert Conic Conformal (2SP)
      return Method{8,
                    {{8821, ORIGIN_LAT},
                     {8822, ORIGIN_LONG},
                     {8823, STD_PARALLEL_1},
                     {8824, STD_PARALLEL_2},
                     {8826, ORIGIN_E},
                     {8827, ORIGIN_N}}};
    case 9822:  // Albers Equal Area
      return Method{11,
                    {{8821, NAT_LAT},
                     {8822, NAT_LONG},
                     {8823, STD_PARALLEL_1},
                     {8824, STD_PARALLEL_2},
                     {8826, FALSE_E},
                     {8827, FALSE_N}}};
    case 9820:  // Lambert Azimuthal Equal Area
    case 1027:  // Lambert Azimuthal Equal Area (Spherical): the same on a sphere's datum
      return Method{10,
                    {{8801, CENTER_LAT}, {8802, CENTER_LONG}, {8806, FALSE_E}, {8807, FALSE_N}}};
    default:
      return std::nullopt;
  }
}

}  // namespace

GeoKeys geo_keys(std::optional<std::uint16_t> epsg,
                 const std::optional<kestry::ProjectedParts>& parts,
                 kestry::GridUnit unit,
                 const std::optional<kestry::HeightSystem>& heights,
                 std::optional<std::uint16_t> own_unit_code) {
  GeoKeys out;
  out.keys.push_back({1024, 0, 1, 1});  // projected
  out.keys.push_back({1025, 0, 1, 1});  // pixel is area
  const auto method = parts && !epsg ? method_of(parts->method_code) : std::nullopt;
  const auto add_double = [&](std::uint16_t id, double value) {
    out.keys.push_back({id, DOUBLE_PARAMS, 1, static_cast<std::uint16_t>(out.doubles.size())});
    out.doubles.push_back(value);
  };
  const auto add_text = [&](std::uint16_t id, const std::string& text) {
    const std::string piece = text + "|";
    out.keys.push_back({id,
                        ASCII_PARAMS,
                        static_cast<std::uint16_t>(piece.size()),
                        static_cast<std::uint16_t>(out.ascii.size())});
    out.ascii += piece;
  };
  if (epsg) {
    out.keys.push_back({3072, 0, 1, *epsg});
    out.names_system = true;
  } else if (method) {
    add_text(1026, parts->name);
    if (in_force(parts->geographic_code)) {
      out.keys.push_back({2048, 0, 1, static_cast<std::uint16_t>(*parts->geographic_code)});
    } else {
      out.keys.push_back({2048, 0, 1, USER_DEFINED});
      // Off Greenwich, as NDG (Paris) is: its meridian in the keys' degrees.
      const bool greenwich = parts->prime_meridian_deg == 0;
      // The names in the form GDAL reads back from a geographic citation.
      add_text(2049,
               "GCS Name = " + parts->geographic_name + "|Datum = " + parts->datum_name +
                   "|Ellipsoid = " + parts->ellipsoid_name + "|Primem = " +
                   (greenwich ? std::string("Greenwich") : parts->prime_meridian_name));
      out.keys.push_back({2050, 0, 1, USER_DEFINED});  // datum
      if (greenwich) {
        out.keys.push_back({2051, 0, 1, 8901});
      } else {
        out.keys.push_back({2051, 0, 1, USER_DEFINED});
        add_double(2061, parts->prime_meridian_deg);
      }
      out.keys.push_back({2054, 0, 1, 9102});          // degrees
      out.keys.push_back({2056, 0, 1, USER_DEFINED});  // ellipsoid
      add_double(2057, parts->semi_major_m);
      if (parts->inverse_flattening > 0) {
        add_double(2059, parts->inverse_flattening);
      } else {
        add_double(2058, parts->semi_major_m);  // a sphere
      }
    }
    out.keys.push_back({3072, 0, 1, USER_DEFINED});
    out.keys.push_back({3074, 0, 1, USER_DEFINED});
    out.keys.push_back({3075, 0, 1, method->transform});
    for (const auto& parameter : parts->parameters) {
      const auto key = method->keys.find(parameter.epsg_code);
      if (key != method->keys.end()) add_double(key->second, parameter.value);
    }
    out.names_system = true;
  }
  if (method && !parts->unit_code) {
    out.keys.push_back({3076, 0, 1, USER_DEFINED});
    add_double(3077, parts->metres_per_unit);
  } else {
    out.keys.push_back({3076, 0, 1, own_unit_code.value_or(unit_code(unit))});
  }
  if (heights) {
    if (in_force(heights->code)) {
      out.keys.push_back({4096, 0, 1, static_cast<std::uint16_t>(*heights->code)});
    } else {
      out.keys.push_back({4096, 0, 1, USER_DEFINED});
      add_text(4097, heights->name);
    }
    if (heights->unit) out.keys.push_back({4099, 0, 1, unit_code(*heights->unit)});
  }
  std::stable_sort(out.keys.begin(), out.keys.end(), [](const GeoKey& a, const GeoKey& b) {
    return a.id < b.id;
  });
  return out;
}

std::vector<std::uint16_t> key_directory(const GeoKeys& keys) {
  std::vector<std::uint16_t> out = {1, 1, 0, static_cast<std::uint16_t>(keys.keys.size())};
  for (const GeoKey& key : keys.keys) {
    out.insert(out.end(), {key.id, key.location, key.count, key.value});
  }
  return out;
}

}  // namespace mesh_ortho
