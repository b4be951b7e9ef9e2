/*
 * Refuses in-place tagging on the word of the environment, before any photo matters.
 * read_in_place_guard_env turns the variables into an InPlaceGuardEnv, and check_in_place_guard
 * tests an export against it. Paths are compared component by component in a canonical,
 * lower-cased form, so another spelling of a protected folder still matches it. On a file system
 * that tells case apart this also refuses folders differing from a root in case alone.
 */
#include "tag/inplace_guard.h"

#include "base/utf8.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include <fmt/format.h>

namespace kestry {
namespace {

struct LowerEntry {
  std::uint32_t code_point;
  // Text rather than a code point, so one entry can hold a lower case of several code points.
  std::string_view lower;
};

constexpr LowerEntry LOWER_TABLE[] = {
#include "tag/unicode_lower_table.inc"
};

std::string_view lower_of(std::uint32_t cp) {
  const auto* end = std::end(LOWER_TABLE);
  // The binary search needs the table sorted by ascending code point; an entry out of order could
  // be missed without any error.
  const auto* at =
      std::lower_bound(std::begin(LOWER_TABLE), end, cp, [](const LowerEntry& e, std::uint32_t v) {
        return e.code_point < v;
      });
  if (at == end || at->code_point != cp) return {};
  return at->lower;
}

void append_utf8(std::string& out, char32_t cp) {
  const auto c = static_cast<std::uint32_t>(cp);
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    // U+00E9 becomes 0xC3 0xA9: the top bits, 3, go into the first byte and the low six, 0x29,
    // into the second.
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

std::string lower_case_full(std::string_view text) {
  // Decoding first gives the loop valid UTF-8 to step through, even for a file name that is not.
  const std::string decoded = decode_utf8_lossy(text);
  std::string out;
  out.reserve(decoded.size());
  std::size_t pos = 0;
  while (pos < decoded.size()) {
    const char32_t cp = next_code_point(decoded, pos);
    if (cp >= U'A' && cp <= U'Z') {
      out.push_back(static_cast<char>(cp - U'A' + U'a'));
    } else if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (const std::string_view lower = lower_of(static_cast<std::uint32_t>(cp));
               !lower.empty()) {
      out.append(lower);
    } else {
      append_utf8(out, cp);
    }
  }
  return out;
}

InPlaceGuardEnv read_in_place_guard_env(const EnvLookup& env) {
  InPlaceGuardEnv guard;
  // Whether the variable is set decides, not its value: a value of "0" refuses as well, and the
  // value is kept for the message.
  if (auto dev = env(KESTRY_DEV_VARIABLE)) guard.dev = decode_utf8_lossy(*dev);
  if (auto roots = env(KESTRY_PROTECTED_EXPORTS_VARIABLE)) {
    std::string_view rest = *roots;
    // Blank pieces are dropped: "/a; ;/b" gives /a and /b. The last piece has no semicolon after
    // it, so cut is npos and the loop ends once it is stored.
    for (;;) {
      const std::size_t cut = rest.find(';');
      const std::string_view piece = trim_white_space(rest.substr(0, cut));
      if (!piece.empty()) guard.protected_roots.emplace_back(std::string(piece));
      if (cut == std::string_view::npos) break;
      rest.remove_prefix(cut + 1);
    }
  }
  return guard;
}

std::string guard_component_text(std::string_view component) {
  if (component == "/") return "/";
  if (component == "..") return "..";
  return lower_case_full(component);
}

std::vector<std::string> guard_path_components(const std::filesystem::path& path) {
  const auto canonical = canonical_path(path);
  // When no canonical form can be had the path is used as written, so links and ".." in it stay
  // unresolved.
  const std::filesystem::path& form = canonical ? *canonical : path;
  std::vector<std::string> components;
  for (const std::filesystem::path& part : form) {
    const std::string& text = part.native();
    if (text.empty() || text == ".") continue;  // a trailing separator, or the current folder
    components.push_back(guard_component_text(text));
  }
  return components;
}

Result<void> check_in_place_guard(const InPlaceGuardEnv& env,
                                  ImagesMode mode,
                                  const std::filesystem::path& export_dir) {
  if (mode != ImagesMode::InPlace) return {};
  // Comes before the roots are looked at, so on such a machine every export is refused, protected
  // or not.
  if (env.dev) {
    return fail(ToolError::Refused{fmt::format(
        "--images in-place is refused because {0} is set in this environment ({0}={1}). "
        "In-place tagging inserts EXIF and XMP into the export's OWN JPEGs, and on a "
        "development machine the exports are the corpus this tool is measured against: a "
        "corpus export that has been tagged once makes a later consumer test pass for the "
        "wrong reason - ODM keys its camera on the EXIF Make and Model - and makes `kestry "
        "verify` compare this tool's output against its own earlier output. Use --images "
        "copy, which writes tagged copies and never opens the export for writing. Unset {0} on "
        "a machine where tagging the export is the point.",
        KESTRY_DEV_VARIABLE,
        *env.dev)});
  }
  const std::vector<std::string> export_form = guard_path_components(export_dir);
  for (const std::filesystem::path& root : env.protected_roots) {
    const std::vector<std::string> root_form = guard_path_components(root);
    // An empty form would match every export. A root longer than the export cannot contain it, and
    // skipping it keeps std::equal from reading past export_form.
    if (root_form.empty() || root_form.size() > export_form.size()) continue;
    // Whole components must agree: root /data/exp covers /Data/Exp/site, but not /data/export2,
    // because "exp" differs from "export2".
    if (!std::equal(root_form.begin(), root_form.end(), export_form.begin())) continue;
    return fail(ToolError::Refused{fmt::format(
        "--images in-place is refused: the export {0} lies at or under {1}, which {2} names as a "
        "protected export root. In-place tagging would write EXIF and XMP into those JPEGs, "
        "and a protected root is one whose files other measurements depend on being exactly "
        "as the device wrote them. Use --images copy, or take this root out of {2}.",
        display_path(export_dir),
        display_path(root),
        KESTRY_PROTECTED_EXPORTS_VARIABLE)});
  }
  return {};
}

}  // namespace kestry
