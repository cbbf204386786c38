#pragma once

// The tracks of The Player's packed modules, 4.0A to 6.1A (the codings are
// described in the_player.cc and the_player4.cc): the reader of one
// track's entries, and of the four tracks of a pattern.

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "formats/module_view.h"
#include "formats/protracker.h"

namespace sonarex::formats::the_player {

namespace pt = protracker;

// The versions, as the formats' IDs' variants: each codes its entries its
// own way (4.0A, 4.0B and 4.1A alike).
enum Version { k40 = 40, k41 = 41, k50 = 50, k60 = 60, k61 = 61 };

// Reads one track's entries from the track data `data` (the module's bytes
// from the first track on; `whole`: up to the sample data, else cut by the
// end of the file).
class TrackReader {
 public:
  TrackReader(int version, std::span<const uint8_t> data, bool whole, size_t at, int samples)
      : version_(version), data_(data), whole_(whole), at_(at), samples_(samples) {}

  // The next row's cell; false with the reason for bytes no track holds.
  // Past the end of a cut file every row is empty.
  bool Next(pt::Cell* cell, std::string* reason) {
    if (empty_ > 0) {
      --empty_;
      *cell = {};
      return true;
    }
    if (repeat_ > 0) {
      --repeat_;
      *cell = last_;
      return true;
    }
    for (;;) {
      if (jumped_ && left_ == 0) {
        jumped_ = false;
        at_ = back_;
      }
      pt::Cell c;
      Jump jump;
      const Read read = version_ == k61   ? Entry61(&c, &jump, reason)
                        : version_ <= k41 ? Entry40(&c, &jump, reason)
                                          : Entry50(&c, &jump, reason);
      if (read == Read::kCut) return Empty(cell);
      if (read == Read::kFault) return false;
      if (jump.entries > 0) {
        if (jumped_) {
          *reason = "a jump inside a jump";
          return false;
        }
        // The entries lie before the jump, inside the track data.
        if (jump.back > at_ || at_ - jump.back >= jump.at) {
          *reason = Say("a jump %zu bytes back", jump.back);
          return false;
        }
        jumped_ = true;
        left_ = jump.entries;
        back_ = at_;
        at_ -= jump.back;
        continue;
      }
      if (c.effect == 8) c.effect = 0;  // arpeggio
      if (c.note > 36) {
        *reason = Say("note %d (1-36)", c.note);
        return false;
      }
      if (c.sample > samples_) {
        *reason = Say("sample %d of %d", c.sample, samples_);
        return false;
      }
      if (jumped_) --left_;
      last_ = c;
      *cell = c;
      return true;
    }
  }

 private:
  enum class Read { kEntry, kCut, kFault };
  // A jump: the entries to play, that many bytes before the byte after the
  // jump, whose first byte is at `at`.
  struct Jump {
    int entries = 0;
    size_t back = 0;
    size_t at = 0;
  };

  // The cell of a 3-byte entry.
  static pt::Cell Cell3(uint8_t b0, uint8_t b1, uint8_t b2) {
    return {static_cast<uint8_t>((b0 >> 1) & 0x3F), static_cast<uint8_t>((b0 & 1) << 4 | b1 >> 4),
            static_cast<uint8_t>(b1 & 0x0F), b2};
  }

  // 4.x: 4 bytes, the 3 of 5.0A's entry and the byte of more rows; 0x80, a
  // count and the entries' offset in the track data for a jump.
  Read Entry40(pt::Cell* c, Jump* jump, std::string* reason) {
    const size_t at = at_;
    uint8_t b[4];
    for (uint8_t& x : b) {
      if (!Byte(&x, reason)) return Stop();
    }
    if (b[0] == 0x80) {
      const size_t to = size_t{b[2]} << 8 | b[3];
      if (b[1] == 0 || to >= at) {
        *reason = Say("a jump to %zu of %d entries", to, b[1]);
        return Read::kFault;
      }
      *jump = {b[1], at_ - to, at};
      return Read::kEntry;
    }
    *c = Cell3(b[0], b[1], b[2]);
    if (b[3] < 0x80) {
      empty_ = b[3];
    } else {
      repeat_ = 0x100 - b[3];
    }
    return Read::kEntry;
  }

