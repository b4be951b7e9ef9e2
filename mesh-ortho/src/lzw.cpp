#include "lzw.h"

#include <array>
#include <cstring>
#include <memory>

namespace mesh_ortho {
namespace {

constexpr std::uint32_t CLEAR = 256;
constexpr std::uint32_t END_OF_INFORMATION = 257;
constexpr std::uint32_t FIRST_FREE = 258;
constexpr int MIN_BITS = 9;
constexpr std::uint32_t MAX_CODE = 4095;  // 12 bits
constexpr std::uint32_t SLOTS = 1 << 13;  // at most 4094 entries: under half full

class BitWriter {
 public:
  explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {}
  void put(std::uint32_t code, int bits) {
    buffer_ = (buffer_ << bits) | code;
    count_ += bits;
    while (count_ >= 8) {
      count_ -= 8;
      out_.push_back(static_cast<std::uint8_t>(buffer_ >> count_));
    }
  }
  void flush() {
    if (count_ > 0) out_.push_back(static_cast<std::uint8_t>(buffer_ << (8 - count_)));
    count_ = 0;
  }

 private:
  std::vector<std::uint8_t>& out_;
  std::uint64_t buffer_ = 0;
  int count_ = 0;
};

// The string table as an open-addressed hash from (prefix code, next byte) to a code.
class Table {
 public:
  Table() : keys_(new std::uint32_t[SLOTS]), codes_(new std::uint16_t[SLOTS]) { clear(); }
  void clear() { std::memset(keys_.get(), 0, SLOTS * sizeof(std::uint32_t)); }
  // The code for (prefix, byte), or -1; `slot` is where it would go.
  int find(std::uint32_t prefix, std::uint8_t byte, std::uint32_t& slot) const {
    const std::uint32_t key = ((prefix << 8) | byte) + 1;
    std::uint32_t s = (key * 2654435761u) >> (32 - 13);
    while (keys_[s] != 0) {
      if (keys_[s] == key) return codes_[s];
      s = (s + 1) & (SLOTS - 1);
    }
    slot = s;
    return -1;
  }
  void insert(std::uint32_t slot, std::uint32_t prefix, std::uint8_t byte, std::uint32_t code) {
    keys_[slot] = ((prefix << 8) | byte) + 1;
    codes_[slot] = static_cast<std::uint16_t>(code);
  }

 private:
  std::unique_ptr<std::uint32_t[]> keys_;
  std::unique_ptr<std::uint16_t[]> codes_;
};

}  // namespace

std::vector<std::uint8_t> lzw_compress(std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> out;
  out.reserve(data.size() / 2 + 16);
  BitWriter bits(out);
  int width = MIN_BITS;
  std::uint32_t next = FIRST_FREE;
  bits.put(CLEAR, width);
  if (!data.empty()) {
    Table table;
    std::uint32_t prefix = data[0];
    // After a code is added the width grows when the next free code no longer fits, and the
    // table is cleared one code before it is full, as libtiff does; a decoder, one entry
    // behind, switches at the same place in the stream.
    const auto grow = [&] {
      ++next;
      if (next == MAX_CODE - 1) {
        bits.put(CLEAR, width);
        table.clear();
        next = FIRST_FREE;
        width = MIN_BITS;
      } else if (next > (1u << width) - 1) {
        ++width;
      }
    };
    for (std::size_t i = 1; i < data.size(); ++i) {
      const std::uint8_t byte = data[i];
      std::uint32_t slot = 0;
      const int code = table.find(prefix, byte, slot);
      if (code >= 0) {
        prefix = static_cast<std::uint32_t>(code);
        continue;
      }
      bits.put(prefix, width);
      table.insert(slot, prefix, byte, next);
      grow();
      prefix = byte;
    }
    bits.put(prefix, width);
    grow();  // the decoder adds an entry for this code too, so End of Information follows it
  }
  bits.put(END_OF_INFORMATION, width);
  bits.flush();
  return out;
}

}  // namespace mesh_ortho
