// Checks the number texts against Python's own float formatting (repr, format(x, '.Nf'),
// '%.Ne'), which are exact and independent of our code, over a few thousand doubles:
// random bit patterns, short decimals, exact ties and values at the form boundaries.
#include "base/number_text.h"
#include "base/test_support.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

namespace kestry {
namespace {

// The script reads one hex bit pattern per line and writes one line of twelve tab-separated forms,
// in the field order of our_forms. Digits come from repr, so 1000.0 becomes the digit string '1'
// with first-digit exponent 3, and positional() pads it with 3 + 1 - 1 = 3 zeros to "1000". The
// fixed and scientific forms use Python's own rounding of the exact double.
constexpr const char* ORACLE = R"PY(
import sys, struct
from decimal import Decimal

def digits_of(x):
    # Shortest round-trip digits (repr) as a digit string and the exponent of the first digit.
    t = Decimal(repr(abs(x))).as_tuple()
    ds = ''.join(map(str, t.digits)).rstrip('0') or '0'
    lead = len(t.digits) - 1 + t.exponent
    if ds == '0':
        lead = 0
    return ds, lead

def sign(x):
    return '-' if struct.pack('>d', x)[0] & 0x80 else ''

def positional(x):
    ds, e = digits_of(x)
    if e < 0:
        body = '0.' + '0' * (-e - 1) + ds
    elif len(ds) <= e + 1:
        body = ds + '0' * (e + 1 - len(ds))
    else:
        body = ds[:e + 1] + '.' + ds[e + 1:]
    return sign(x) + body

def exponential(x, plus):
    ds, e = digits_of(x)
    m = ds[0] + ('.' + ds[1:] if len(ds) > 1 else '')
    return sign(x) + m + 'e' + ('-' if e < 0 else ('+' if plus else '')) + str(abs(e))

def special(x):
    if x != x:
        return 'NaN'
    return '-inf' if x < 0 else 'inf'

def finite(x):
    return x == x and abs(x) != float('inf')

def point(t):
    return t if '.' in t else t + '.0'

def compact(t):
    m, e = t.split('e')
    return m + 'e' + str(int(e))

def json_number(x, plus):
    if not finite(x):
        return 'null'
    ds, e = digits_of(x)
    if -5 <= e <= 15:
        return point(positional(x))
    return exponential(x, plus)

def debug(x):
    if not finite(x):
        return special(x)
    a = abs(x)
    if (a != 0 and a < 1e-4) or a >= 1e16:
        return exponential(x, False)
    return point(positional(x))

def six(x):
    a = abs(x)
    if a < 2.2250738585072014e-308:
        return '0'
    if not finite(x) or a < 1e-4 or a >= 1e6:
        return point(positional(x)) if finite(x) else special(x)
    n, m = 5, a
    while m >= 10:
        m /= 10
        n = max(n - 1, 0)
    while m < 1:
        m *= 10
        n += 1
    t = format(x, '.%df' % n)
    if '.' in t:
        t = t.rstrip('0').rstrip('.')
    return t

def forms(x):
    if not finite(x):
        s = special(x)
        return [s, s, s, s, s, s, "null", "null", s, s, s, s]
    return [
        positional(x),
        point(positional(x)),
        format(x, '.3f'),
        format(x, '.0f'),
        ('+' if sign(x) == '' else '') + format(x, '.2f'),
        compact('%.3e' % x),
        json_number(x, True),
        json_number(x, False),
        debug(x),
        six(x),
        compact('%.16e' % x),
        '%.3e' % x,
    ]

with open(sys.argv[1]) as src, open(sys.argv[2], 'w') as out:
    for line in src:
        x = struct.unpack('>d', bytes.fromhex(line.strip()))[0]
        out.write('\t'.join(forms(x)) + '\n')
)PY";

// The field order has to match the list in the script's forms(), because the test compares field
// by field and reports a mismatch by index. A new form must be added in both places, and in both
// the finite and the non-finite list.
std::vector<std::string> our_forms(double x) {
  if (!std::isfinite(x)) {
    std::string s = format_shortest(x);
    // Fields 6 and 7 are the two JSON forms, which have no text for NaN or an infinity and write
    // null.
    return {s, s, s, s, s, s, "null", "null", s, s, s, s};
  }
  return {format_shortest(x),
          format_float_text(x),
          format_fixed(x, 3),
          format_fixed(x, 0),
          format_signed_fixed(x, 2),
          format_sci(x, 3),
          format_manifest_json_number(x),
          format_stats_json_number(x),
          format_debug_float(x),
          format_six_digits(x),
          format_xmp_sci17(x),
          format_exp3(x)};
}

std::vector<double> sample_values() {
  std::vector<double> v = {0.0,
                           -0.0,
                           1.0,
                           0.5,
                           1e-5,
                           9.999999999999999e-6,
                           1e-4,
                           1e16,
                           9999999999999998.0,
                           1e21,
                           1e22,
                           2.2250738585072014e-308,
                           5e-324,
                           1.7976931348623157e308,
                           0.125,
                           2.5,
                           1.005,
                           0.0656166666666667,
                           999999.4,
                           999999.5,
                           123.456789,
                           1e6,
                           0.00012345678,
                           NAN,
                           INFINITY,
                           -INFINITY};
  // The fixed seed gives the generator the same sequence on each run, so a mismatch can be met
  // again.
  std::mt19937_64 rng(20261212);
  for (int i = 0; i < 1500; ++i) {
    std::uint64_t bits = rng();
    double x;
    std::memcpy(&x, &bits, sizeof x);
    // A random pattern whose exponent bits are all ones is NaN or an infinity. Those are dropped
    // here, as the fixed list already holds them, so this loop may add fewer than 1500 values.
    if (std::isfinite(x)) v.push_back(x);
  }
  std::uniform_int_distribution<std::int64_t> mant(-99999999, 99999999);
  std::uniform_int_distribution<int> scale(-12, 20);
  for (int i = 0; i < 1500; ++i) {
    // The product may be rounded, but that does no harm: both sides get the same resulting bits,
    // not the decimal they came from.
    v.push_back(static_cast<double>(mant(rng)) * std::pow(10.0, scale(rng)));
  }
  // Exact binary ties at the digits the fixed and six-digit forms keep.
  std::uniform_int_distribution<std::int64_t> k(-2000000, 2000000);
  for (int i = 0; i < 500; ++i) v.push_back((static_cast<double>(k(rng)) + 0.5) / 1024.0);
  // The range runs past both ends of double: from 309 on the power overflows to infinity, and at
  // -324 and below it underflows to zero.
  for (int e = -330; e <= 310; ++e) v.push_back(std::pow(10.0, e));
  return v;
}

// Values travel to Python as bits, so no decimal conversion can alter them on the way. The most
// significant digit comes first, as the script's big-endian '>d' expects: 1.0 gives
// 3ff0000000000000. The buffer holds 16 digits and the terminating null.
std::string hex_bits(double x) {
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(bits));
  return buf;
}