  Read Entry50(pt::Cell* c, Jump* jump, std::string* reason) {
    const size_t at = at_;
    uint8_t b0 = 0, b1 = 0, b2 = 0, v = 0;
    if (!Byte(&b0, reason)) return Stop();
    if (b0 == 0x80) {
      if (!Byte(&b1, reason) || !Byte(&b2, reason) || !Byte(&v, reason)) return Stop();
      *jump = {b1 + 1, size_t{b2} << 8 | v, at};
      return Read::kEntry;
    }
    const bool more = (b0 & 0x80) != 0;
    if (more) b0 = static_cast<uint8_t>(~b0);
    if (!Byte(&b1, reason) || !Byte(&b2, reason)) return Stop();
    *c = Cell3(b0, b1, b2);
    if (more) {
      if (!Byte(&v, reason)) return Stop();
      if (v < 0x80) {
        empty_ = v;
      } else {
        repeat_ = 0x100 - v;
      }
    }
    return Read::kEntry;
  }

  Read Entry61(pt::Cell* c, Jump* jump, std::string* reason) {
    const size_t at = at_;
    uint8_t b0 = 0, b1 = 0, b2 = 0;
    if (!Byte(&b0, reason)) return Stop();
    if ((b0 & 0x7F) == 0x7F) {
      // empty
    } else if ((b0 & 0x78) == 0x78) {
      *reason = Say("track byte 0x%02x", b0);
      return Read::kFault;
    } else if ((b0 & 0x70) == 0x70) {
      if (!Byte(&b1, reason)) return Stop();
      c->note = static_cast<uint8_t>((b0 & 7) << 3 | b1 >> 5);
      c->sample = b1 & 0x1F;
    } else if ((b0 & 0x70) == 0x60) {
      if (!Byte(&b1, reason)) return Stop();
      c->effect = b0 & 0x0F;
      c->param = b1;
    } else {
      if (!Byte(&b1, reason) || !Byte(&b2, reason)) return Stop();
      *c = Cell3(b0, b1, b2);
    }
    if ((b0 & 0x80) == 0) return Read::kEntry;
    uint8_t more = 0;
    if (!Byte(&more, reason)) return Stop();
    const int n = more & 0x3F;
    if ((more & 0x40) != 0) {
      if (!c->empty()) {
        *reason = Say("track byte 0x%02x after a note", more);
        return Read::kFault;
      }
      uint8_t hi = 0, lo = 0;
      if ((more & 0x80) != 0 && !Byte(&hi, reason)) return Stop();
      if (!Byte(&lo, reason)) return Stop();
      *jump = {n + 1, size_t{hi} << 8 | lo, at};
    } else if ((more & 0x80) != 0) {
      repeat_ = n;
    } else {
      empty_ = n;
    }
    return Read::kEntry;
  }

  bool Byte(uint8_t* out, std::string* reason) {
    if (at_ >= data_.size()) {
      if (whole_) {
        *reason = "a track runs past the track data";
      } else {
        cut_ = true;
      }
      return false;
    }
    *out = data_[at_++];
    return true;
  }
  // A read past the data: the track is cut by the end of the file, or runs
  // past its data.
  Read Stop() const { return cut_ ? Read::kCut : Read::kFault; }
  bool Empty(pt::Cell* cell) {
    *cell = {};
    return true;
  }

  int version_;
  std::span<const uint8_t> data_;
  bool whole_;
  size_t at_;
  int samples_;
  bool cut_ = false;
  int empty_ = 0;
  int repeat_ = 0;
  pt::Cell last_;
  bool jumped_ = false;
  int left_ = 0;
  size_t back_ = 0;
};

// The four tracks of a pattern (offsets in the track data `data`; `whole`:
// all of it, else cut by the end of the file) into `pattern`: a row with a
// position jump (B) or a pattern break (D) ends it. False with the reason
// for a track that does not decode.
inline bool ReadPattern(int version, std::span<const uint8_t> data, bool whole,
                        const std::array<uint32_t, 4>& tracks, int samples, pt::Pattern* pattern,
                        std::string* reason) {
  std::array<TrackReader, 4> readers = {TrackReader(version, data, whole, tracks[0], samples),
                                        TrackReader(version, data, whole, tracks[1], samples),
                                        TrackReader(version, data, whole, tracks[2], samples),
                                        TrackReader(version, data, whole, tracks[3], samples)};
  for (int row = 0; row < pt::kRows; ++row) {
    bool ends = false;
    for (size_t c = 0; c < 4; ++c) {
      pt::Cell& cell = (*pattern)[static_cast<size_t>(row)][c];
      if (!readers[c].Next(&cell, reason)) {
        *reason = Say("track %zu row %d: ", c + 1, row) + *reason;
        return false;
      }
      ends = ends || cell.effect == 0x0B || cell.effect == 0x0D;
    }
    if (ends) break;
  }
  return true;
}

}  // namespace sonarex::formats::the_player
