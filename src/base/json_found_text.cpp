/*
 * Turns a value met by the JSON reader into the phrase its error messages quote. Integers and
 * strings go straight to shared formatting helpers. Floats are taken apart into digits and
 * exponent and laid out again, so the choice between plain and exponent notation is made here.
 */
#include "base/json_found_text.h"

#include "base/number_text.h"
#include "base/utf8.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace kestry {

std::string json_found_integer(std::uint64_t v) { return "integer `" + format_uint(v) + "`"; }

std::string json_found_integer(std::int64_t v) { return "integer `" + format_int(v) + "`"; }

std::string json_found_float(double v) {
  std::string text;
  if (std::isnan(v)) {
    text = "NaN";
  } else if (std::isinf(v)) {
    text = v < 0 ? "-inf" : "inf";
  } else {
    char buf[40];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(end - buf));
    if (sci.front() == '-') {
      text = "-";
      sci.remove_prefix(1);
    }
    const std::size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e)) {
      if (c != '.') digits += c;
    }
    int exp10 = 0;
    const std::string_view exp_text = sci.substr(e + 1);
    // from_chars rejects a leading plus sign, which to_chars writes for exponents of zero and
    // above, so it is skipped first.
    std::from_chars(exp_text.data() + (exp_text.front() == '+' ? 1 : 0),
                    exp_text.data() + exp_text.size(),
                    exp10);
    const int length = static_cast<int>(digits.size());
    const int k = exp10 - (length - 1);  // exponent of the last digit
    const int kk = exp10 + 1;            // 10^(kk-1) <= |v| < 10^kk
    // 12.0 arrives as 1.2e+01, giving digits 12, k 0 and kk 2, so no zeros are added and the text
    // is 12.0; 1e20 has kk 21 and ends in the exponent form.
    if (k >= 0 && kk <= 16) {
      text += digits + std::string(static_cast<std::size_t>(k), '0') + ".0";
    } else if (kk > 0 && kk <= 16) {
      text += digits.substr(0, kk) + "." + digits.substr(kk);
    } else if (kk > -5 && kk <= 0) {
      text += "0." + std::string(static_cast<std::size_t>(-kk), '0') + digits;
    } else {
      text += digits.substr(0, 1);
      if (length > 1) text += "." + digits.substr(1);
      text += "e" + format_int(kk - 1);
    }
  }
  return "floating point `" + text + "`";
}

std::string json_found_string(std::string_view s) { return quote_text(s); }

}  // namespace kestry
