#pragma once

#include <cstdint>
#include <string>

// Every number the product writes as text goes through one of these functions. Each is one
// named form; all are exact (built on std::to_chars) and independent of locale and platform.
// Unless a form says otherwise, NaN is "NaN" and the infinities are "inf" and "-inf".
namespace kestry {

// `{}`: the shortest digits that read back as the same double, positional, never an exponent.
// A set sign bit gives a leading "-" (so -0.0 is "-0").
[[nodiscard]] std::string format_shortest(double x);

// The exact difference b - a of the two `format_shortest` texts, positional, never an exponent:
// 500000.5 - 500000 is "0.5" and 35.4666666666667 - 35.46666666666667 is "0.00000000000003",
// where the doubles' own difference is neither. Finite values only.
[[nodiscard]] std::string format_shortest_difference(double a, double b);

// The exact midpoint (a + b) / 2 of the two `format_shortest` texts, positional: 47.031 and
// 47.032 give "47.0315", where half the doubles' sum reads 47.031499999999994. Finite values
// only.
[[nodiscard]] std::string format_shortest_midpoint(double a, double b);

// `format_shortest`, with ".0" appended when the text has no '.' (finite values only).
[[nodiscard]] std::string format_float_text(double x);

// `{:.N}`: exactly n digits after the point, rounded from the exact double, ties to even.
[[nodiscard]] std::string format_fixed(double x, int n);

// `{:+}` and `{:+.N}`: as the unsigned forms, with "+" before anything that does not start
// with "-" (NaN excepted).
[[nodiscard]] std::string format_signed(double x);
[[nodiscard]] std::string format_signed_fixed(double x, int n);

// `{:.Ne}`: d.ddd (n digits, ties to even) "e" exponent without "+" or leading zeros:
// 2.220e-16, 0.000e0, 5.932e-3.
[[nodiscard]] std::string format_sci(double x, int n);

// C's "%.3e": 1.500e-07, 0.000e+00, 1.000e-100.
[[nodiscard]] std::string format_exp3(double x);

// The manifest's JSON number: "null" when not finite; shortest digits, positional with at least
// one fraction digit for 1e-5 <= |x| < 1e16 (0.0, 1000.0, 0.00001), else 9.9e-6 / 1e+16.
[[nodiscard]] std::string format_manifest_json_number(double x);

// The stats and verification JSON number: as the manifest's, but the exponent carries no "+":
// 1e-6, 1e16, 1.5e-7.
[[nodiscard]] std::string format_stats_json_number(double x);

// The debug form of a float: always a point (1.0, -12.5), exponent form below 1e-4 and from
// 1e16 in magnitude (1e-5, 1.5e16); zero is 0.0.
[[nodiscard]] std::string format_debug_float(double x);

// Six significant digits without trailing zeros (0.0656167, 123.457, 999999); zero and
// subnormals are "0"; outside [1e-4, 1e6) it is `format_float_text`.
[[nodiscard]] std::string format_six_digits(double x);

// Seventeen significant digits: d.dddddddddddddddd "e" exponent without "+" or leading zeros:
// 1.0000000000000000e0, -5.0000000000000000e-1.
[[nodiscard]] std::string format_xmp_sci17(double x);

[[nodiscard]] std::string format_int(std::int64_t v);
[[nodiscard]] std::string format_uint(std::uint64_t v);

}  // namespace kestry
