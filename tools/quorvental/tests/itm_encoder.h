// A small ITM/DWT packet encoder and TPIU formatter for tests and benchmarks:
// the streams a real capture lacks (nested exceptions with timestamps, an
// overflow inside a nest, lost synchronisation, several TPIU sources).
#ifndef QUORVENTAL_TOOLS_QUORVENTAL_TESTS_ITM_ENCODER_H_
#define QUORVENTAL_TOOLS_QUORVENTAL_TESTS_ITM_ENCODER_H_

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace qv::cli::test {

class ItmEncoder {
 public:
  ItmEncoder& Sync() { return Raw({0, 0, 0, 0, 0, 0x80}); }
  ItmEncoder& Overflow() { return Raw({0x70}); }
  ItmEncoder& Software(uint32_t port, uint8_t size, uint32_t value) {
    return Source(static_cast<uint8_t>(port << 3), size, value);
  }
  ItmEncoder& Hardware(uint32_t id, uint8_t size, uint32_t value) {
    return Source(static_cast<uint8_t>(id << 3 | 4), size, value);
  }
  // event: 1 enter, 2 exit, 3 return
  ItmEncoder& Exception(uint32_t number, uint32_t event) {
    return Hardware(1, 2, number | event << 12);
  }
  ItmEncoder& PcSample(uint32_t pc) { return Hardware(2, 4, pc); }
  ItmEncoder& Sleep() { return Hardware(2, 1, 0); }
  // A local timestamp: the one-byte form for 1 to 6 with tc 0, else the long one.
  ItmEncoder& Timestamp(uint32_t delta, uint8_t tc = 0) {
    if (tc == 0 && delta >= 1 && delta <= 6) return Raw({static_cast<uint8_t>(delta << 4)});
    bytes_.push_back(static_cast<uint8_t>(0xC0 | tc << 4));
    return Continued(delta, 4);
  }
  ItmEncoder& Gts1(uint32_t low_bits) {
    bytes_.push_back(0x94);
    return Continued(low_bits, 4);
  }
  ItmEncoder& Gts2(uint64_t high_bits) {
    bytes_.push_back(0xB4);
    return Continued(high_bits, 6);
  }
  ItmEncoder& Page(uint8_t page) { return Raw({static_cast<uint8_t>(0x08 | (page & 7) << 4)}); }
  ItmEncoder& Raw(std::initializer_list<uint8_t> bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  ItmEncoder& Source(uint8_t header, uint8_t size, uint32_t value) {
    bytes_.push_back(static_cast<uint8_t>(header | (size == 4 ? 3 : size)));
    for (uint8_t i = 0; i < size; ++i) bytes_.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return *this;
  }
  // 7 bits a byte, lowest first, at most `most` bytes.
  ItmEncoder& Continued(uint64_t value, int most) {
    for (int i = 0; i < most; ++i) {
      uint8_t byte = value & 0x7F;
      value >>= 7;
      bool last = value == 0 || i + 1 == most;
      bytes_.push_back(static_cast<uint8_t>(byte | (last ? 0 : 0x80)));
      if (last) break;
    }
    return *this;
  }

  std::vector<uint8_t> bytes_;
};

// Puts pieces of sources' streams into TPIU frames, an ID byte wherever the
// source changes, and ID 0 filling a frame that is ended. Only an even byte
// can name a source: a change due at an odd byte takes the even byte before
// it, as a change that waits for the data byte after it (the auxiliary bit).
class TpiuFormatter {
 public:
  void Add(uint8_t id, std::span<const uint8_t> bytes) {
    for (uint8_t b : bytes) {
      if (id != current_) Switch(id);
      Data(b);
    }
  }
  void FullSync() {
    Pad();
    out_.insert(out_.end(), {0xFF, 0xFF, 0xFF, 0x7F});
  }
  // A half synchronisation at the start of a frame.
  void HalfSync() {
    Pad();
    Put(0xFF, false);
    Put(0x7F, false);
  }
  std::vector<uint8_t> Finish() {
    Pad();
    return out_;
  }

 private:
  void Switch(uint8_t id) {
    uint8_t named = static_cast<uint8_t>(id << 1 | 1);
    current_ = id;
    if (slot_ % 2 == 0) return Put(named, false);
    uint8_t* even = &out_[frame_start_ + slot_ - 1];
    uint8_t& aux = out_[frame_start_ + 15];
    uint8_t bit = static_cast<uint8_t>(1 << ((slot_ - 1) / 2));
    uint8_t moved = static_cast<uint8_t>(*even | ((aux & bit) ? 1 : 0));
    *even = named;
    aux |= bit;  // the change waits for the data byte after it
    Put(moved, false);
  }
  void Pad() {
    while (slot_ != 0) {
      if (current_ != 0) {
        Switch(0);
      } else {
        Data(0);
      }
    }
  }

  // A data byte of the current source; at an even byte its low bit goes in
  // the frame's last byte.
  void Data(uint8_t b) {
    if (slot_ % 2 == 0) {
      Put(static_cast<uint8_t>(b & 0xFE), b & 1);
    } else {
      Put(b, false);
    }
  }
  void Put(uint8_t b, bool aux_bit) {
    if (slot_ == 0) {
      frame_start_ = out_.size();
      out_.resize(out_.size() + 16, 0);
    }
    out_[frame_start_ + slot_] = b;
    if (aux_bit) out_[frame_start_ + 15] |= static_cast<uint8_t>(1 << (slot_ / 2));
    if (++slot_ == 15) slot_ = 0;
  }

  std::vector<uint8_t> out_;
  size_t frame_start_ = 0;
  uint8_t slot_ = 0;  // the next byte of the frame, 0 to 14
  uint8_t current_ = 0xFF;
};

}  // namespace qv::cli::test

#endif  // QUORVENTAL_TOOLS_QUORVENTAL_TESTS_ITM_ENCODER_H_
