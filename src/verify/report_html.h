#pragma once

// kestry-report.html: what a prep run's verification found, as one static page in a fixed
// layout: the run, the verdict, the guards, the carriers, the three total proofs and the
// supporting sections. A pure text builder; it reads nothing and cannot fail.

#include "geo/tool_error.h"
#include "manifest/manifest.h"
#include "verify/verify_report.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace kestry {

inline constexpr std::string_view REPORT_HTML_FILE_NAME = "kestry-report.html";

// The page. It declares US-ASCII, so every character outside ASCII is written as a numeric
// character reference; outside text is HTML-escaped first.
[[nodiscard]] std::string write_verify_report_html(const VerifyReport& report,
                                                   const Manifest& manifest,
                                                   std::string_view roundtrip_text);

// Writes the page to kestry-report.html at the package root, atomically, with the roundtrip
// text of the report's worst values; returns its path.
[[nodiscard]] Result<std::filesystem::path> write_report_page(const VerifyReport& report,
                                                              const Manifest& manifest,
                                                              const std::filesystem::path& package);

// & < > " ' as entities, every other character unchanged.
[[nodiscard]] std::string escape_html_text(std::string_view text);

// Every character outside ASCII as "&#N;" (decimal); an invalid UTF-8 sequence as &#65533;.
[[nodiscard]] std::string ascii_character_references(std::string_view text);

}  // namespace kestry
