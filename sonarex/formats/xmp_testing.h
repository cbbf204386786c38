#pragma once

// What libxmp, a module player that reads the packed Amiga formats, makes
// of some bytes: the format it takes them for and the song it loads (order
// list, patterns, samples), to compare a packed module with the ProTracker
// MOD it depacks to.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#ifdef SONAREX_HAVE_XMP
#include <xmp.h>
#endif

namespace sonarex::formats::testing {

struct XmpEvent {
  int note = 0, instrument = 0, effect = 0, param = 0, effect2 = 0, param2 = 0, volume = 0;
  bool operator==(const XmpEvent&) const = default;
};

struct XmpSample {
  int length = 0, loop_start = 0, loop_end = 0;
  bool loops = false;
  int volume = 0, finetune = 0;
  std::vector<uint8_t> data;
};

struct XmpSong {
  bool available = false;  // libxmp is built in
  bool loaded = false;
  std::string type;  // libxmp's name of the format
  std::vector<int> orders;
  std::vector<std::vector<std::array<XmpEvent, 4>>> patterns;  // [pattern][row][channel]
  std::vector<XmpSample> samples;
};

inline XmpSong LoadInXmp(std::span<const uint8_t> bytes) {
  XmpSong song;
#ifdef SONAREX_HAVE_XMP
  song.available = true;
  // libxmp takes the memory it loads from as not const.
  std::vector<uint8_t> copy(bytes.begin(), bytes.end());
  struct xmp_test_info info {};
  if (xmp_test_module_from_memory(copy.data(), static_cast<long>(copy.size()), &info) != 0) {
    return song;
  }
  song.type = info.type;
  xmp_context context = xmp_create_context();
  if (xmp_load_module_from_memory(context, copy.data(), static_cast<long>(copy.size())) == 0) {
    song.loaded = true;
    struct xmp_module_info mi {};
    xmp_get_module_info(context, &mi);
    const struct xmp_module& m = *mi.mod;
    for (int i = 0; i < m.len; ++i) song.orders.push_back(m.xxo[i]);
    for (int p = 0; p < m.pat; ++p) {
      const struct xmp_pattern& pattern = *m.xxp[p];
      std::vector<std::array<XmpEvent, 4>> rows(static_cast<size_t>(pattern.rows));
      for (int row = 0; row < pattern.rows; ++row) {
        for (int c = 0; c < std::min(m.chn, 4); ++c) {
          const struct xmp_event& e = m.xxt[pattern.index[c]]->event[row];
          rows[static_cast<size_t>(row)][static_cast<size_t>(c)] = {
              e.note, e.ins, e.fxt, e.fxp, e.f2t, e.f2p, e.vol};
        }
      }
      song.patterns.push_back(std::move(rows));
    }
    for (int i = 0; i < m.ins; ++i) {
      XmpSample s;
      const struct xmp_instrument& in = m.xxi[i];
      if (in.nsm > 0 && in.sub[0].sid < m.smp) {
        const struct xmp_sample& x = m.xxs[in.sub[0].sid];
        s.length = x.len;
        s.loops = (x.flg & XMP_SAMPLE_LOOP) != 0;
        s.loop_start = s.loops ? x.lps : 0;
        s.loop_end = s.loops ? x.lpe : 0;
        s.volume = in.sub[0].vol;
        s.finetune = in.sub[0].fin;
        if (x.data != nullptr) s.data.assign(x.data, x.data + x.len);
      }
      song.samples.push_back(std::move(s));
    }
    xmp_release_module(context);
  }
  xmp_free_context(context);
#else
  (void)bytes;
#endif
  return song;
}

// The rows a pattern plays: up to the first with a position jump or a
// pattern break in one of its channels (packers keep no more).
inline size_t PlayedRows(const std::vector<std::array<XmpEvent, 4>>& rows) {
  for (size_t row = 0; row < rows.size(); ++row) {
    for (const XmpEvent& e : rows[row]) {
      if (e.effect == 0x0B || e.effect == 0x0D) return row + 1;
    }
  }
  return rows.size();
}

// Both songs play the same: as long an order list, at each position the
// same played rows (whatever the pattern's number), and the same samples.
// `early`: libxmp reads the packed module's sample data that many bytes
// before where the format puts it (the rest of each sample is compared).
inline void ExpectSameSong(const XmpSong& packed, const XmpSong& depacked, int early = 0) {
  ASSERT_TRUE(packed.loaded && depacked.loaded);
  ASSERT_EQ(packed.orders.size(), depacked.orders.size());
  for (size_t i = 0; i < packed.orders.size(); ++i) {
    SCOPED_TRACE("position " + std::to_string(i));
    const auto p = static_cast<size_t>(packed.orders[i]), q = static_cast<size_t>(depacked.orders[i]);
    ASSERT_LT(p, packed.patterns.size());
    ASSERT_LT(q, depacked.patterns.size());
    const auto& a = packed.patterns[p];
    const auto& b = depacked.patterns[q];
    const size_t rows = PlayedRows(b);
    ASSERT_EQ(PlayedRows(a), rows);
    for (size_t row = 0; row < rows; ++row) {
      for (size_t c = 0; c < 4; ++c) {
        const XmpEvent &x = a[row][c], &y = b[row][c];
        EXPECT_TRUE(x == y) << "row " << row << " channel " << c << ": " << x.note << " "
                            << x.instrument << " " << x.effect << ":" << x.param << " against "
                            << y.note << " " << y.instrument << " " << y.effect << ":" << y.param;
      }
    }
  }
  ASSERT_EQ(packed.samples.size(), depacked.samples.size());
  for (size_t s = 0; s < packed.samples.size(); ++s) {
    SCOPED_TRACE("sample " + std::to_string(s + 1));
    const XmpSample &x = packed.samples[s], &y = depacked.samples[s];
    EXPECT_EQ(x.length, y.length);
    EXPECT_EQ(x.loops, y.loops);
    EXPECT_EQ(x.loop_start, y.loop_start);
    EXPECT_EQ(x.loop_end, y.loop_end);
    EXPECT_EQ(x.volume, y.volume);
    EXPECT_EQ(x.finetune, y.finetune);
    const auto n = static_cast<size_t>(early);
    EXPECT_TRUE(x.data.size() == y.data.size() &&
                (x.data.size() <= n ||
                 std::equal(x.data.begin() + static_cast<long>(n), x.data.end(), y.data.begin())));
  }
}

}  // namespace sonarex::formats::testing
