/*
 * Builds the verification report as one HTML page and writes it into the package folder. The
 * section helpers append their HTML to a shared string in reading order, taking results from the
 * verify report and run details from the manifest, and optional parts are left out when their data
 * is absent. Text from those two inputs is escaped as it is inserted, while the fixed sentences
 * that hold markup go in as they are. Only when the page is complete are its non-ASCII characters
 * turned into numeric references, so the order is escape first, convert last. The file write comes
 * after that and reports failure through its result.
 */
#include "verify/report_html.h"

#include "base/number_text.h"
#include "base/platform.h"
#include "base/utf8.h"
#include "mask/mask_section.h"
#include "verify/verify_outputs.h"

#include <cmath>

#include <fmt/format.h>

namespace kestry {
namespace {

// The page declares us-ascii, which holds only because write_verify_report_html turns what lies
// outside ASCII into character references as its last step. The class names pass, warn and trip in
// the style sheet are the strings status_class returns and the sections write, so a rename has to
// be made in both places.
constexpr std::string_view HEAD =
    "<!DOCTYPE html>\n"
    "<html><head><meta charset=\"us-ascii\">\n"
    "<title>Kestry verification report</title>\n"
    "<style>\n"
    "body { font-family: monospace; margin: 2em; max-width: 60em; }\n"
    "table { border-collapse: collapse; margin: 1em 0; }\n"
    "th, td { border: 1px solid #999; padding: 0.2em 0.6em; text-align: left; }\n"
    "th { background: #eee; }\n"
    ".pass { color: #060; }\n"
    ".warn { color: #a60; }\n"
    ".trip { color: #a00; font-weight: bold; }\n"
    "pre { background: #f4f4f4; padding: 1em; white-space: pre-wrap; }\n"
    "</style>\n"
    "</head>\n"
    "<body>\n";

// A format string, used by images_section through fmt::runtime. Its two placeholders take the
// rewritten count first and the already tagged count second. A literal brace added here would have
// to be doubled. The leading space separates it from the sentence before it in the same paragraph.
constexpr std::string_view IN_PLACE_TEXT =
    " <strong>The export's own JPEGs now carry EXIF and XMP.</strong> {} of them were rewritten "
    "by this run and {} already carried Kestry tags. Only APP1 segments were added: everything "
    "from the first non-APPn marker onwards, the entropy-coded scan included, is byte for byte "
    "what the device recorded, and this report's byte-identity line is that check made against "
    "the pixel-stream digests taken before the run. The photos' own EXIF and XMP (the camera's "
    "make, model and time) were replaced by these tags, so only a copy of the export kept from "
    "before this run gives them back as they were: <code>exiftool -all=</code> strips the tags "
    "with the camera's own fields and the JFIF header and restores nothing. Kestry has no "
    "<code>--images strip</code> mode. <code>images/</code> in this package is hard links to "
    "those same files, so deleting the package does not delete them and editing one edits both.";

// Also a format string, with one placeholder for the inputs that already carried tags.
constexpr std::string_view TAGGED_TEXT =
    " The EXIF and the XMP are in this package's own copies; <strong>the export was never opened "
    "for writing</strong> and still carries no EXIF at all. {} of the inputs already carried "
    "Kestry tags.";

// Appended without formatting, unlike the two texts above, so a placeholder put here would be
// printed as it stands.
constexpr std::string_view UNTAGGED_TEXT =
    " <strong>These images carry no EXIF and no XMP</strong> - CoPre writes none and this mode "
    "adds none - so the georeference lives entirely in the sidecars and in "
    "<code>frames.csv</code>. "
    "Any workflow that reads position from the image itself gets nothing here.";

// Holds its own code tags, so las_section inserts it without esc; escaping it would show the tags
// as text.
constexpr std::string_view LAS_READER_CLAUSE =
    "<code>Kestry's own LAS reader</code> (no published LAS library is linked), which checks "
    "every header field that sizes or places a read against the file before using it";

// Plain text: it passes through esc when the page is put together, so markup added here would show
// up literally.
constexpr std::string_view DOES_NOT_SAY =
    "Kestry states transport fidelity - that the coordinates CoPre produced are reproduced in "
    "every file it writes - and the per-view pose error somebody else measured. It does not "
    "state an end-to-end accuracy, because that is your RTK solution and your datum, and no "
    "capture in the corpus carries check points that would let anyone else state it for you.";

// Short name for the public escaping function. It leaves non-ASCII bytes alone, since the finished
// page is converted as a whole.
std::string esc(std::string_view text) { return escape_html_text(text); }

// Zero takes the plural as well: "0 images", "1 image", "2 images".
std::string plural(std::uint64_t n) { return n == 1 ? "" : "s"; }

// The result serves twice: as a CSS class and, put into capitals by guards_section, as the word in
// the status column. It must therefore stay within the letters a to z.
std::string_view status_class(GuardStatus s) {
  switch (s) {
    case GuardStatus::Pass:
      return "pass";
    case GuardStatus::Warn:
      return "warn";
    case GuardStatus::Trip:
      return "trip";
  }
  // Reached only by a value that is none of the enumerators; it is then shown as the most severe
  // status. Leaving out a default case lets a compiler warn when an enumerator is added and not
  // handled above.
  return "trip";
}

// Paths and command lines can hold &, < or quotes, so the values are escaped one by one while the
// tags around them are not.
void run_section(std::string& out, const Manifest& m) {
  out += fmt::format(
      "<h1>Kestry verification report</h1>\n<p>{} {} (commit {}), run {}.<br>\nExport: "
      "{}<br>\nInvocation: <code>{}</code></p>\n",
      esc(m.tool.name),
      esc(m.tool.version),
      esc(m.tool.git_commit),
      esc(m.tool.run.started_at),
      esc(display_path(m.export_.absolute_path)),
      esc(m.tool.run.invocation));
}

// The verdict the run ended with; a trip is named, with the guard's own text and what to do.
void verdict_section(std::string& out, const VerifyReport& r, std::string_view roundtrip) {
  // The verdict is worked out from the report by recheck_verdict and not decided here; this
  // function only chooses the wording and the colour.
  const RecheckVerdict verdict = recheck_verdict(r);
  // Two verdicts count as good and get the green class. The wording still tells them apart.
  const bool pass = verdict == RecheckVerdict::Pass || verdict == RecheckVerdict::Checked;
  // The starting text stands unless one of the branches below replaces it.
  std::string text =
      "NOTHING TO CHECK - no carrier record and no image could be re-read, and a package with "
      "nothing to re-read proves nothing.";
  // Checked has to be tested before pass, because pass is true for it too; in the other order a
  // Checked verdict would be printed as PASS.
  if (verdict == RecheckVerdict::Checked) {
    text = fmt::format("CHECKED - {}.", CHECKED_TEXT);
  } else if (pass) {
    text = "PASS - every emitted file was read back and agrees with the source.";
  } else if (verdict == RecheckVerdict::Fail) {
    text = "FAIL - see the failures below. A package that does not verify is not a package.";
  }
  out += "<h2>Verdict</h2>\n";
  // Both conditions are needed: the verdict must be a tripped guard, and the guard must have been
  // found, since the branch dereferences the pointer. A trip among the guards does not by itself
  // choose this branch when the verdict is another one.
  if (const GuardVerdict* trip = first_tripped_guard(r);
      verdict == RecheckVerdict::GuardTripped && trip != nullptr) {
    const std::string guard = format_guard(trip->id);
    out += fmt::format(
        "<p class=\"trip\">GUARD TRIPPED - {} tripped{}</p>\n<p>{}: {}</p>\n<p><strong>What to "
        "do:</strong> {}</p>\n",
        esc(guard),
        checked_nothing(r) ? ", so this run wrote nothing but the manifest and this report."
                           : " after this run wrote its files.",
        esc(guard),
        esc(trip->message),
        esc(guard_remedy(trip->id)));
  } else {
    out += fmt::format("<p class=\"{}\">{}</p>\n", pass ? "pass" : "trip", esc(text));
  }
  // Written for whichever verdict was reached. The round-trip text sits in a pre block, so its
  // line breaks survive on the page.
  out += fmt::format(
      "<p>Checked against {}.</p>\n<pre>{}</pre>\n", esc(r.truth_origin), esc(roundtrip));
}

void guards_section(std::string& out, const VerifyReport& r) {
  out +=
      "<h2>Guards</h2>\n<table>\n<tr><th>guard</th><th>status</th><th>value</th><th>threshold</"
      "th><th>what it measured</th></tr>\n";
  for (const GuardVerdict& g : r.guards) {
    // A guard whose value is NaN or infinite has no number to show. The threshold cell follows the
    // value's test, so such a row reads "n/a" and "not applicable" and does not show a limit with
    // nothing to compare it to.
    const bool finite = std::isfinite(g.value);
    const std::string value =
        finite ? format_float_text(g.value) + " " + g.unit_label : std::string("n/a");
    const std::string threshold = finite ? format_float_text(g.threshold) + " " + g.unit_label
                                         : std::string("not applicable");
    std::string status = std::string(status_class(g.status));
    // Moves a lower-case ASCII letter to its capital: 'w' is 119, and 119 - 97 + 65 gives 87,
    // which is 'W', so "warn" becomes "WARN". Other characters would come out wrong, which is why
    // it is applied only to what status_class returns.
    for (char& c : status) c = static_cast<char>(c - 'a' + 'A');
    out += fmt::format(
        "<tr><td>{}</td><td class=\"{}\">{}</td><td>{}</td><td>{}</td><td>{}</td></tr>\n",
        esc(format_guard(g.id)),
        status_class(g.status),
        status,
        esc(value),
        esc(threshold),
        esc(g.message));
  }
  // An empty table would look like a fault of the page, so one row says there was nothing to list.
  // The colspan must match the number of header columns, five here.
  if (r.guards.empty()) {
    out += "<tr><td colspan=\"5\">no guard verdict was recorded for this package</td></tr>\n";
  }
  out += "</table>\n";
}

// Builds a single paragraph from pieces. The p tag opened in the first call stays open until the
// end of the function, so text added between them needs a leading space and no p tags of its own.
void images_section(std::string& out, const ImagesSection& s) {
  const std::uint64_t n = s.images.size();
  out += fmt::format(
      "<h2>Images</h2>\n<p>Mode <code>{}</code>: {} image{} delivered, {} as hard links and {} as "
      "copies.",
      esc(s.mode),
      n,
      plural(n),
      s.hardlinked,
      s.copied);
  // The order decides: when in_place is set, the in-place text is used whatever tagged says. With
  // neither flag, the sentence about untagged images appears only if at least one image was
  // delivered.
  if (s.in_place) {
    // fmt::runtime is needed because the string is not a literal at the call; it also moves the
    // check of placeholders against arguments from compile time to run time, where too few
    // arguments throw fmt::format_error.
    out += fmt::format(fmt::runtime(IN_PLACE_TEXT), s.export_files_rewritten, s.already_tagged);
  } else if (s.tagged) {
    out += fmt::format(fmt::runtime(TAGGED_TEXT), s.already_tagged);
  } else if (n > 0) {
    out += UNTAGGED_TEXT;
  }
  if (s.fell_back > 0) {
    out += fmt::format(
        " {} image{} wanted a hard link and got a copy, because the package and the export are "
        "not on one file system; the disk saving did not happen for those.",
        s.fell_back,
        plural(s.fell_back));
  }
  out += "</p>\n";
}

void carriers_section(std::string& out, const VerifyReport& r) {
  out +=
      "<h2>Carriers</h2>\n<p>Every file below was written by one code path and read back by "
      "another. <em>non-bit-exact</em> counts fields whose text is not the decimal string CoPre "
      "wrote, which for a class-A project is the headline number and should be zero (R1).</p>\n"
      "<table>\n<tr><th>carrier</th><th>records</th><th>non-bit-exact</th><th>worst "
      "position</th><th>worst altitude</th><th>worst angle</th></tr>\n";
  // Position and altitude are held in metres and shown in millimetres, hence the factor of 1000:
  // 0.002 m is shown as 2 mm. The angle is already in degrees and is not scaled.
  for (const CarrierCheck& c : r.carriers) {
    out += fmt::format(
        "<tr><td>{}</td><td>{}</td><td>{}</td><td>{} mm</td><td>{} mm</td><td>{} deg</td></tr>\n",
        esc(c.carrier),
        c.records_checked,
        c.non_bit_exact_fields,
        format_exp3(c.worst_position_m * 1000.0),
        format_exp3(c.worst_altitude_m * 1000.0),
        format_exp3(c.worst_angle_deg));
  }
  if (r.carriers.empty()) {
    out += "<tr><td colspan=\"6\">no carrier file was found in this package</td></tr>\n";
  }
  out += "</table>\n";
}

// Returns plain text and not HTML; proofs_section escapes it and places it after the "(G7):"
// label, which is why the text for a lock that did not run starts in lower case.
std::string lock_line(const std::optional<PhotometricLock>& lock) {
  if (!lock) return "did not run on this package.";
  return fmt::format(
      "peak {}/{}/{} deg in yaw/pitch/roll, correlation {} against {} at +/-8 deg and {} for a "
      "shuffled-colour null; {} of {} frames locked with a {} px z-buffer.",
      format_signed_fixed(lock->peak_deg[0], 2),
      format_signed_fixed(lock->peak_deg[1], 2),
      format_signed_fixed(lock->peak_deg[2], 2),
      format_fixed(lock->peak_correlation, 3),
      format_fixed(lock->baseline_correlation, 3),
      format_fixed(lock->null_correlation, 3),
      lock->frames_locked,
      lock->frames_tested,
      lock->z_buffer_cell_px);
}

void proofs_section(std::string& out, const VerifyReport& r) {
  // The arguments are matched to the placeholders by position, and the phrases chosen by the
  // conditions are fragments that must fit the words around them. They are constants of this file,
  // so only the lock's line is escaped.
  out += fmt::format(
      "<h2>The three total proofs</h2>\n<ul>\n<li>CoPre's own <code>Metashape.txt</code>: {} "
      "over {} rows{}. One comparison checks unit, frame, Euler convention and image-to-row "
      "pairing.</li>\n<li>JPEG byte identity: {} over {} images. The product ships the device's "
      "own bitstream; stripping the leading APPn run from the output reproduces the same "
      "operation on the input.</li>\n<li>Photometric attitude lock (G7): {}</li>\n</ul>\n",
      r.metashape_txt.bit_equal
          ? "reproduced from the .PosC digits"
          : "NOT reproduced - the attitude convention is not proved by this export",
      r.metashape_txt.rows_checked,
      r.metashape_txt.text_identical
          ? ", character for character as well as value for value"
          : " (the same doubles; CoPre writes a fixed six decimals, so the text differs where a "
            "trailing zero does)",
      r.images_bit_identical ? "the scan is the source's"
                             : "NOT identical - the pixels are not the device's own",
      r.images_checked,
      esc(lock_line(r.photometric_lock)));
}

void height_section(std::string& out, const HeightSection& h) {
  // The optional sentences start out empty and bring their own leading space, so those that do not
  // apply leave no gap in the paragraph.
  std::string geoid;
  if (h.geoid_applied) {
    geoid = fmt::format(
        " A geoid separation of {} m was subtracted to get there, from {} - median over {} "
        "fixes, spread {} m.",
        format_float_text(h.geoid_applied->separation_m),
        esc(h.geoid_applied->source),
        h.geoid_applied->n_fixes,
        format_float_text(h.geoid_applied->spread_m));
  }
  // This one carries markup of its own and is joined in unescaped. Nothing from the manifest may
  // be put into it without esc.
  std::string warning;
  if (h.exif_altituderef_is_nominal) {
    warning =
        " <span class=\"warn\">EXIF has no <code>GPSAltitudeRef</code> code for an ellipsoidal "
        "datum that a consumer can be relied on to honour, so that byte carries the sign of "
        "<code>GPSAltitude</code> and nothing else on this package. Under Warnings from the "
        "manifest below, the warning on the ellipsoidal altitudes says what ships a genuine "
        "orthometric altitude from this export.</span>";
  }
  // Where H_Ell names the IMU point, the altitudes are the camera centres', carried from it.
  const std::string carried = h.carried ? std::string(
                                              " Each is the camera centre's own, carried from "
                                              "that column, which on this export is the IMU "
                                              "point's height (G8).")
                                        : std::string();
  // The camera-centre sentence comes directly after the column name because it refers back to
  // "that column"; the geoid sentence and the warning follow it.
  out += fmt::format(
      "<h2>Height</h2>\n<p>Every altitude in this package is <strong>{}</strong>, from the "
      "<code>{}</code> column.{}{}</p>\n",
      esc(h.datum),
      esc(h.column_used),
      carried,
      geoid + warning);
}

void masks_section(std::string& out, const MaskSection& m) {
  out += fmt::format(
      "<h2>Masks</h2>\n<p>Policy <code>{}</code>. {}</p>\n<table>\n<tr><th>camera</"
      "th><th>theta_max</th><th>r(theta_max) px</th><th>inside the cut px</th><th>device shell "
      "px</th><th>shell at r(88) px</th><th>kept px</th><th>shell verdict</th></tr>\n",
      esc(m.policy),
      esc(m.cut));
  // One row for each camera record, with cells in the order of the header above. The excluded
  // share is stored as a fraction and shown in percent: 0.125 becomes "12.50 %".
  for (const MaskCameraRecord& c : m.cameras) {
    out += fmt::format(
        "<tr><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{} ({} %)</td><td>{}</td><td>{}</"
        "td><td>{}</td></tr>\n",
        esc(c.camera),
        format_fixed(c.theta_max_deg, 1),
        format_fixed(c.r_max_px, 2),
        c.inside_cut_px,
        c.device_shell_excluded_px,
        format_fixed(c.device_shell_excluded_fraction * 100.0, 2),
        c.device_shell_excluded_px_88,
        c.kept_px,
        esc(c.shell_verdict));
  }
  out += "</table>\n";
  // The returned text is a sentence without its full stop, which is added here.
  if (const auto missing = static_masks_not_written(m)) {
    out += fmt::format("<p class=\"warn\">{}.</p>\n", esc(*missing));
  }
  if (m.per_frame_written > 0) {
    out += fmt::format(
        "<p>{} per-frame usable-radius annuli were written under "
        "<code>masks/per-frame/</code>.</p>\n",
        m.per_frame_written);
  }
  // The ground masks have two separate angles: margin_deg, where the masks were cut, and
  // saturated_ground_elevation_deg, the fixed cut behind the saturation column. They are the
  // second and the last argument, and swapping them would still compile and print a plausible but
  // false page.
  if (m.ground) {
    const GroundMaskSection& g = *m.ground;
    out += fmt::format(
        "<p><code>masks/ground/</code>: {} per-frame masks, cut at ray elevation {} deg above the "
        "local horizontal and intersected with the same rim. They keep {} percent of frame area "
        "on average ({} to {}). {}</p>\n<p><code>frames.csv</code> carries two columns about "
        "this: <code>ground_mask_fraction</code>, this frame's own kept fraction, and "
        "<code>saturated_ground_fraction</code>, the share of its ground-looking pixels with any "
        "channel at 250 DN or more. The second is measured over a FIXED {} deg cut, never the "
        "margin above, so the column means the same thing in every package and can be compared "
        "between two captures. An empty cell is a frame this run could not measure; it is never "
        "a zero.</p>\n",
        g.frames_written,
        format_fixed(g.margin_deg, 1),
        format_fixed(g.kept_area_fraction_mean * 100.0, 1),
        format_fixed(g.kept_area_fraction_min * 100.0, 1),
        format_fixed(g.kept_area_fraction_max * 100.0, 1),
        esc(g.trade),
        format_fixed(g.saturated_ground_elevation_deg, 1));
  }
}

// The residuals are printed in the units they are held in, metres and degrees, without the change
// to millimetres that the carriers table makes.
void audit_section(std::string& out, const ImageAudit& a) {
  out += fmt::format(
      "<h2>EXIF and XMP</h2>\n<p>{} images opened, {} carrying EXIF and {} carrying XMP. Worst "
      "geodetic residual {} m, worst altitude residual {} m, worst rotation disagreement {} deg. "
      "The <code>(d,1)(m,1)(s*1e7,1e7)</code> encoding's ground quantum is {} m, computed at run "
      "time rather than asserted.</p>\n",
      a.images_checked,
      a.images_with_exif,
      a.images_with_xmp,
      format_exp3(a.worst_geodetic_m),
      format_exp3(a.worst_altitude_m),
      format_exp3(a.worst_rotation_deg),
      format_exp3(a.quantum_m));
}

void las_section(std::string& out, const LasSummary& las, const Manifest& m) {
  std::string colour;
  // No colour sentence is written when there is no sampled maximum. A maximum of 255 or less fits
  // in 8 bits, so 255 takes the first text and 256 the second. Dividing by 257 is right for values
  // stretched over 16 bits, where 65535 / 257 = 255, but it takes an 8-bit 255 to below 1, which
  // is black.
  if (las.rgb_maximum) {
    colour = *las.rgb_maximum < 256
                 ? fmt::format(
                       " RGB maximum over {} sampled points is {}: 8-bit stored in 16-bit fields, "
                       "so dividing by 257 would render the cloud black (G10).",
                       las.points_sampled,
                       *las.rgb_maximum)
                 : fmt::format(" RGB maximum over {} sampled points is {}: genuinely 16-bit (G10).",
                               las.points_sampled,
                               *las.rgb_maximum);
  }
  // The unit claimed by the point file and the unit the package uses come from different places,
  // the LAS summary and the manifest, so that a disagreement between them shows. Only the X
  // bounds, index 0, are printed.
  out += fmt::format(
      "<h2>The LiDAR file</h2>\n<p>{} points, format {}, read through {}. Bounds {} .. {} in "
      "X.<br>\nThe file's own WKT claims {}; the linear unit this package uses is {}, read from "
      "the <code>.PosC</code> header, because three of five corpus exports declare metre over "
      "US-survey-foot coordinates (R3).{}</p>\n",
      las.point_count,
      las.point_format,
      LAS_READER_CLAUSE,
      format_exp3(las.minimum[0]),
      format_exp3(las.maximum[0]),
      esc(las.linear_unit_claimed.value_or("nothing at all")),
      esc(m.unit.value == LinearUnit::UsSurveyFoot ? "us-ft" : "m"),
      colour);
}

void list_section(std::string& out,
                  std::string_view heading,
                  std::string_view item_class,
                  const std::vector<std::string>& items) {
  // Without items there is no heading either, so a missing "Failures" section means the list was
  // empty. The heading and the class are inserted unescaped and must be constants from the caller.
  if (items.empty()) return;
  out += fmt::format("<h2>{}</h2>\n<ul>\n", heading);
  for (const std::string& item : items) {
    out += fmt::format("<li class=\"{}\">{}</li>\n", item_class, esc(item));
  }
  out += "</ul>\n";
}

}  // namespace

// Works in one pass, so the & of a replacement is not escaped again: "a<b" becomes "a&lt;b". Text
// must go through it once only, as a second call would turn that into "a&amp;lt;b". Both kinds of
// quote are replaced too, which makes the result fit for attribute values. Bytes of multi-byte
// UTF-8 characters are 0x80 or above, match no case and are copied unchanged.
std::string escape_html_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Copies ASCII and writes other characters as decimal references, so é, the bytes C3 A9, becomes
// "&#233;". It leaves & and < alone, so it can run over finished HTML. Run before escaping, its
// own & would be escaped and the reference would be shown as text.
std::string ascii_character_references(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Where char is signed, a byte of 0x80 or above is negative and would pass the test below as
    // ASCII; the cast prevents that.
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      out += text[pos++];
      continue;
    }
    // Takes pos by reference and moves it past the character read; the loop relies on this to get
    // on, since this branch does not change pos itself.
    const char32_t cp = next_code_point(text, pos);
    out += fmt::format("&#{};", static_cast<std::uint32_t>(cp));
  }
  return out;
}

