#include "render_record.h"

#include <fmt/format.h>

#include "base/number_text.h"

namespace mesh_ortho {
namespace {

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u{:04x}", c);
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

std::string number(double value) { return kestry::format_stats_json_number(value); }

class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out, int depth) : out_(out), depth_(depth) { out_ += "{"; }
  void member(std::string_view key, std::string_view json_value) {
    out_ += first_ ? "\n" : ",\n";
    first_ = false;
    out_.append(2 * (depth_ + 1), ' ');
    out_ += json_string(key);
    out_ += ": ";
    out_ += json_value;
  }
  void close() {
    out_ += "\n";
    out_.append(2 * depth_, ' ');
    out_ += "}";
  }

 private:
  std::string& out_;
  int depth_;
  bool first_ = true;
};

template <class T>
std::string optional_number(const std::optional<T>& value) {
  if (!value) return "null";
  if constexpr (std::is_floating_point_v<T>) return number(*value);
  else return kestry::format_uint(*value);
}

std::string optional_string(const std::optional<std::string>& value) {
  return value ? json_string(*value) : "null";
}

}  // namespace

std::string render_record_json(const RenderRecord& r) {
  std::string out;
  out.reserve(2048);
  ObjectWriter top(out, 0);
  top.member("width", kestry::format_uint(r.width));
  top.member("height", kestry::format_uint(r.height));
  top.member("gsd", number(r.gsd));
  top.member("x0", number(r.x0));
  top.member("y1", number(r.y1));
  top.member("linear_unit", json_string(r.linear_unit));
  top.member("mesh_linear_unit", json_string(r.mesh_linear_unit));
  top.member("linear_unit_source", json_string(r.linear_unit_source));
  top.member("crs_wkt_linear_unit", optional_string(r.crs_wkt_linear_unit));
  top.member("crs_unit_verified", r.crs_unit_verified ? "true" : "false");
  top.member("epsg", optional_number(r.epsg));
  if (r.georeference) {
    std::string g;
    ObjectWriter w(g, 1);
    w.member("a", number(r.georeference->a));
    w.member("b", number(r.georeference->b));
    w.member("tx", number(r.georeference->tx));
    w.member("ty", number(r.georeference->ty));
    w.member("rotation_deg", number(r.georeference->rotation_deg));
    w.member("scale", number(r.georeference->scale));
    w.member("residual_rms_m", optional_number(r.georeference->residual_rms_m));
    w.member("source", json_string(r.georeference->source));
    w.close();
    top.member("georeference", g);
  } else {
    top.member("georeference", "null");
  }
  top.member("srs_origin",
             "[\n    " + number(r.srs_origin[0]) + ",\n    " + number(r.srs_origin[1]) + ",\n    " +
                 number(r.srs_origin[2]) + "\n  ]");
  top.member("z_datum", json_string(r.z_datum));
  top.member("z_datum_source", json_string(r.z_datum_source));
  top.member("z_disclosure", optional_string(r.z_disclosure));
  top.member("zcut", optional_number(r.zcut));
  top.member("filter", json_string(r.filter));
  top.member("threads", kestry::format_uint(r.threads));
  top.member("tiles", kestry::format_uint(r.tiles));
  top.member("vertices", kestry::format_uint(r.vertices));
  top.member("atlases_decoded", kestry::format_uint(r.atlases_decoded));
  top.member("texels_decoded", kestry::format_uint(r.texels_decoded));
  top.member("covered_pixels", kestry::format_uint(r.covered_pixels));
  top.member("coverage", number(r.coverage));
  {
    std::string s;
    ObjectWriter w(s, 1);
    w.member("triangles", kestry::format_uint(r.stats.triangles));
    w.member("drawn", kestry::format_uint(r.stats.drawn));
    w.member("candidates", kestry::format_uint(r.stats.candidates));
    w.member("inside", kestry::format_uint(r.stats.inside));
    w.member("clipped", kestry::format_uint(r.stats.clipped));
    w.member("written", kestry::format_uint(r.stats.written));
    w.close();
    top.member("stats", s);
  }
  top.member("seconds_parse", number(r.seconds_parse));
  top.member("seconds_render", number(r.seconds_render));
  top.member("seconds_write", number(r.seconds_write));
  top.member("seconds_total", number(r.seconds_total));
  top.close();
  return out;
}

}  // namespace mesh_ortho
