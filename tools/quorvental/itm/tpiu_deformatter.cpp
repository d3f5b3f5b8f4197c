#include "itm/tpiu_deformatter.h"

namespace qv::cli {
namespace {

constexpr uint32_t kFullSync = 0xFFFFFF7Fu;  // the last four bytes, first byte highest
constexpr uint8_t kAuxByte = kTpiuFrameBytes - 1;

// Whether a frame can be taken apart without looking for a synchronisation in
// it: one always puts 0xFF where a frame has an ID byte, and a half
// synchronisation does too.
bool PlainFrame(const uint8_t* frame) {
  for (size_t i = 0; i < kAuxByte; i += 2) {
    if (frame[i] == 0xFF) return false;
  }
  return true;
}

}  // namespace

uint8_t* TpiuDeformatter::TakeOneSourceFrame(const uint8_t* frame, uint8_t* out) {
  ++counts_.frames;
  uint8_t aux = frame[kAuxByte];
  size_t from = 1;
  if (frame[0] & 1) {
    current_ = frame[0] >> 1;
  } else {
    from = 0;
  }
  counts_.bytes_by_id[current_] += kAuxByte - from;
  if (current_ != wanted_) return out;
  if (from == 0) *out++ = static_cast<uint8_t>(frame[0] | (aux & 1));
  for (size_t i = 1; i < kAuxByte; i += 2) {
    out[0] = frame[i];
    out[1] = static_cast<uint8_t>(frame[i + 1] | ((aux >> ((i + 1) / 2)) & 1));
    out += 2;
  }
  return out;
}

uint8_t* TpiuDeformatter::TakeFrame(const uint8_t* frame, uint8_t* out) {
  // Most frames name one source at most, in their first byte, at once.
  uint8_t later_ids = 0;
  for (size_t i = 2; i < kAuxByte; i += 2) later_ids |= frame[i];
  bool delayed_first = (frame[0] & 1) && (frame[kAuxByte] & 1);
  bool half_sync_first = frame[0] == 0xFF;
  if (!(later_ids & 1) && !delayed_first && !half_sync_first) {
    return TakeOneSourceFrame(frame, out);
  }
  ++counts_.frames;
  uint8_t aux = frame[kAuxByte];
  // The current source's bytes are counted in a register until it changes.
  uint64_t run = 0;
  auto emit = [&](uint8_t byte) {
    ++run;
    *out = byte;
    out += current_ == wanted_;
  };
  auto change = [&](uint8_t id) {
    counts_.bytes_by_id[current_] += run;
    run = 0;
    current_ = id;
  };
  for (size_t slot = 0; slot < 8; ++slot) {
    size_t i = slot * 2;
    uint8_t first = frame[i];
    bool has_second = i + 1 < kAuxByte;
    if (first == 0xFF && has_second && frame[i + 1] == 0x7F) {
      ++counts_.half_syncs;
      continue;
    }
    bool aux_bit = (aux >> slot) & 1;
    if (first & 1) {
      uint8_t id = first >> 1;
      // With its auxiliary bit set, the change takes effect after the data
      // byte that follows it.
      if (aux_bit && has_second) {
        emit(frame[i + 1]);
        change(id);
        continue;
      }
      change(id);
    } else {
      emit(static_cast<uint8_t>(first | aux_bit));
    }
    if (has_second) emit(frame[i + 1]);
  }
  counts_.bytes_by_id[current_] += run;
  return out;
}

void TpiuDeformatter::Feed(std::span<const uint8_t> input, std::vector<uint8_t>* out) {
  const uint8_t* p = input.data();
  size_t n = input.size(), i = 0;
  // A frame gives at most its 15 bytes; the partial one at most 16 more.
  size_t had = out->size();
  out->resize(had + n + kTpiuFrameBytes);
  uint8_t* to = out->data() + had;
  while (i < n) {
    // A frame after FF FF FF may start with the 7F that completes a
    // synchronisation: it goes byte by byte.
    bool sync_may_end = (last_four_ & 0xFFFFFF) == 0xFFFFFF;
    if (partial_size_ == 0 && n - i >= kTpiuFrameBytes && !sync_may_end && PlainFrame(p + i)) {
      to = TakeFrame(p + i, to);
      i += kTpiuFrameBytes;
      last_four_ =
          uint32_t{p[i - 4]} << 24 | uint32_t{p[i - 3]} << 16 | uint32_t{p[i - 2]} << 8 | p[i - 1];
      continue;
    }
    uint8_t byte = p[i++];
    last_four_ = last_four_ << 8 | byte;
    if (last_four_ == kFullSync) {
      // What the partial frame holds is the synchronisation's first bytes.
      ++counts_.full_syncs;
      partial_size_ = 0;
      last_four_ = 0;
      continue;
    }
    partial_[partial_size_++] = byte;
    if (partial_size_ == kTpiuFrameBytes) {
      to = TakeFrame(partial_.data(), to);
      partial_size_ = 0;
    }
  }
  out->resize(static_cast<size_t>(to - out->data()));
}

}  // namespace qv::cli
