// Two SHA-256 digests side by side with the x86 SHA extensions. One message alone keeps the
// round instruction waiting on its own previous result; two independent messages interleaved
// fill those waits. The state is kept the way the instructions want it, as ABEF and CDGH.

#include "base/sha256.h"

#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace kestry {

#if defined(__x86_64__)
namespace {

constexpr std::size_t BLOCK = 64;

// Aligned to 16 bytes because compress reads it four constants at a time with an aligned load,
// which faults on any other address.
alignas(16) constexpr std::uint32_t ROUND_CONSTANTS[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr std::uint32_t INITIAL_HASH[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// Lets the compiler emit these instructions in the marked functions alone, so the rest of the
// program still runs on processors without them. Marked code may only be reached after
// has_sha_instructions() has returned true.
#define KESTRY_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

struct State {
  __m128i abef;
  __m128i cdgh;
};

// Lane names here read from the highest lane to the lowest, so loading a, b, c, d from memory
// gives DCBA. The two shuffles line up the halves: alignr joins AB to EF, and the blend joins CD
// to GH.
KESTRY_SHA_TARGET State initial_state() {
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(INITIAL_HASH));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(INITIAL_HASH + 4));
  dcba = _mm_shuffle_epi32(dcba, 0xB1);  // CDAB
  hgfe = _mm_shuffle_epi32(hgfe, 0x1B);  // EFGH
  return {_mm_alignr_epi8(dcba, hgfe, 8), _mm_blend_epi16(hgfe, dcba, 0xF0)};
}

// Undoes the packing of initial_state to get a to h back in memory order, then writes each word
// with its high byte first: 0x6a09e667 becomes 6a, 09, e6, 67.
KESTRY_SHA_TARGET Sha256Digest digest_of(State state) {
  const __m128i feba = _mm_shuffle_epi32(state.abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(state.cdgh, 0xB1);
  alignas(16) std::uint32_t words[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(words), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_store_si128(reinterpret_cast<__m128i*>(words + 4), _mm_alignr_epi8(dchg, feba, 8));
  Sha256Digest digest{};
  for (int i = 0; i < 8; ++i) {
    digest[4 * i] = static_cast<std::uint8_t>(words[i] >> 24);
    digest[4 * i + 1] = static_cast<std::uint8_t>(words[i] >> 16);
    digest[4 * i + 2] = static_cast<std::uint8_t>(words[i] >> 8);
    digest[4 * i + 3] = static_cast<std::uint8_t>(words[i]);
  }
  return digest;
}

// `count` blocks of each of N messages into their states. The schedule keeps the last sixteen
// words of each message as four vectors, the oldest overwritten by the newest.
template <int N>
KESTRY_SHA_TARGET void compress(State* states, const std::uint8_t* const* data, std::size_t count) {
  // Reverses the bytes within each 32-bit lane, since the message words are big-endian: bytes 61
  // 62 63 80 load as 0x61626380.
  const __m128i big_endian = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  for (std::size_t b = 0; b < count; ++b) {
    __m128i w[N][4];
    State before[N];
    // The state before the block is added back after its 64 rounds, so it has to be kept here.
    for (int n = 0; n < N; ++n) before[n] = states[n];
#pragma GCC unroll 16
    for (int j = 0; j < 16; ++j) {
      const __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(ROUND_CONSTANTS + 4 * j));
#pragma GCC unroll 2
      // The messages alternate inside each group of four rounds; this is what interleaves their
      // instructions. Swapping the two loops would give the same digests but lose the overlap.
      for (int n = 0; n < N; ++n) {
        if (j < 4) {
          const auto* at = reinterpret_cast<const __m128i*>(data[n] + BLOCK * b + 16 * j);
          w[n][j] = _mm_shuffle_epi8(_mm_loadu_si128(at), big_endian);
        } else {
          // From j = 4 on, slot j & 3 holds the oldest four words and (j + 3) & 3 the newest. The
          // alignr picks the words seven places back, which straddle two slots. For j = 4 the new
          // words 16 to 19 take 9 to 12 from slots 2 and 3 and replace 0 to 3.
          __m128i next = _mm_sha256msg1_epu32(w[n][j & 3], w[n][(j + 1) & 3]);
          next = _mm_add_epi32(next, _mm_alignr_epi8(w[n][(j + 3) & 3], w[n][(j + 2) & 3], 4));
          w[n][j & 3] = _mm_sha256msg2_epu32(next, w[n][(j + 3) & 3]);
        }
        __m128i words = _mm_add_epi32(w[n][j & 3], k);
        // Each call does two rounds and returns the new ABEF, while the old ABEF serves as the new
        // CDGH. The fields therefore swap roles after the first call and are back in place after
        // the second.
        states[n].cdgh = _mm_sha256rnds2_epu32(states[n].cdgh, states[n].abef, words);
        // The round instruction reads only the two low lanes, so the upper two words move down.
        words = _mm_shuffle_epi32(words, 0x0E);
        states[n].abef = _mm_sha256rnds2_epu32(states[n].abef, states[n].cdgh, words);
      }
    }
    for (int n = 0; n < N; ++n) {
      states[n].abef = _mm_add_epi32(states[n].abef, before[n].abef);
      states[n].cdgh = _mm_add_epi32(states[n].cdgh, before[n].cdgh);
    }
  }
}

// The last bytes of a message with its padding and its length in bits: one block or two.
struct Tail {
  alignas(16) std::uint8_t bytes[2 * BLOCK] = {};
  std::size_t blocks = 0;
};

Tail tail_of(std::span<const std::uint8_t> message) {
  Tail tail;
  const std::size_t rest = message.size() % BLOCK;
  // A message that is empty or a whole number of blocks leaves nothing to copy, and its tail is
  // padding alone.
  if (rest > 0) std::memcpy(tail.bytes, message.data() + message.size() - rest, rest);
  tail.bytes[rest] = 0x80;
  // The marker byte and the eight length bytes need nine bytes after the rest: 55 left over still
  // fit one block (64), 56 need a second (65).
  tail.blocks = rest + 9 <= BLOCK ? 1 : 2;
  const std::uint64_t bits = static_cast<std::uint64_t>(message.size()) * 8;
  for (int i = 0; i < 8; ++i) {
    // Fills the last eight bytes backwards, giving a big-endian length: for 3 bytes, 24 goes into
    // byte 63 of the block.
    tail.bytes[tail.blocks * BLOCK - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
  }
  return tail;
}

KESTRY_SHA_TARGET std::array<Sha256Digest, 2> pair_with_instructions(
    std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) {
  State states[2] = {initial_state(), initial_state()};
  const std::size_t blocks[2] = {first.size() / BLOCK, second.size() / BLOCK};
  // Messages of 200 and 70 bytes have 3 and 1 whole blocks: one is done together, two more for the
  // first alone, and a count of 0 leaves the second unchanged.
  const std::size_t together = std::min(blocks[0], blocks[1]);
  const std::uint8_t* data[2] = {first.data(), second.data()};
  compress<2>(states, data, together);
  // The longer message's own blocks, one message at a time.
  for (int n = 0; n < 2; ++n) {
    const std::uint8_t* rest = data[n] + together * BLOCK;
    compress<1>(&states[n], &rest, blocks[n] - together);
  }
  // Tails come last because each block continues from the state the previous one left.
  const Tail tails[2] = {tail_of(first), tail_of(second)};
  for (int n = 0; n < 2; ++n) {
    const std::uint8_t* rest = tails[n].bytes;
    compress<1>(&states[n], &rest, tails[n].blocks);
  }
  return {digest_of(states[0]), digest_of(states[1])};
}

bool has_sha_instructions() {
  static const bool has = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
    // Read before the leaf 7 query, which overwrites c.
    const bool ssse3 = (c & (1u << 9)) != 0;
    const bool sse41 = (c & (1u << 19)) != 0;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
    const bool sha = (b & (1u << 29)) != 0;
    // These are the three features KESTRY_SHA_TARGET names; the two lists must stay in step, or an
    // unsupported instruction could be executed.
    return ssse3 && sse41 && sha;
  }();
  return has;
}

}  // namespace
#endif

std::array<Sha256Digest, 2> sha256_pair(std::span<const std::uint8_t> first,
                                        std::span<const std::uint8_t> second) {
#if defined(__x86_64__)
  if (has_sha_instructions()) return pair_with_instructions(first, second);
#endif
  return {sha256(first), sha256(second)};
}

}  // namespace kestry