TEST(NumberTextOracle, MatchesPython) {
  namespace fs = std::filesystem;
  fs::path dir = testing::process_scratch_folder("kestry-number-oracle");
  const std::vector<double> values = sample_values();
  {
    std::ofstream(dir / "oracle.py") << ORACLE;
    // The stream closes at the end of this block, which flushes the input before the interpreter
    // opens it.
    std::ofstream in(dir / "in.txt");
    for (double x : values) in << hex_bits(x) << '\n';
  }
  // The single quotes keep a scratch path with spaces as one argument each.
  const std::string cmd = std::string(KESTRY_PYTHON) + " '" + (dir / "oracle.py").string() + "' '" +
                          (dir / "in.txt").string() + "' '" + (dir / "out.txt").string() + "'";
  // A failure here leaves the test at once, because out.txt cannot be relied on, and the scratch
  // folder stays with the script and its input.
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream out(dir / "out.txt");
  std::string line;
  std::size_t i = 0;
  int mismatches = 0;
  while (std::getline(out, line) && i < values.size()) {
    std::vector<std::string> want;
    std::stringstream ss(line);
    for (std::string field; std::getline(ss, field, '\t');) want.push_back(field);
    std::vector<std::string> got = our_forms(values[i]);
    // The counter rises for each differing value, but only the first ten are printed field by
    // field, so a broad failure stays readable.
    if (got != want && ++mismatches <= 10) {
      for (std::size_t f = 0; f < got.size() && f < want.size(); ++f) {
        EXPECT_EQ(got[f], want[f]) << "value bits " << hex_bits(values[i]) << ", form " << f;
      }
      EXPECT_EQ(got.size(), want.size());
    }
    ++i;
  }
  // Output that ends early leaves i below the number of values, so values that were not compared
  // fail the test.
  EXPECT_EQ(i, values.size());
  EXPECT_EQ(mismatches, 0);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kestry
