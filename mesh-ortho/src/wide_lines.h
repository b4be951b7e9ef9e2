#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

// Whole-line readers for the face lines that fill most of a tile, on processors with the
// 512-bit byte instructions (AVX-512 BW, VBMI and VBMI2). A line of up to 63 bytes is loaded
// at once; its digits, separators and line end become bit masks, its six numbers are moved
// into six 8-byte lanes and combined together. What the masks do not show to be the plain form
// is declined, untouched, to the portable shortcuts and the full grammar behind them, which
// alone report errors; a value taken here is the one they would give.
//
// Functions marked KESTRY_WIDE may only run where wide_lines_supported() is true. They are not
// forced inline: a caller compiled for the same instructions and flattened takes them in.
#define KESTRY_WIDE \
  __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")))

namespace mesh_ortho::wide {

// Whether this processor (and the system, which must save the 512-bit registers) runs them.
[[nodiscard]] inline bool wide_lines_supported() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
         __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi2") &&
         __builtin_cpu_supports("popcnt");
}

// The bytes a reader loads from the start of a line's first token: all must be readable.
inline constexpr std::size_t LOAD = 64;

// The unmasked forms of some intrinsics start from an undefined vector, which GCC 12 takes
// for an uninitialised read and warns about; the masked forms used instead are the same
// instructions with a mask that keeps every lane needed.
inline constexpr __mmask64 ALL = ~__mmask64{0};

// The low 64 bits of a vector.
KESTRY_WIDE inline std::uint64_t low_bytes(__m512i v) {
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm512_maskz_extracti32x4_epi32(0xF, v, 0)));
}

// "a/b c/d e/f" from `q` (the first byte after the "f" and its blank) to a line feed before
// `end`: plain runs of at most eight digits, one '/' inside each corner, spaces between the
// corners and around them, and every index within the `vertices` or `texcoords` read so far.
// On success gives the line feed and sets `face` to the six 0-based indices, the three
// vertices in 32-bit lanes 0 to 2 and the three texture coordinates in lanes 3 to 5; else
// nullptr.
KESTRY_WIDE inline const char* face_line(const char* q,
                                         const char* end,
                                         std::uint64_t vertices,
                                         std::uint64_t texcoords,
                                         __m512i& face) {
  const __m512i x = _mm512_loadu_si512(q);
  const std::uint64_t feeds = _mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8('\n'));
  if (feeds == 0) return nullptr;
  const unsigned length = static_cast<unsigned>(_tzcnt_u64(feeds));
  if (length >= static_cast<std::uintptr_t>(end - q)) return nullptr;
  const std::uint64_t line = _bzhi_u64(~std::uint64_t{0}, length);
  const __m512i values = _mm512_sub_epi8(x, _mm512_set1_epi8('0'));
  const std::uint64_t digits = _mm512_cmplt_epu8_mask(values, _mm512_set1_epi8(10)) & line;
  const std::uint64_t slashes = _mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8('/')) & line;
  const std::uint64_t spaces = _mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8(' ')) & line;
  if ((digits | slashes | spaces) != line) return nullptr;
  const std::uint64_t firsts = digits & ~(digits << 1);
  const std::uint64_t lasts = digits & ~(digits >> 1);
  if (_mm_popcnt_u64(firsts) != 6) return nullptr;

  // Where each number starts and ends, one byte each in the low bytes.
  const __m512i positions = _mm512_set_epi8(
      63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44, 43, 42,
      41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20,
      19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  const __m512i first_at = _mm512_maskz_compress_epi8(firsts, positions);
  const __m512i last_at = _mm512_maskz_compress_epi8(lasts, positions);
  const std::uint64_t s = low_bytes(first_at);
  const std::uint64_t e = low_bytes(last_at);
  // At most eight digits a number: last - first below 8 in each of the six bytes (no byte
  // borrows, as no number ends before it starts).
  constexpr std::uint64_t SIX = 0x0000FFFFFFFFFFFFull;
  if (((e - s) + 0x7878787878787878ull) & 0x8080808080808080ull & SIX) return nullptr;
  // Numbers 0 and 1, 2 and 3, 4 and 5 joined by a single slash, and no other slash: the gap
  // from each even number's end to the next one's start is 2 (again no borrows in those
  // bytes, as each number starts after the one before it ends).
  if ((((s >> 8) - e) & 0x000000FF00FF00FFull) != 0x0000000200020002ull) return nullptr;
  const std::uint64_t joins = (std::uint64_t{2} << (e & 0xFF)) |
                              (std::uint64_t{2} << ((e >> 16) & 0xFF)) |
                              (std::uint64_t{2} << ((e >> 32) & 0xFF));
  if (slashes != joins) return nullptr;

  // Lane k takes the eight bytes that end at number k's last digit, zero before its first.
  const __m512i lane = _mm512_set_epi8(
      7, 7, 7, 7, 7, 7, 7, 7, 6, 6, 6, 6, 6, 6, 6, 6, 5, 5, 5, 5, 5, 5, 5, 5, 4, 4, 4, 4, 4, 4,
      4, 4, 3, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0,
      0, 0, 0, 0);
  const __m512i back = _mm512_set_epi8(
      0, -1, -2, -3, -4, -5, -6, -7, 0, -1, -2, -3, -4, -5, -6, -7, 0, -1, -2, -3, -4, -5, -6,
      -7, 0, -1, -2, -3, -4, -5, -6, -7, 0, -1, -2, -3, -4, -5, -6, -7, 0, -1, -2, -3, -4, -5,
      -6, -7, 0, -1, -2, -3, -4, -5, -6, -7, 0, -1, -2, -3, -4, -5, -6, -7);
  const __m512i from = _mm512_add_epi8(_mm512_maskz_permutexvar_epi8(ALL, lane, last_at), back);
  const __mmask64 inside =
      _mm512_cmpge_epi8_mask(from, _mm512_maskz_permutexvar_epi8(ALL, lane, first_at));
  const __m512i lanes = _mm512_maskz_permutexvar_epi8(inside, from, values);
  // Pairs, fours, then the eight digits of each lane: the first four are its low half.
  const __m512i pairs = _mm512_maddubs_epi16(lanes, _mm512_set1_epi16(0x010A));
  const __m512i fours = _mm512_madd_epi16(pairs, _mm512_set1_epi32(0x00010064));
  const __m512i numbers =
      _mm512_add_epi64(_mm512_maskz_mul_epu32(0xFF, fours, _mm512_set1_epi64(10000)),
                       _mm512_maskz_srli_epi64(0xFF, fours, 32));
  // 1-based to 0-based; a zero wraps to the largest value and fails the range test too.
  const __m512i index = _mm512_sub_epi64(numbers, _mm512_set1_epi64(1));
  const __m512i limit =
      _mm512_mask_blend_epi64(0xAA,
                              _mm512_set1_epi64(static_cast<long long>(vertices)),
                              _mm512_set1_epi64(static_cast<long long>(texcoords)));
  if ((_mm512_cmplt_epu64_mask(index, limit) & 0x3F) != 0x3F) return nullptr;
  // The low halves of lanes 0, 2, 4 (vertices), then of 1, 3, 5 (texture coordinates).
  face = _mm512_maskz_permutexvar_epi32(
      0x3F,
      _mm512_set_epi32(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 6, 2, 8, 4, 0), index);
  return q + length;
}

// Stores the six 32-bit lanes of a face_line result.
KESTRY_WIDE inline void store_face(std::uint32_t* to, __m512i face) {
  _mm512_mask_storeu_epi32(to, 0x3F, face);
}

}  // namespace mesh_ortho::wide
