/*
 * Proves the expected Metashape.txt rows in two independent ways. check_metashape_txt first reads
 * the package's two camera CSV files into one index, then takes each row, finds its .PosC frame,
 * compares the row's numbers with those derived_row computes, and compares the row's texts with
 * the frame's CSV line. A difference in the numbers clears bit_equal and one in the texts clears
 * text_identical; neither stops the loop, and the mismatch text keeps the first numeric fault.
 */
#include "verify/metashape_txt_proof.h"

#include "base/number_text.h"
#include "base/text_lines.h"
#include "base/utf8.h"
#include "geo/finite_number.h"
#include "project/finite_number.h"
#include "verify/package_paths.h"

#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace kestry {

namespace {

using CsvIndex = std::map<std::string, std::vector<std::string>, std::less<>>;

// A name and six values. The comparison at the end of check_metashape_txt reads fields 1 to 6 of
// an indexed line without a bounds check and relies on this minimum.
constexpr std::size_t MIN_FIELDS = 7;
constexpr std::array<std::string_view, 6> COLUMNS = {"X", "Y", "Z", "Omega", "Phi", "Kappa"};

// Fields cut at every comma, no quoting, no trimming, empty fields kept.
std::vector<std::string> split_commas(std::string_view line) {
  // "a,,b" gives three fields, a trailing comma adds an empty last one, and an empty line gives a
  // single empty field.
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = line.find(',', start);
    if (comma == std::string_view::npos) {
      fields.emplace_back(line.substr(start));
      return fields;
    }
    fields.emplace_back(line.substr(start, comma - start));
    start = comma + 1;
  }
}

// Lines of at least seven fields under their first field; a later line replaces an earlier one.
void index_csv(const std::filesystem::path& path, CsvIndex& index) {
  // Through the checked opener: a FIFO or device in the package is not read, nor a file past
  // the whole-file bound.
  auto read = read_whole_file(path);
  // A file that cannot be read, or is not UTF-8, adds nothing to the index and raises no error
  // here; its frames then find no line.
  if (!read) return;
  const std::string text = std::move(*read);
  if (!is_valid_utf8(text)) return;
  std::size_t start = 0;
  for (;;) {
    const std::size_t lf = text.find('\n', start);
    std::string_view line = std::string_view(text).substr(
        start, lf == std::string::npos ? std::string::npos : lf - start);
    // Only a CR before an LF belongs to the line end; one at the very end of the file stays in the
    // last field.
    if (lf != std::string::npos && line.ends_with('\r')) line.remove_suffix(1);
    std::vector<std::string> fields = split_commas(line);
    if (fields.size() >= MIN_FIELDS) {
      // Copied out because the vector holding it is moved in the next line. The stored fields keep
      // the name at position 0.
      std::string key = fields.front();
      index.insert_or_assign(std::move(key), std::move(fields));
    }
    // Tested after indexing, so a last line without a line feed still counts.
    if (lf == std::string::npos) return;
    start = lf + 1;
  }
}

double parsed_or_nan(std::string_view text) {
  auto value = parse_finite_number(text);
  return value ? *value : std::numeric_limits<double>::quiet_NaN();
}

// X, Y, Z, Omega, Phi, Kappa as Metashape.txt derives them from the .PosC columns.
std::array<double, 6> derived_row(const ExpectedFrame& frame) {
  // Half a turn, with the sign chosen so that values from -180 up to but not including 180 stay in
  // that range: 10 gives -170, -10 gives 170 and 0 gives -180.
  const double omega = parsed_or_nan(frame.texts[TEXT_OMEGA]);
  return {
      parsed_or_nan(frame.texts[TEXT_EASTING]),
      parsed_or_nan(frame.texts[TEXT_NORTHING]),
      parsed_or_nan(frame.texts[TEXT_HEIGHT]),
      omega >= 0.0 ? omega - 180.0 : omega + 180.0,  // NaN takes the second branch
      -parsed_or_nan(frame.texts[TEXT_PHI]),
      -parsed_or_nan(frame.texts[TEXT_KAPPA]),
  };
}

// The spellings are tried in this order and the first hit wins. The pointer leads into the index,
// which must outlive it.
const std::vector<std::string>* find_line(const CsvIndex& index, const ExpectedFrame& frame) {
  for (const std::string& key : {frame.key, frame.key + ".jpg", frame.texts[TEXT_NAME]}) {
    if (auto it = index.find(key); it != index.end()) return &it->second;
  }
  return nullptr;
}

}  // namespace

MetashapeTxtProof check_metashape_txt(const ExpectedFrames& expected,
                                      const std::filesystem::path& package) {
  MetashapeTxtProof proof;
  if (expected.metashape_rows.empty()) return proof;

  CsvIndex index;
  const std::filesystem::path folder = package / "packages" / "metashape";
  for (const char* name : {"cameras_C1.csv", "cameras_C2.csv"}) {
    // With an empty package path the folder would be relative and be looked up in the working
    // directory.
    if (package.empty()) break;
    // One that leads out of the package is refused by the read-back, and not read here either.
    if (!link_out_of_package(package, folder / name)) index_csv(folder / name, index);
  }
  // Without any CSV line nothing can be identical; from here on the flag is only ever cleared.
  proof.text_identical = !index.empty();

  // With equal counts row i belongs to frame i and its name is not looked up; otherwise the frame
  // is found by the row's name.
  const bool by_position = expected.metashape_rows.size() == expected.frames.size();
  for (std::size_t i = 0; i < expected.metashape_rows.size(); ++i) {
    const std::array<std::string, 7>& row = expected.metashape_rows[i];
    const ExpectedFrame* frame =
        by_position ? &expected.frames[i] : find_expected_frame(expected, row[0]);
    if (frame == nullptr) {
      if (proof.bit_equal) {
        proof.mismatch = fmt::format(
            "row {} names {}, which is no frame of the .PosC", i + 1, quote_text(row[0]));
      }
      proof.bit_equal = false;
      continue;
    }
    const std::array<double, 6> derived = derived_row(*frame);
    for (std::size_t k = 0; k < derived.size(); ++k) {
      if (!digits_match_value(row[k + 1], derived[k])) {
        if (proof.bit_equal) {
          proof.mismatch = fmt::format(
              "row {} ({}): {} {} is not {}, the value its .PosC row "
              "derives",
              i + 1,
              quote_text(row[0]),
              COLUMNS[k],
              quote_text(row[k + 1]),
              format_shortest(derived[k]));
        }
        // One wrong column settles the row's numbers, but its texts are still compared and the row
        // is still counted.
        proof.bit_equal = false;
        break;
      }
    }
    const std::vector<std::string>* line = find_line(index, *frame);
    if (line == nullptr) {
      proof.text_identical = false;
    } else {
      for (std::size_t k = 0; k < 6; ++k) {
        // Compared as text, so 1.0 and 1.00 differ here although their values are equal.
        if ((*line)[k + 1] != row[k + 1]) proof.text_identical = false;
      }
    }
    ++proof.rows_checked;
  }
  return proof;
}

}  // namespace kestry