// Returns the page as a string and touches no file. The round-trip text is passed in ready made,
// because producing it can fail and this function has no way to report an error.
std::string write_verify_report_html(const VerifyReport& report,
                                     const Manifest& manifest,
                                     std::string_view roundtrip_text) {
  std::string out(HEAD);
  run_section(out, manifest);
  verdict_section(out, report, roundtrip_text);
  guards_section(out, report);
  // Images, masks, audit, LAS summary and check points are optional, and each is tested before it
  // is dereferenced. The other sections are written for every package and say so themselves when
  // their tables have no rows.
  if (manifest.images) images_section(out, *manifest.images);
  carriers_section(out, report);
  proofs_section(out, report);
  height_section(out, manifest.height);
  if (manifest.masks) masks_section(out, *manifest.masks);
  if (report.audit) audit_section(out, *report.audit);
  if (report.las) las_section(out, *report.las, manifest);
  if (report.check_points) {
    // The counts 24 and 6 are fixed in this call and are not read from the report.
    out += fmt::format(
        "<h2>Check points</h2>\n<p><code>{}</code> lists {} LiDAR points and the {} images that "
        "see each best, with the pixel each should land on. It needs no photogrammetry package "
        "and none of our code to check.</p>\n",
        esc(display_path(*report.check_points)),
        24,
        6);
  }
  list_section(out, "Failures", "trip", report.failures);
  list_section(out, "Warnings from the manifest", "warn", manifest.warnings);
  out += fmt::format("<h2>What this report does not say</h2>\n<p>{}</p>\n", esc(DOES_NOT_SAY));
  out += "</body></html>\n";
  // Has to come last and cover the whole page: the helpers pass non-ASCII text through, for
  // instance from paths and messages, and the head has promised us-ascii.
  return ascii_character_references(out);
}

}  // namespace kestry

namespace kestry {

Result<std::filesystem::path> write_report_page(const VerifyReport& report,
                                                const Manifest& manifest,
                                                const std::filesystem::path& package) {
  // Done before the page is built, so if the text cannot be formed the error goes back to the
  // caller and no file is written.
  auto roundtrip = format_transport_text(report.worst_position_m, report.worst_angle_deg);
  if (!roundtrip) return std::unexpected(std::move(roundtrip.error()));
  const std::filesystem::path page = package / REPORT_HTML_FILE_NAME;
  // The condition is true for a non-zero error code, so the body runs only when the write failed.
  // The error then carries both the path and the system's code.
  if (std::error_code written =
          write_file_atomic(page, write_verify_report_html(report, manifest, *roundtrip))) {
    return fail(ToolError::Io{page, written});
  }
  // On success the caller gets the path of the page, the package folder joined with the fixed
  // report name.
  return page;
}

}  // namespace kestry
