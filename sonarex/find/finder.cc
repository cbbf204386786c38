#include "find/finder.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>

#include "files/cores.h"
#include "files/page_buffer.h"
#include "files/read_ahead.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define SONAREX_X86 1
#endif

namespace sonarex::find {

namespace {

// The filter looks at the first two or three bytes of every place (the
// fingerprint; kPrint at most); a place passes when, for one bucket, each of
// those bytes is one of that bucket's IDs' bytes at the same place in the ID
// (the portable and AVX-512 filters), or has its low nibble and its high
// nibble among theirs (the SSSE3 and AVX2 filters, which pass more places).
// A byte past the end of a shorter ID accepts any value. Two bytes make a
// faster filter; a finder takes them when they pass few places of random
// bytes for its IDs. The buckets are laid out by the nibbles.
constexpr int kPrint = 3;
constexpr double kMaxTwoByteRate = 1.0 / 2048;
constexpr int kBucketCount = 8;  // one bit of a byte lane

// An ID as a little-endian word of its first eight bytes, for the full
// compare; the bytes past eight are compared from the ID itself.
struct Word {
  uint64_t value = 0;
  uint64_t mask = 0;
  size_t length = 0;
  const char* bytes = nullptr;
};

// Nibble sets of a group of IDs at the fingerprint places: bit v of lo[k] is
// set when some ID of the group has a byte with low nibble v at place k.
struct NibbleSets {
  std::array<uint16_t, kPrint> lo{};
  std::array<uint16_t, kPrint> hi{};

  static NibbleSets Of(std::string_view id, int print) {
    NibbleSets s;
    for (int k = 0; k < kPrint; ++k) {
      if (k < print && static_cast<size_t>(k) < id.size()) {
        const auto b = static_cast<uint8_t>(id[static_cast<size_t>(k)]);
        s.lo[k] = static_cast<uint16_t>(1u << (b & 15));
        s.hi[k] = static_cast<uint16_t>(1u << (b >> 4));
      } else {
        s.lo[k] = s.hi[k] = 0xFFFF;
      }
    }
    return s;
  }
  NibbleSets Union(const NibbleSets& o) const {
    NibbleSets s;
    for (int k = 0; k < kPrint; ++k) {
      s.lo[k] = static_cast<uint16_t>(lo[k] | o.lo[k]);
      s.hi[k] = static_cast<uint16_t>(hi[k] | o.hi[k]);
    }
    return s;
  }
  // The share of places of random bytes that pass, in units of 2^-24 (the
  // 256 values of each of the three bytes): exact, so layouts compare and
  // add these without rounding.
  int64_t Passing() const {
    int64_t r = 1;
    for (int k = 0; k < kPrint; ++k) r *= Count(lo[k]) * Count(hi[k]);
    return r;
  }
  double Rate() const { return static_cast<double>(Passing()) / kAllPlaces; }
  static constexpr int64_t kAllPlaces = int64_t{1} << (8 * kPrint);
  // Bits set, by table: std::popcount is a library call on machines built
  // for without the instruction, and layouts count millions.
  static int Count(uint16_t v) { return kBitsOf[v & 0xFF] + kBitsOf[v >> 8]; }
  static constexpr std::array<uint8_t, 256> kBitsOf = [] {
    std::array<uint8_t, 256> bits{};
    for (int v = 1; v < 256; ++v) bits[v] = static_cast<uint8_t>(bits[v >> 1] + (v & 1));
    return bits;
  }();
};

// How rarely a byte value turns up in the files searched, roughly: zero
// bytes, spaces, 0xFF, digits and lower-case letters fill most data and
// text; capitals, punctuation and other bytes are rarer.
int Rarity(uint8_t b) {
  if (b == 0 || b == ' ' || b == 0xFF) return 0;
  if ((b >= '0' && b <= '9') || (b >= 'a' && b <= 'z')) return 1;
  return 2;
}

// Where in the ID its fingerprint is taken: the `print` bytes from the
// offset whose bytes are rarest (the first such), so that the common IDs
// made of digits and a few capitals ("12CH", "8CHN") are looked for by
// their capitals.
size_t AnchorOf(std::string_view id, int print) {
  const auto width = static_cast<size_t>(print);
  if (id.size() <= width) return 0;
  size_t best = 0;
  int best_score = -1;
  for (size_t a = 0; a + width <= id.size(); ++a) {
    int score = 0;
    for (size_t k = 0; k < width; ++k) score += Rarity(static_cast<uint8_t>(id[a + k]));
    if (score > best_score) {
      best_score = score;
      best = a;
    }
  }
  return best;
}

}  // namespace

// The IDs grouped into buckets, and each ID as a word for the full compare.
struct Finder::Layout {
  std::vector<Word> words;
  std::vector<uint8_t> bucket;  // per ID
  std::vector<uint8_t> anchor;  // per ID: the offset in it of its fingerprint
  int print = kPrint;           // fingerprint bytes
  double rate = 0;              // share of places of random bytes that pass
};

namespace {

// Buckets by greedy merging: start with one group per ID and join the two
// groups whose union adds the least to the pass rate on random bytes, until
// the groups fit the bucket bits. The two-byte IDs, which pass a random place
// in 65536 on their own, so stay apart from each other. Each ID is looked at
// through the fingerprint at its anchor.
Finder::Layout MakeLayout(const std::vector<std::string>& ids, int print, bool refine) {
  Finder::Layout layout;
  layout.print = print;
  layout.words.resize(ids.size());
  layout.bucket.resize(ids.size());
  layout.anchor.resize(ids.size());
  std::vector<std::string_view> prints(ids.size());
  for (size_t i = 0; i < ids.size(); ++i) {
    const size_t a = AnchorOf(ids[i], print);
    layout.anchor[i] = static_cast<uint8_t>(a);
    prints[i] = std::string_view(ids[i]).substr(a);
  }
  struct Group {
    NibbleSets sets;
    std::vector<size_t> members;
  };
  std::vector<Group> groups;
  for (size_t i = 0; i < ids.size(); ++i) {
    const std::string_view id = ids[i];
    Word& w = layout.words[i];
    w.length = id.size();
    for (size_t k = 0; k < std::min<size_t>(8, id.size()); ++k) {
      w.value |= static_cast<uint64_t>(static_cast<uint8_t>(id[k])) << (8 * k);
      w.mask |= uint64_t{0xFF} << (8 * k);
    }
    groups.push_back({NibbleSets::Of(prints[i], print), {i}});
  }
  // What joining groups a and b adds to the pass rate, for a < b; only the
  // costs of a merged group change after a merge, so each step recomputes
  // one row and one column rather than every pair. Each row keeps its
  // cheapest pair (the first of equal ones), so a step looks at one cost per
  // row, and picks the pair a scan of all pairs in order would.
  const size_t n = groups.size();
  std::vector<int64_t> rates(n);
  for (size_t a = 0; a < n; ++a) rates[a] = groups[a].sets.Passing();
  const auto cost = [&](size_t a, size_t b) {
    return groups[a].sets.Union(groups[b].sets).Passing() - rates[a] - rates[b];
  };
  // costs[a * n + b] for a < b.
  std::vector<int64_t> cost_of(n * n);
  const auto costs = [&](size_t a, size_t b) -> int64_t& { return cost_of[a * n + b]; };
  for (size_t a = 0; a < n; ++a) {
    for (size_t b = a + 1; b < n; ++b) costs(a, b) = cost(a, b);
  }
  constexpr int64_t kNone = 2 * NibbleSets::kAllPlaces;  // above every cost
  std::vector<uint8_t> alive(n, 1);  // not vector<bool>: a layout looks at it millions of times
  std::vector<size_t> row_best(n, n);
  std::vector<int64_t> row_cost(n, kNone);
  const auto refresh = [&](size_t a) {
    row_best[a] = n;
    row_cost[a] = kNone;
    for (size_t b = a + 1; b < n; ++b) {
      if (alive[b] && costs(a, b) < row_cost[a]) {
        row_cost[a] = costs(a, b);
        row_best[a] = b;
      }
    }
  };
  for (size_t a = 0; a < n; ++a) refresh(a);
  for (size_t count = n; count > static_cast<size_t>(kBucketCount); --count) {
    size_t a = n;
    for (size_t x = 0; x < n; ++x) {
      if (alive[x] && row_best[x] < n && (a == n || row_cost[x] < row_cost[a])) a = x;
    }
    const size_t b = row_best[a];
    groups[a].sets = groups[a].sets.Union(groups[b].sets);
    groups[a].members.insert(groups[a].members.end(), groups[b].members.begin(),
                             groups[b].members.end());
    alive[b] = 0;
    rates[a] = groups[a].sets.Passing();
    for (size_t x = 0; x < a; ++x) {
      if (alive[x]) costs(x, a) = cost(x, a);
    }
    for (size_t y = a + 1; y < n; ++y) {
      if (alive[y]) costs(a, y) = cost(a, y);
    }
    refresh(a);
    for (size_t x = 0; x < b; ++x) {
      if (!alive[x] || x == a) continue;
      if (row_best[x] == a || row_best[x] == b) {
        refresh(x);
      } else if (x < a &&
                 (costs(x, a) < row_cost[x] || (costs(x, a) == row_cost[x] && a < row_best[x]))) {
        row_cost[x] = costs(x, a);
        row_best[x] = a;
      }
    }
  }
  std::vector<Group> kept;
  for (size_t g = 0; g < n; ++g) {
    if (alive[g]) kept.push_back(std::move(groups[g]));
  }
  groups = std::move(kept);
  // The greedy merges leave some IDs where another bucket, or another
  // anchor in the ID, would pass fewer places: with `refine`, move one ID at
  // a time while a move lowers the total, two rounds at most.
  // The nibble sets of each ID at each of its anchors.
  std::vector<std::vector<NibbleSets>> at_anchor(ids.size());
  for (size_t i = 0; i < ids.size(); ++i) {
    const std::string_view whole = ids[i];
    const size_t anchors =
        whole.size() > static_cast<size_t>(print) ? whole.size() - static_cast<size_t>(print) + 1 : 1;
    for (size_t a = 0; a < anchors; ++a) at_anchor[i].push_back(NibbleSets::Of(whole.substr(a), print));
  }
  const auto sets_of = [&](const std::vector<size_t>& members) {
    NibbleSets s = at_anchor[members.front()][layout.anchor[members.front()]];
    for (size_t m : members) s = s.Union(at_anchor[m][layout.anchor[m]]);
    return s;
  };
  for (int round = 0; refine && round < 2; ++round) {
    bool moved = false;
    for (size_t from = 0; from < groups.size(); ++from) {
      for (size_t k = 0; k < groups[from].members.size() && groups[from].members.size() > 1;) {
        std::vector<size_t> rest = groups[from].members;
        const size_t id = rest[k];
        rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(k));
        const NibbleSets rest_sets = sets_of(rest);
        const int64_t now = groups[from].sets.Passing();
        const int64_t rest_rate = rest_sets.Passing();
        size_t best = from, best_anchor = layout.anchor[id];
        int64_t best_gain = 0;
        for (size_t a = 0; a < at_anchor[id].size(); ++a) {
          const NibbleSets& one = at_anchor[id][a];
          for (size_t to = 0; to < groups.size(); ++to) {
            // What the move saves in `from` less what it adds in `to`.
            const int64_t gain =
                to == from ? now - rest_sets.Union(one).Passing()
                           : now - rest_rate - (groups[to].sets.Union(one).Passing() -
                                                groups[to].sets.Passing());
            if (gain > best_gain) {
              best_gain = gain;
              best = to;
              best_anchor = a;
            }
          }
        }
        if (best_gain == 0) {
          ++k;
          continue;
        }
        layout.anchor[id] = static_cast<uint8_t>(best_anchor);
        prints[id] = std::string_view(ids[id]).substr(best_anchor);
        const NibbleSets& chosen = at_anchor[id][best_anchor];
        if (best == from) {
          groups[from].sets = rest_sets.Union(chosen);
          ++k;
        } else {
          groups[from].members = std::move(rest);
          groups[from].sets = rest_sets;
          groups[best].members.push_back(id);
          groups[best].sets = groups[best].sets.Union(chosen);
        }
        moved = true;
      }
    }
    if (!moved) break;
  }
  // IDs of one fingerprint in a bucket never leave it one at a time, as the
  // others keep its bytes there: with `refine`, each such set is also tried
  // moved as one, each ID to the bucket and anchor that cost least, and
  // moved where that lowers the total.
  const auto width = static_cast<size_t>(print);
  // Each ID's fingerprint bytes as a number, and its length above them.
  const auto key_of = [&](size_t i) {
    const std::string_view f = prints[i].substr(0, width);
    uint32_t key = static_cast<uint32_t>(f.size()) << 24;
    for (size_t b = 0; b < f.size(); ++b) {
      key |= static_cast<uint32_t>(static_cast<uint8_t>(f[b])) << (8 * b);
    }
    return key;
  };
  std::vector<uint32_t> keys(ids.size());
  for (size_t i = 0; refine && i < ids.size(); ++i) keys[i] = key_of(i);
  for (size_t from = 0; refine && from < groups.size(); ++from) {
    for (size_t k = 0; k < groups[from].members.size(); ++k) {
      const std::vector<size_t>& members = groups[from].members;
      const uint32_t fingerprint = keys[members[k]];
      const auto match = [&](size_t m) { return keys[m] == fingerprint; };
      // Each fingerprint once, at its first member; with another member.
      const auto at = members.begin() + static_cast<std::ptrdiff_t>(k);
      if (std::any_of(members.begin(), at, match) || std::none_of(at + 1, members.end(), match)) {
        continue;
      }
      std::vector<size_t> same, rest;
      for (size_t m : members) (match(m) ? same : rest).push_back(m);
      if (rest.empty()) continue;
      std::vector<NibbleSets> trial(groups.size());
      for (size_t g = 0; g < groups.size(); ++g) trial[g] = groups[g].sets;
      trial[from] = sets_of(rest);
      std::vector<std::pair<size_t, size_t>> placed;  // each one's bucket and anchor
      for (size_t m : same) {
        std::pair<size_t, size_t> best{from, layout.anchor[m]};
        int64_t best_cost = -1;
        for (size_t a = 0; a < at_anchor[m].size(); ++a) {
          for (size_t to = 0; to < trial.size(); ++to) {
            const int64_t cost = trial[to].Union(at_anchor[m][a]).Passing() - trial[to].Passing();
            if (best_cost < 0 || cost < best_cost) {
              best_cost = cost;
              best = {to, a};
            }
          }
        }
        trial[best.first] = trial[best.first].Union(at_anchor[m][best.second]);
        placed.push_back(best);
      }
      int64_t before = 0, after = 0;
      for (size_t g = 0; g < groups.size(); ++g) {
        before += groups[g].sets.Passing();
        after += trial[g].Passing();
      }
      if (after >= before) continue;
      groups[from].members = std::move(rest);
      for (size_t j = 0; j < same.size(); ++j) {
        layout.anchor[same[j]] = static_cast<uint8_t>(placed[j].second);
        prints[same[j]] = std::string_view(ids[same[j]]).substr(placed[j].second);
        keys[same[j]] = key_of(same[j]);
        groups[placed[j].first].members.push_back(same[j]);
      }
      for (size_t g = 0; g < groups.size(); ++g) groups[g].sets = trial[g];
      k = static_cast<size_t>(-1);  // the bucket changed: from its first member again
    }
  }
  for (size_t g = 0; g < groups.size(); ++g) {
    for (size_t i : groups[g].members) layout.bucket[i] = static_cast<uint8_t>(g);
    layout.rate += groups[g].sets.Rate();
  }
  return layout;
}

}  // namespace

// The filter and the full compare for the IDs of one mask.
class Finder::Compiled {
 public:
  Compiled(const Finder::Layout& layout, const std::vector<std::string>& ids,
           const std::vector<Probe>& all_probes, IdMask mask)
      : print(layout.print) {
    for (size_t j = 0; j < all_probes.size(); ++j) {
      const size_t i = ids.size() + j;
      if ((mask >> i & 1u) == 0) continue;
      // Probes of the same ranges (formats of one header that their checks
      // tell apart) are tested once.
      const auto same = std::find_if(probes.begin(), probes.end(), [&](const ProbeOf& p) {
        return std::equal(p.ranges.begin(), p.ranges.end(), all_probes[j].ranges.begin(),
                          all_probes[j].ranges.end(), [](const ByteRange& a, const ByteRange& b) {
                            return a.at == b.at && a.low == b.low && a.high == b.high &&
                                   a.mask == b.mask;
                          });
      });
      if (same != probes.end()) {
        same->ids.push_back(static_cast<int>(i));
        continue;
      }
      ProbeOf probe;
      probe.ids = {static_cast<int>(i)};
      probe.ranges = all_probes[j].ranges;
      for (const ByteRange& r : probe.ranges) probe.span = std::max<size_t>(probe.span, r.at + 1u);
      probe.FindRun();
      probes.push_back(std::move(probe));
    }
    for (size_t i = 0; i < ids.size(); ++i) {
      if ((mask >> i & 1u) == 0) continue;
      empty = false;
      const uint8_t b = layout.bucket[i];
      const auto bit = static_cast<uint8_t>(1u << b);
      members.push_back({layout.words[i], static_cast<uint8_t>(i), layout.anchor[i], b,
                         static_cast<uint8_t>(ids[i][layout.anchor[i]])});
      max_anchor = std::max<size_t>(max_anchor, layout.anchor[i]);
      const std::string_view print_bytes = std::string_view(ids[i]).substr(layout.anchor[i]);
      const NibbleSets s = NibbleSets::Of(print_bytes, layout.print);
      uint32_t key = 0;
      for (size_t k = 0; k < std::min<size_t>(print_bytes.size(), layout.print); ++k) {
        key |= static_cast<uint32_t>(static_cast<uint8_t>(print_bytes[k])) << (8 * k);
      }
      if (print_bytes.size() >= static_cast<size_t>(layout.print)) {
        Add(full, Hash(key));
      } else {
        shorter = true;
        Add(print_bytes.size() == 1 ? one : two, key);
      }
      for (int k = 0; k < kPrint; ++k) {
        for (int v = 0; v < 16; ++v) {
          if (s.lo[k] >> v & 1u) lo[k][v] |= bit;
          if (s.hi[k] >> v & 1u) hi[k][v] |= bit;
        }
        // The exact bytes too: the nibble tables pass every byte made of one
        // of the low nibbles and one of the high ones.
        const auto at = static_cast<size_t>(k);
        if (k < print && at < print_bytes.size()) {
          by_byte[k][static_cast<uint8_t>(print_bytes[at])] |= bit;
        } else {
          for (uint8_t& any : by_byte[k]) any |= bit;
        }
      }
    }
    // No bucket holds a byte from 0x80 up at the first two places.
    direct = std::all_of(by_byte[0] + 0x80, by_byte[0] + 256, [](uint8_t b) { return b == 0; }) &&
             std::all_of(by_byte[1] + 0x80, by_byte[1] + 256, [](uint8_t b) { return b == 0; });
    // Bytes from 0x7F up share the last entry of the 128-entry tables.
    for (int k = 0; k < kPrint; ++k) {
      std::copy_n(by_byte[k], 127, low_bytes[k]);
      for (int v = 127; v < 256; ++v) low_bytes[k][127] |= by_byte[k][v];
    }
    // The members by bucket and first fingerprint byte, so that a place's
    // full compare looks only at the IDs whose fingerprint starts with the
    // byte there.
    std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) {
      return a.bucket != b.bucket ? a.bucket < b.bucket : a.first < b.first;
    });
    size_t at = 0;
    for (size_t b = 0; b < kBucketCount; ++b) {
      for (size_t v = 0; v <= 256; ++v) {
        while (at < members.size() && members[at].bucket == b && members[at].first < v) ++at;
        range[b][v] = static_cast<uint16_t>(at);
      }
    }
  }

  // Whether an ID's fingerprint may lie at place i of p[0, n): the IDs'
  // fingerprints in sets by their bytes (those of `print` bytes hashed into
  // a set of bits, the shorter ones of shorter IDs exact), which turn down
  // most of the places the filter passes with one or two looks; near the
  // end, every place.
  bool MayHold(const uint8_t* p, size_t n, size_t i) const {
    if (i + static_cast<size_t>(print) > n) return true;
    uint32_t key = p[i] | static_cast<uint32_t>(p[i + 1]) << 8;
    if (shorter && (Has(two, key) || Has(one, p[i]))) return true;
    if (print == 3) key |= static_cast<uint32_t>(p[i + 2]) << 16;
    return Has(full, Hash(key));
  }
  static uint32_t Hash(uint32_t key) { return (key * 0x9E3779B1u) >> (32 - kFullBits); }
  static bool Has(const std::vector<uint64_t>& set, uint32_t v) {
    return (set[v >> 6] >> (v & 63) & 1u) != 0;
  }
  static void Add(std::vector<uint64_t>& set, uint32_t v) {
    set[v >> 6] |= uint64_t{1} << (v & 63);
  }
  static constexpr int kFullBits = 12;

  // Bucket bits at place i of p[0, n); a place past the end accepts any byte
  // (the full compare checks the length).
  uint8_t Bits(const uint8_t* p, size_t n, size_t i) const {
    uint8_t bits = by_byte[0][p[i]];
    for (size_t k = 1; k < static_cast<size_t>(print); ++k) {
      if (i + k < n) bits &= by_byte[k][p[i + k]];
    }
    return bits;
  }

  // The IDs whose fingerprint lies at place j of p[0, n) and that start
  // before `limit` (at j less the ID's anchor): on_id(start, id) for each.
  template <class F>
  void Verify(const uint8_t* p, size_t n, size_t j, uint8_t bits, size_t limit, F& on_id) const {
    size_t loaded = SIZE_MAX;  // the start `word` holds
    uint64_t word = 0;
    while (bits != 0) {
      const int b = std::countr_zero(bits);
      bits = static_cast<uint8_t>(bits & (bits - 1));
      const uint16_t* r = range[static_cast<size_t>(b)];
      for (uint16_t k = r[p[j]]; k < r[p[j] + 1]; ++k) {
        const Member& m = members[k];
        if (j < m.anchor) continue;
        const size_t start = j - m.anchor;
        const size_t have = n - start;
        const Word& w = m.word;
        if (start >= limit || w.length > have) continue;
        if (start != loaded) {
          word = 0;
          if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(&word, p + start, std::min<size_t>(8, have));
          } else {
            for (size_t k = 0; k < std::min<size_t>(8, have); ++k) {
              word |= static_cast<uint64_t>(p[start + k]) << (8 * k);
            }
          }
          loaded = start;
        }
        if ((word & w.mask) == w.value &&
            (w.length <= 8 || std::memcmp(p + start + 8, w.bytes + 8, w.length - 8) == 0)) {
          on_id(start, static_cast<int>(m.id));
        }
      }
    }
  }

  // Bucket bits by nibble for the SSSE3 and AVX2 filters...
  alignas(16) uint8_t lo[kPrint][16] = {};
  alignas(16) uint8_t hi[kPrint][16] = {};
  // ...by byte, the bits of the buckets that hold the byte at the place,
  // for the scalar filter and the full compare...
  uint8_t by_byte[kPrint][256] = {};
  // ...and for the bytes below 0x7F the same, bytes from 0x7F up as one,
  // for the AVX-512 filter's lookup of 128 entries.
  alignas(64) uint8_t low_bytes[kPrint][128] = {};
  // The IDs, by bucket and first fingerprint byte.
  struct Member {
    Word word;
    uint8_t id;
    uint8_t anchor;  // the fingerprint's offset in the ID
    uint8_t bucket;
    uint8_t first;  // the fingerprint's first byte
  };
  std::vector<Member> members;
  // Members [range[b][v], range[b][v + 1]) are those of bucket b whose
  // fingerprint starts with byte v.
  uint16_t range[kBucketCount][257] = {};
  int print;  // fingerprint bytes: 2 or 3
  // The fingerprints: of `print` bytes, by hash; of one and of two bytes
  // (IDs shorter than `print`), exact, when there are any (`shorter`).
  std::vector<uint64_t> full = std::vector<uint64_t>(size_t{1} << (kFullBits - 6));
  std::vector<uint64_t> two = std::vector<uint64_t>(65536 / 64);
  std::vector<uint64_t> one = std::vector<uint64_t>(256 / 64);
  bool shorter = false;
  size_t max_anchor = 0;
  bool empty = true;  // no ID (there may be probes)
  bool direct = false;  // no bucket holds a byte from 0x80 up at the first two places
  // The probes of the mask, with the bytes each spans from its place.
  struct ProbeOf {
    std::vector<int> ids;  // reported in this order where the ranges hold
    std::vector<ByteRange> ranges;
    size_t span = 0;
    // The longest run of ranges at consecutive bytes that allow the same
    // low bits (0 to 2^k - 1), when it spans kMinRun bytes or more: the
    // vector filter first tests, for a group of places, bytes that the run
    // of every place of the group covers, and skips the group when one of
    // them has a bit of `run_mask`; most data has no such stretch. Where it
    // has, the run is tested as one for 32 places, then the other ranges.
    size_t run_at = 0;
    size_t run_count = 0;
    uint8_t run_mask = 0;
    static constexpr size_t kMinRun = 96;
    // The ranges outside the run in their order, as 32 lanes each of the
    // low byte, the width (high - low) and the mask, for the vector filter.
    struct Lanes {
      alignas(32) uint8_t low[32];
      alignas(32) uint8_t width[32];
      alignas(32) uint8_t mask[32];
      uint16_t at;
    };
    std::vector<Lanes> others;

    void FindRun() {
      // The ranges that allow the low bits 0 to 2^k - 1, by k and byte: a
      // byte with other ranges besides still counts.
      std::vector<ByteRange> low_bits;
      for (const ByteRange& r : ranges) {
        if (r.mask == 0xFF && r.low == 0 && (r.high & (r.high + 1u)) == 0) low_bits.push_back(r);
      }
      std::sort(low_bits.begin(), low_bits.end(), [](const ByteRange& a, const ByteRange& b) {
        return a.high != b.high ? a.high < b.high : a.at < b.at;
      });
      for (size_t a = 0; a < low_bits.size();) {
        size_t b = a + 1, count = 1;
        for (; b < low_bits.size() && low_bits[b].high == low_bits[a].high; ++b) {
          if (low_bits[b].at == low_bits[b - 1].at) continue;
          if (low_bits[b].at != low_bits[b - 1].at + 1) break;
          ++count;
        }
        if (count >= kMinRun && count > run_count) {
          run_at = low_bits[a].at;
          run_count = count;
          run_mask = static_cast<uint8_t>(~low_bits[a].high);
        }
        a = b;
      }
      const auto run_high = static_cast<uint8_t>(~run_mask);
      for (const ByteRange& r : ranges) {
        // A range the run implies is tested with it.
        if (run_count != 0 && r.at >= run_at && r.at < run_at + run_count && r.mask == 0xFF &&
            r.low == 0 && r.high >= run_high) {
          continue;
        }
        Lanes l{};
        std::fill(std::begin(l.low), std::end(l.low), r.low);
        std::fill(std::begin(l.width), std::end(l.width), static_cast<uint8_t>(r.high - r.low));
        std::fill(std::begin(l.mask), std::end(l.mask), r.mask);
        l.at = r.at;
        others.push_back(l);
      }
    }
  };
  std::vector<ProbeOf> probes;
};

namespace {

// The filters call on_candidate(i) for every place i < limit of p[0, n) that
// passes, in increasing order.
static_assert(kPrint == 3, "FilterPortable's main loop looks at up to three bytes");

template <int P, class F>
void FilterPortable(const Finder::Compiled& c, const uint8_t* p, size_t n, size_t from,
                    size_t limit, F& on_candidate) {
  size_t i = from;
  for (; i < limit && i + P <= n; ++i) {
    uint8_t bits = c.by_byte[0][p[i]] & c.by_byte[1][p[i + 1]];
    if constexpr (P == 3) bits &= c.by_byte[2][p[i + 2]];
    if (bits != 0) on_candidate(i);
  }
  for (; i < limit; ++i) {
    if (c.Bits(p, n, i) != 0) on_candidate(i);
  }
}

#ifdef SONAREX_X86
// Bucket bits of the 16 places from p for one fingerprint byte.
__attribute__((target("ssse3"), always_inline)) inline __m128i Bits16At(__m128i lo, __m128i hi,
                                                                        const uint8_t* p) {
  const __m128i nibble = _mm_set1_epi8(0x0f);
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return _mm_and_si128(_mm_shuffle_epi8(lo, _mm_and_si128(x, nibble)),
                       _mm_shuffle_epi8(hi, _mm_and_si128(_mm_srli_epi16(x, 4), nibble)));
}

// Bucket bits of the 16 places from p.
template <int P>
__attribute__((target("ssse3"), always_inline)) inline __m128i Bits16(const __m128i* lo,
                                                                      const __m128i* hi,
                                                                      const uint8_t* p) {
  __m128i r = _mm_and_si128(Bits16At(lo[0], hi[0], p), Bits16At(lo[1], hi[1], p + 1));
  if constexpr (P == 3) r = _mm_and_si128(r, Bits16At(lo[2], hi[2], p + 2));
  return r;
}

// The places of a vector whose bucket bits are not all zero.
__attribute__((target("ssse3"))) inline uint32_t Passing16(__m128i r) {
  return ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(r, _mm_setzero_si128()))) &
         0xFFFFu;
}

// Every place of a vector from i whose bit is set in `passing`.
template <class Mask, class F>
inline void Report(size_t i, Mask passing, F& on_candidate) {
  while (passing != 0) {
    on_candidate(i + static_cast<size_t>(std::countr_zero(passing)));
    passing &= passing - 1;
  }
}

template <int P, class F>
__attribute__((target("ssse3"))) void FilterSsse3(const Finder::Compiled& c, const uint8_t* p,
                                                  size_t n, size_t limit, F& on_candidate) {
  constexpr size_t kOver = P - 1;
  __m128i lo[P], hi[P];
  for (int k = 0; k < P; ++k) {
    lo[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(c.lo[k]));
    hi[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(c.hi[k]));
  }
  size_t i = 0;
  // Four vectors at a time: on most data none of their places passes.
  for (; i + 64 <= limit && i + 64 + kOver <= n; i += 64) {
    const __m128i r0 = Bits16<P>(lo, hi, p + i), r1 = Bits16<P>(lo, hi, p + i + 16);
    const __m128i r2 = Bits16<P>(lo, hi, p + i + 32), r3 = Bits16<P>(lo, hi, p + i + 48);
    if (Passing16(_mm_or_si128(_mm_or_si128(r0, r1), _mm_or_si128(r2, r3))) == 0) continue;
    Report(i, Passing16(r0), on_candidate);
    Report(i + 16, Passing16(r1), on_candidate);
    Report(i + 32, Passing16(r2), on_candidate);
    Report(i + 48, Passing16(r3), on_candidate);
  }
  for (; i + 16 <= limit && i + 16 + kOver <= n; i += 16) {
    Report(i, Passing16(Bits16<P>(lo, hi, p + i)), on_candidate);
  }
  FilterPortable<P>(c, p, n, i, limit, on_candidate);
}

// Bucket bits of the 32 places from p for one fingerprint byte. `kDirect`:
// no bucket holds a byte from 0x80 up there, so the byte itself indexes the
// low-nibble table (vpshufb looks at its low nibble, and gives 0 where its
// top bit is set).
template <bool kDirect>
__attribute__((target("avx2"), always_inline)) inline __m256i Bits32At(__m256i lo, __m256i hi,
                                                                       const uint8_t* p) {
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  return _mm256_and_si256(
      _mm256_shuffle_epi8(lo, kDirect ? x : _mm256_and_si256(x, nibble)),
      _mm256_shuffle_epi8(hi, _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble)));
}

// The bucket bits of the 32 places from p; kDirect for the first two bytes.
template <int P, bool kDirect>
__attribute__((target("avx2"), always_inline)) inline __m256i Bits32(const __m256i* lo,
                                                                     const __m256i* hi,
                                                                     const uint8_t* p) {
  // Unrolled by hand: the compiler keeps a loop over k otherwise, with the
  // tables reloaded on every turn.
  __m256i r =
      _mm256_and_si256(Bits32At<kDirect>(lo[0], hi[0], p), Bits32At<kDirect>(lo[1], hi[1], p + 1));
  if constexpr (P == 3) r = _mm256_and_si256(r, Bits32At<false>(lo[2], hi[2], p + 2));
  return r;
}

__attribute__((target("avx2"))) inline uint32_t Passing32(__m256i r) {
  return ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(r, _mm256_setzero_si256())));
}

// The places of whole groups of 128 from p + i on that pass, a mask of 32
// places each, while the groups last and `passed` has room. The loop calls
// nothing, so that the tables stay in registers (around a call they would
// be spilled). Returns the place after the last group looked at.
struct Passed {
  size_t at;  // the first of the 32 places
  uint32_t mask;
};
inline constexpr size_t kPassedBatch = 64;
inline constexpr size_t kPrefetchAhead = 4096;

template <int P, bool kDirect>
__attribute__((target("avx2"))) size_t FilterAvx2Groups(const __m256i* lo, const __m256i* hi,
                                                        const uint8_t* p, size_t i, size_t end,
                                                        Passed* passed, size_t* count) {
  size_t k = 0;
  for (; i < end && k + 4 <= kPassedBatch; i += 128) {
    // The bytes of a mapped file come from memory: asking for them a few
    // pages ahead hides some of the wait.
    _mm_prefetch(reinterpret_cast<const char*>(p + i + kPrefetchAhead), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(p + i + kPrefetchAhead + 64), _MM_HINT_T0);
    // All fingerprint bytes of every place: looking at the third only where
    // the first two pass saves work but costs more in mispredicted branches.
    const __m256i r0 = Bits32<P, kDirect>(lo, hi, p + i);
    const __m256i r1 = Bits32<P, kDirect>(lo, hi, p + i + 32);
    const __m256i r2 = Bits32<P, kDirect>(lo, hi, p + i + 64);
    const __m256i r3 = Bits32<P, kDirect>(lo, hi, p + i + 96);
    const __m256i any = _mm256_or_si256(_mm256_or_si256(r0, r1), _mm256_or_si256(r2, r3));
    if (_mm256_testz_si256(any, any)) continue;
    passed[k++] = {i, Passing32(r0)};
    passed[k++] = {i + 32, Passing32(r1)};
    passed[k++] = {i + 64, Passing32(r2)};
    passed[k++] = {i + 96, Passing32(r3)};
  }
  *count = k;
  return i;
}

template <int P, bool kDirect, class F>
__attribute__((target("avx2"))) void FilterAvx2(const Finder::Compiled& c, const uint8_t* p,
                                                size_t n, size_t limit, F& on_candidate) {
  constexpr size_t kOver = P - 1;
  __m256i lo[P], hi[P];
  for (int k = 0; k < P; ++k) {
    lo[k] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(c.lo[k])));
    hi[k] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(c.hi[k])));
  }
  // The whole groups of 128 places, a batch of them at a time.
  const size_t groups = n < kOver ? 0 : std::min(limit, n - kOver) / 128 * 128;
  size_t i = 0;
  Passed passed[kPassedBatch];
  while (i < groups) {
    size_t count = 0;
    i = FilterAvx2Groups<P, kDirect>(lo, hi, p, i, groups, passed, &count);
    for (size_t k = 0; k < count; ++k) Report(passed[k].at, passed[k].mask, on_candidate);
  }
  for (; i + 32 <= limit && i + 32 + kOver <= n; i += 32) {
    Report(i, Passing32(Bits32<P, kDirect>(lo, hi, p + i)), on_candidate);
  }
  FilterPortable<P>(c, p, n, i, limit, on_candidate);
}

// The same filter 64 places at a time, by the exact bytes of each bucket
// rather than their nibbles: vpermi2b looks up the 128 entries of two
// registers by an index's low seven bits, and bytes from 0x7F up, clamped to
// 0x7F, share the last one. Fewer places pass than through the nibbles.
#define SONAREX_AVX512 "avx512f,avx512bw,avx512vbmi"

__attribute__((target(SONAREX_AVX512), always_inline)) inline __m512i Bits64At(__m512i low,
                                                                               __m512i high,
                                                                               const uint8_t* p) {
  const __m512i x = _mm512_min_epu8(_mm512_loadu_si512(p), _mm512_set1_epi8(0x7F));
  return _mm512_permutex2var_epi8(low, x, high);
}

template <int P>
__attribute__((target(SONAREX_AVX512), always_inline)) inline __m512i Bits64(const __m512i* lo,
                                                                             const __m512i* hi,
                                                                             const uint8_t* p) {
  const __m512i r0 = Bits64At(lo[0], hi[0], p), r1 = Bits64At(lo[1], hi[1], p + 1);
  if constexpr (P == 2) return _mm512_and_si512(r0, r1);
  return _mm512_ternarylogic_epi32(r0, r1, Bits64At(lo[2], hi[2], p + 2), 0x80);  // a & b & c
}

template <int P, class F>
__attribute__((target(SONAREX_AVX512))) void FilterAvx512(const Finder::Compiled& c,
                                                          const uint8_t* p, size_t n, size_t limit,
                                                          F& on_candidate) {
  constexpr size_t kOver = P - 1;
  // Entries 0-63 and 64-127 of each place's table.
  __m512i lo[P], hi[P];
  for (int k = 0; k < P; ++k) {
    lo[k] = _mm512_load_si512(c.low_bytes[k]);
    hi[k] = _mm512_load_si512(c.low_bytes[k] + 64);
  }
  size_t i = 0;
  for (; i + 256 <= limit && i + 256 + kOver <= n; i += 256) {
    const __m512i r0 = Bits64<P>(lo, hi, p + i), r1 = Bits64<P>(lo, hi, p + i + 64);
    const __m512i r2 = Bits64<P>(lo, hi, p + i + 128), r3 = Bits64<P>(lo, hi, p + i + 192);
    const __m512i any = _mm512_or_si512(_mm512_ternarylogic_epi32(r0, r1, r2, 0xFE), r3);
    if (_mm512_test_epi8_mask(any, any) == 0) continue;
    Report(i, _mm512_test_epi8_mask(r0, r0), on_candidate);
    Report(i + 64, _mm512_test_epi8_mask(r1, r1), on_candidate);
    Report(i + 128, _mm512_test_epi8_mask(r2, r2), on_candidate);
    Report(i + 192, _mm512_test_epi8_mask(r3, r3), on_candidate);
  }
  for (; i + 64 <= limit && i + 64 + kOver <= n; i += 64) {
    const __m512i r = Bits64<P>(lo, hi, p + i);
    Report(i, _mm512_test_epi8_mask(r, r), on_candidate);
  }
  FilterPortable<P>(c, p, n, i, limit, on_candidate);
}
#endif

// The places i < limit of p[0, n) where every range of the probe holds and
// that have its span of bytes: on_place(i) in order.
template <class F>
void ProbePortable(const Finder::Compiled::ProbeOf& probe, const uint8_t* p, size_t n, size_t from,
                   size_t limit, F& on_place) {
  const size_t end = n >= probe.span ? std::min(limit, n - probe.span + 1) : 0;
  for (size_t i = from; i < end; ++i) {
    bool holds = true;
    for (const ByteRange& r : probe.ranges) {
      if (static_cast<uint8_t>((p[i + r.at] & r.mask) - r.low) > r.high - r.low) {
        holds = false;
        break;
      }
    }
    if (holds) on_place(i);
  }
}

#ifdef SONAREX_X86
// The places of 32 from p + i where range r holds.
__attribute__((target("avx2"), always_inline)) inline uint32_t Holds32(const uint8_t* p, size_t i,
                                                                       const ByteRange& r) {
  const __m256i x = _mm256_sub_epi8(
      _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + r.at)),
                       _mm256_set1_epi8(static_cast<char>(r.mask))),
      _mm256_set1_epi8(static_cast<char>(r.low)));
  const __m256i in =
      _mm256_cmpeq_epi8(_mm256_min_epu8(x, _mm256_set1_epi8(static_cast<char>(r.high - r.low))), x);
  return static_cast<uint32_t>(_mm256_movemask_epi8(in));
}

// The places of 32 from p + i where every range holds, on_place(place).
// `holds`: the places where ranges before `from` hold.
template <class F>
__attribute__((target("avx2"), always_inline)) inline void Lanes32(const ByteRange* ranges,
                                                                   size_t from, size_t count,
                                                                   const uint8_t* p, size_t i,
                                                                   uint32_t holds, F& on_place) {
  for (size_t k = from; holds != 0 && k < count; ++k) holds &= Holds32(p, i, ranges[k]);
  Report(i, holds, on_place);
}

// The places of 32 from q whose `width` bytes from there on all lack the
// bits of `mask` (width >= 64): a byte that has one turns down the places
// whose stretch holds it.
__attribute__((target("avx2"), always_inline)) inline __m256i Masked32(const uint8_t* q,
                                                                       __m256i mask) {
  return _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q)), mask);
}

__attribute__((target("avx2"), always_inline)) inline uint32_t NonZero32(__m256i x) {
  return ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, _mm256_setzero_si256())));
}

__attribute__((target("avx2"), always_inline)) inline uint32_t Run32(const uint8_t* q, size_t width,
                                                                     __m256i mask) {
  // Bytes 31 to width - 1 lie in every place's stretch.
  __m256i middle = Masked32(q + width - 32, mask);
  for (size_t at = 31; at + 32 <= width; at += 32) {
    middle = _mm256_or_si256(middle, Masked32(q + at, mask));
  }
  if (!_mm256_testz_si256(middle, middle)) return 0;
  uint32_t holds = ~0u;
  // A byte b < 31 turns down the places up to b...
  if (const uint32_t low = NonZero32(Masked32(q, mask)) & 0x7FFFFFFFu; low != 0) {
    holds = ~0u << (32 - std::countl_zero(low));
  }
  // ...and a byte width + t, t < 31, those from t + 1 on.
  if (const uint32_t high = NonZero32(Masked32(q + width - 1, mask)) >> 1; high != 0) {
    holds &= (2u << std::countr_zero(high)) - 1;
  }
  return holds;
}

// The bits of range r's mask in its bytes of the 32 places from p + i.
__attribute__((target("avx2"), always_inline)) inline __m256i Bytes32(
    const Finder::Compiled::ProbeOf::Lanes& r, const uint8_t* p, size_t i) {
  return _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + r.at)),
                          _mm256_load_si256(reinterpret_cast<const __m256i*>(r.mask)));
}

// `holds` less the places of 32 from p + i where one of the ranges fails,
// looked at four ranges at a time while some place still holds.
__attribute__((target("avx2"), always_inline)) inline uint32_t Others32(
    const Finder::Compiled::ProbeOf::Lanes* ranges, size_t count, const uint8_t* p, size_t i,
    uint32_t holds) {
  for (size_t k = 0; holds != 0 && k < count; k += 4) {
    __m256i in = _mm256_set1_epi8(-1);
    for (size_t t = k; t < std::min(k + 4, count); ++t) {
      const auto& r = ranges[t];
      const __m256i x = _mm256_sub_epi8(Bytes32(r, p, i),
                                        _mm256_load_si256(reinterpret_cast<const __m256i*>(r.low)));
      const __m256i width = _mm256_load_si256(reinterpret_cast<const __m256i*>(r.width));
      in = _mm256_and_si256(in, _mm256_cmpeq_epi8(_mm256_min_epu8(x, width), x));
    }
    holds &= static_cast<uint32_t>(_mm256_movemask_epi8(in));
  }
  return holds;
}

// The first of i, i + step, ... up to `last` whose 32 bytes from w lack
// the bits of `mask`, or a place past `last`.
__attribute__((target("avx2"))) inline size_t CleanWindow(const uint8_t* w, size_t i, size_t last,
                                                          size_t step, __m256i mask) {
  for (; i <= last; i += step) {
    if (_mm256_testz_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + i)), mask))
      break;
  }
  return i;
}

// The places of 32 from p + i where range r holds.
__attribute__((target("avx2"), always_inline)) inline __m256i In32(
    const Finder::Compiled::ProbeOf::Lanes& r, const uint8_t* p, size_t i) {
  const __m256i x =
      _mm256_sub_epi8(Bytes32(r, p, i), _mm256_load_si256(reinterpret_cast<const __m256i*>(r.low)));
  return _mm256_cmpeq_epi8(
      _mm256_min_epu8(x, _mm256_load_si256(reinterpret_cast<const __m256i*>(r.width))), x);
}

// The places of 32 from p + i where range r holds; kExact: it allows one
// byte.
template <bool kExact>
__attribute__((target("avx2"), always_inline)) inline __m256i First32(
    const Finder::Compiled::ProbeOf::Lanes& r, const uint8_t* p, size_t i) {
  if constexpr (!kExact) return In32(r, p, i);
  return _mm256_cmpeq_epi8(Bytes32(r, p, i),
                           _mm256_load_si256(reinterpret_cast<const __m256i*>(r.low)));
}

// The places of whole groups of 128 from i on (up to `end`) where the
// first range holds, and the second where there is one (looked at only in
// the groups the first leaves places of), a mask of 32 places each, while
// `passed` has room: as the IDs' filter's groups, with no call in the loop.
// Returns the place after the last group looked at.
template <bool kExact>
__attribute__((target("avx2"))) size_t FirstRanges128(const Finder::Compiled::ProbeOf::Lanes* r,
                                                      size_t count, const uint8_t* p, size_t i,
                                                      size_t end, Passed* passed, size_t* found) {
  size_t k = 0;
  for (; i + 128 <= end && k + 4 <= kPassedBatch; i += 128) {
    __m256i m0 = First32<kExact>(r[0], p, i), m1 = First32<kExact>(r[0], p, i + 32);
    __m256i m2 = First32<kExact>(r[0], p, i + 64), m3 = First32<kExact>(r[0], p, i + 96);
    const __m256i any = _mm256_or_si256(_mm256_or_si256(m0, m1), _mm256_or_si256(m2, m3));
    if (_mm256_testz_si256(any, any)) continue;
    if (count > 1) {
      m0 = _mm256_and_si256(m0, In32(r[1], p, i));
      m1 = _mm256_and_si256(m1, In32(r[1], p, i + 32));
      m2 = _mm256_and_si256(m2, In32(r[1], p, i + 64));
      m3 = _mm256_and_si256(m3, In32(r[1], p, i + 96));
    }
    const uint32_t masks[] = {static_cast<uint32_t>(_mm256_movemask_epi8(m0)),
                              static_cast<uint32_t>(_mm256_movemask_epi8(m1)),
                              static_cast<uint32_t>(_mm256_movemask_epi8(m2)),
                              static_cast<uint32_t>(_mm256_movemask_epi8(m3))};
    for (size_t t = 0; t < 4; ++t) {
      passed[k] = {i + 32 * t, masks[t]};
      k += masks[t] != 0;
    }
  }
  *found = k;
  return i;
}

// The same, 32 places at a time. With a run, first 32 bytes that the run
// of each of a group of places covers: on most data one of them has a bit
// of the run's mask, and the group is done with one load. Then, 32 places
// at a time, the first of the other ranges, the run, and the rest. Without
// one, the ranges in their order while some place still holds.
template <class F>
__attribute__((target("avx2"))) void ProbeAvx2(const Finder::Compiled::ProbeOf& probe,
                                               const uint8_t* p, size_t n, size_t limit,
                                               F& on_place) {
  static_assert(Finder::Compiled::ProbeOf::kMinRun >= 64 + 32, "a group of 64 places or more");
  const size_t end = n >= probe.span ? std::min(limit, n - probe.span + 1) : 0;
  const ByteRange* const ranges = probe.ranges.data();
  const size_t count = probe.ranges.size();
  size_t i = 0;
  if (probe.run_count != 0) {
    const __m256i mask = _mm256_set1_epi8(static_cast<char>(probe.run_mask));
    // The last place of a group has its run start group - 1 bytes after
    // the first's, whose run ends 32 or more bytes after that.
    const size_t group = (probe.run_count - 32) / 32 * 32;
    const size_t window = probe.run_at + group - 1;
    const auto* const others = probe.others.data();
    const size_t rest = probe.others.size();
    for (; i + group <= end; i += group) {
      i = CleanWindow(p + window, i, end - group, group, mask);
      if (i + group > end) break;
      for (size_t lane = i; lane < i + group; lane += 32) {
        uint32_t holds = rest == 0 ? ~0u : Others32(others, 1, p, lane, ~0u);
        if (holds == 0) continue;
        holds &= Run32(p + lane + probe.run_at, probe.run_count, mask);
        if (rest > 1) holds = Others32(others + 1, rest - 1, p, lane, holds);
        Report(lane, holds, on_place);
      }
    }
  } else if (!probe.others.empty()) {
    // The first range over groups of 128 places, call-free, the places it
    // holds at batched; then the other ranges there.
    const auto* const first = probe.others.data();
    const size_t firsts = std::min<size_t>(probe.others.size(), 2);
    const bool exact = first->width[0] == 0;
    Passed passed[kPassedBatch];
    while (i + 128 <= end) {
      size_t k = 0;
      i = exact ? FirstRanges128<true>(first, firsts, p, i, end, passed, &k)
                : FirstRanges128<false>(first, firsts, p, i, end, passed, &k);
      for (size_t t = 0; t < k; ++t) {
        const size_t at = passed[t].at;
        Report(at, Others32(first + firsts, probe.others.size() - firsts, p, at, passed[t].mask),
               on_place);
      }
    }
  }
  for (; i + 32 <= end; i += 32) Lanes32(ranges, 0, count, p, i, ~0u, on_place);
  ProbePortable(probe, p, n, i, limit, on_place);
}
#endif

bool HasCpu(FinderKind kind);

// Every probe at the places [0, limit) of p[0, n): on_place(place, id),
// probe by probe.
template <class F>
void RunProbes(FinderKind kind, const Finder::Compiled& c, const uint8_t* p, size_t n, size_t limit,
               F&& on_place) {
  for (const Finder::Compiled::ProbeOf& probe : c.probes) {
    auto one = [&](size_t i) {
      for (int id : probe.ids) on_place(i, id);
    };
#ifdef SONAREX_X86
    if (kind != FinderKind::kPortable && HasCpu(FinderKind::kAvx2)) {
      ProbeAvx2(probe, p, n, limit, one);
      continue;
    }
#endif
    (void)kind;
    ProbePortable(probe, p, n, 0, limit, one);
  }
}

bool HasCpu(FinderKind kind) {
#ifdef SONAREX_X86
  static const bool ssse3 = __builtin_cpu_supports("ssse3");
  static const bool avx2 = __builtin_cpu_supports("avx2");
  static const bool avx512 = __builtin_cpu_supports("avx512f") &&
                             __builtin_cpu_supports("avx512bw") &&
                             __builtin_cpu_supports("avx512vbmi");
  if (kind == FinderKind::kAvx512) return avx512;
  return kind == FinderKind::kAvx2 ? avx2 : ssse3;
#else
  (void)kind;
  return false;
#endif
}

// Runs the filter of `kind` over the places [0, limit) of p[0, n).
template <class F>
void Filter(FinderKind kind, const Finder::Compiled& c, const uint8_t* p, size_t n, size_t limit,
            F&& on_candidate) {
  if (c.empty) return;
  switch (kind) {
#ifdef SONAREX_X86
    case FinderKind::kAvx512:
      if (HasCpu(kind)) {
        return c.print == 2 ? FilterAvx512<2>(c, p, n, limit, on_candidate)
                            : FilterAvx512<3>(c, p, n, limit, on_candidate);
      }
      [[fallthrough]];
    case FinderKind::kAvx2:
      if (HasCpu(FinderKind::kAvx2)) {
        if (c.direct) {
          return c.print == 2 ? FilterAvx2<2, true>(c, p, n, limit, on_candidate)
                              : FilterAvx2<3, true>(c, p, n, limit, on_candidate);
        }
        return c.print == 2 ? FilterAvx2<2, false>(c, p, n, limit, on_candidate)
                            : FilterAvx2<3, false>(c, p, n, limit, on_candidate);
      }
      [[fallthrough]];
    case FinderKind::kSsse3:
      if (HasCpu(FinderKind::kSsse3)) {
        return c.print == 2 ? FilterSsse3<2>(c, p, n, limit, on_candidate)
                            : FilterSsse3<3>(c, p, n, limit, on_candidate);
      }
      [[fallthrough]];
#endif
    default:
      if (c.print == 2) return FilterPortable<2>(c, p, n, 0, limit, on_candidate);
      FilterPortable<3>(c, p, n, 0, limit, on_candidate);
  }
}

// The IDs at the places [0, limit) of p[0, n) appended to `found` as
// (place, list index) in one word each, sorted.
inline void CollectIds(FinderKind kind, const Finder::Compiled& c, const uint8_t* p, size_t n,
                       size_t limit, std::vector<uint64_t>& found) {
  const size_t first = found.size();
  const auto keep = [&](size_t start, int id) {
    found.push_back(static_cast<uint64_t>(start) << 8 | static_cast<uint64_t>(id));
  };
  Filter(kind, c, p, n, std::min(n, limit + c.max_anchor), [&](size_t j) {
    if (c.MayHold(p, n, j)) c.Verify(p, n, j, c.Bits(p, n, j), limit, keep);
  });
  const auto from = found.begin() + static_cast<std::ptrdiff_t>(first);
  if (!std::is_sorted(from, found.end())) std::sort(from, found.end());
}

// Every ID at the places [0, limit) of p[0, n): on_id(place, id) in order.
// An ID is found where its fingerprint is, its anchor bytes after its start,
// so the filter runs that much past `limit`, and the IDs of different
// anchors come out of order: they are then sorted before they are reported.
template <class F>
void SearchIds(FinderKind kind, const Finder::Compiled& c, const uint8_t* p, size_t n, size_t limit,
               F&& on_id) {
  const size_t places = std::min(n, limit + c.max_anchor);
  if (c.max_anchor == 0) {
    // Every ID starts at its fingerprint: the IDs of a place in list order.
    Filter(kind, c, p, n, places, [&](size_t j) {
      IdMask at = 0;
      const auto mark = [&](size_t, int id) { at |= IdMask{1} << id; };
      if (!c.MayHold(p, n, j)) return;
      c.Verify(p, n, j, c.Bits(p, n, j), limit, mark);
      while (at != 0) {
        const auto low = static_cast<uint64_t>(at);
        const int id = low != 0 ? std::countr_zero(low)
                                : 64 + std::countr_zero(static_cast<uint64_t>(at >> 64));
        on_id(j, id);
        at &= at - 1;
      }
    });
    return;
  }
  // A search inside on_id may run on the same thread, so the list is the
  // call's own.
  std::vector<uint64_t> found;
  CollectIds(kind, c, p, n, limit, found);
  for (const uint64_t f : found) on_id(static_cast<size_t>(f >> 8), static_cast<int>(f & 0xFF));
}

// The IDs and the probes, in order of place, then of list index (the
// probes come after the IDs in the list). The bytes are searched a stretch
// at a time, for the IDs and then for the probes, which find the bytes
// still in the core's nearest cache; the few places found are then merged.
template <class F>
void SearchWith(FinderKind kind, const Finder::Compiled& c, const uint8_t* p, size_t n,
                size_t limit, F&& on_id) {
  if (c.probes.empty()) return SearchIds(kind, c, p, n, limit, on_id);
  constexpr size_t kStretch = size_t{16} << 10;
  // (place, list index) in one word each.
  std::vector<uint64_t> ids, probed;
  const auto word = [](size_t place, int id) {
    return static_cast<uint64_t>(place) << 8 | static_cast<uint64_t>(id);
  };
  for (size_t at = 0; at < limit; at += kStretch) {
    const size_t places = std::min(kStretch, limit - at);
    ids.clear();
    probed.clear();
    CollectIds(kind, c, p + at, n - at, places, ids);
    for (uint64_t& w : ids) w += static_cast<uint64_t>(at) << 8;
    RunProbes(kind, c, p + at, n - at, places,
              [&](size_t i, int id) { probed.push_back(word(at + i, id)); });
    if (c.probes.size() > 1) std::sort(probed.begin(), probed.end());
    size_t k = 0;
    for (const uint64_t w : ids) {
      for (; k < probed.size() && probed[k] < w; ++k) {
        on_id(static_cast<size_t>(probed[k] >> 8), static_cast<int>(probed[k] & 0xFF));
      }
      on_id(static_cast<size_t>(w >> 8), static_cast<int>(w & 0xFF));
    }
    for (; k < probed.size(); ++k) {
      on_id(static_cast<size_t>(probed[k] >> 8), static_cast<int>(probed[k] & 0xFF));
    }
  }
}

}  // namespace

bool FinderKindAvailable(FinderKind kind) { return kind == FinderKind::kPortable || HasCpu(kind); }

FinderKind ActiveFinderKind() {
  if (HasCpu(FinderKind::kAvx512)) return FinderKind::kAvx512;
  if (HasCpu(FinderKind::kAvx2)) return FinderKind::kAvx2;
  if (HasCpu(FinderKind::kSsse3)) return FinderKind::kSsse3;
  return FinderKind::kPortable;
}

namespace {

// The layout of `ids` from a table made for them, or none when the table
// is for another list (or holds what no layout could).
std::unique_ptr<Finder::Layout> LayoutFrom(const LayoutTable& made,
                                           const std::vector<std::string>& ids) {
  if (made.ids.size() != ids.size() || made.buckets.size() != ids.size() ||
      made.anchors.size() != ids.size() || (made.print != 2 && made.print != kPrint)) {
    return nullptr;
  }
  auto layout = std::make_unique<Finder::Layout>();
  layout->print = made.print;
  for (size_t i = 0; i < ids.size(); ++i) {
    const std::string& id = ids[i];
    const size_t anchors = std::max<size_t>(1, id.size() + 1 - std::min<size_t>(id.size(), made.print));
    if (made.ids[i] != id || made.buckets[i] >= kBucketCount || made.anchors[i] >= anchors) {
      return nullptr;
    }
    Word w;
    w.length = id.size();
    for (size_t k = 0; k < std::min<size_t>(8, id.size()); ++k) {
      w.value |= static_cast<uint64_t>(static_cast<uint8_t>(id[k])) << (8 * k);
      w.mask |= uint64_t{0xFF} << (8 * k);
    }
    layout->words.push_back(w);
  }
  layout->bucket.assign(made.buckets.begin(), made.buckets.end());
  layout->anchor.assign(made.anchors.begin(), made.anchors.end());
  return layout;
}

}  // namespace

Finder::Finder(std::vector<std::string> ids, std::vector<Probe> probes, const LayoutTable* made)
    : ids_(std::move(ids)), probes_(std::move(probes)) {
  if (size() > static_cast<size_t>(kMaxIds)) throw std::length_error("too many IDs");
  for (const std::string& id : ids_) {
    if (id.empty()) throw std::invalid_argument("empty ID");
    longest_ = std::max(longest_, id.size());
  }
  for (const Probe& probe : probes_) {
    if (probe.ranges.empty()) throw std::invalid_argument("a probe without ranges");
    for (const ByteRange& r : probe.ranges) {
      if (r.low > r.high) throw std::invalid_argument("an empty byte range");
      longest_ = std::max<size_t>(longest_, r.at + 1u);
    }
  }
  std::unique_ptr<Layout> layout = made != nullptr ? LayoutFrom(*made, ids_) : nullptr;
  if (layout == nullptr) {
    // The fingerprint's width by the greedy layouts' rates, then the layout
    // of that width refined. Each distinct two-byte fingerprint passes 1 in
    // 65536 random places whatever the layout, so a list with more of them
    // than the two-byte rate allows needs no two-byte layout to be told.
    std::vector<std::string> pairs;
    for (const std::string& id : ids_) {
      if (id.size() >= 2) pairs.push_back(id.substr(AnchorOf(id, 2), 2));
    }
    std::sort(pairs.begin(), pairs.end());
    const auto distinct = std::unique(pairs.begin(), pairs.end()) - pairs.begin();
    const bool two = distinct <= static_cast<std::ptrdiff_t>(kMaxTwoByteRate * 65536) &&
                     MakeLayout(ids_, 2, false).rate <= kMaxTwoByteRate;
    layout = std::make_unique<Layout>(MakeLayout(ids_, two ? 2 : kPrint, true));
  }
  for (size_t i = 0; i < ids_.size(); ++i) layout->words[i].bytes = ids_[i].data();
  layout_ = std::move(layout);
}

Finder::~Finder() = default;

int Finder::fingerprint_bytes() const { return layout_->print; }
int Finder::bucket(int i) const { return layout_->bucket[static_cast<size_t>(i)]; }
int Finder::anchor(int i) const { return layout_->anchor[static_cast<size_t>(i)]; }

Finder::CompiledPtr Finder::Compile(IdMask mask) const {
  return CompiledPtr(new Compiled(*layout_, ids_, probes_, mask));
}

const Finder::Compiled* Finder::Kept(IdMask mask) const {
  std::lock_guard lock(kept_mutex_);
  for (const auto& [m, compiled] : kept_) {
    if (m == mask) return compiled.get();
  }
  if (kept_.size() >= 8) return nullptr;
  kept_.emplace_back(mask, Compile(mask));
  return kept_.back().second.get();
}

void Finder::CompiledDeleter::operator()(const Compiled* c) const { delete c; }

void Finder::FindReference(std::span<const uint8_t> data, IdMask mask, int64_t base,
                           std::vector<IdHit>& out) const {
  for (size_t p = 0; p < data.size(); ++p) {
    for (size_t i = 0; i < ids_.size(); ++i) {
      if ((mask >> i & 1u) == 0) continue;
      const std::string& id = ids_[i];
      if (data.size() - p >= id.size() && std::memcmp(data.data() + p, id.data(), id.size()) == 0) {
        out.push_back({base + static_cast<int64_t>(p), static_cast<int>(i)});
      }
    }
    for (size_t j = 0; j < probes_.size(); ++j) {
      const size_t i = ids_.size() + j;
      if ((mask >> i & 1u) == 0) continue;
      const auto& ranges = probes_[j].ranges;
      size_t span = 0;
      for (const ByteRange& r : ranges) span = std::max<size_t>(span, r.at + 1u);
      if (data.size() - p >= span &&
          std::all_of(ranges.begin(), ranges.end(), [&](const ByteRange& r) {
            const uint8_t b = data[p + r.at] & r.mask;
            return b >= r.low && b <= r.high;
          })) {
        out.push_back({base + static_cast<int64_t>(p), static_cast<int>(i)});
      }
    }
  }
}

void Finder::Find(FinderKind kind, const Compiled& ids, std::span<const uint8_t> data, int64_t base,
                  std::vector<IdHit>& out) const {
  SearchWith(kind, ids, data.data(), data.size(), data.size(), [&](size_t i, int id) {
    out.push_back({base + static_cast<int64_t>(i), id});
  });
}

void Finder::Search(FinderKind kind, const Compiled& ids, std::span<const uint8_t> data,
                    size_t limit, OnId on_id, void* context) const {
  SearchWith(kind, ids, data.data(), data.size(), std::min(limit, data.size()),
             [&](size_t i, int id) { on_id(context, i, id); });
}

int64_t Finder::CountCandidates(FinderKind kind, const Compiled& ids,
                                std::span<const uint8_t> data) const {
  int64_t count = 0;
  Filter(kind, ids, data.data(), data.size(), data.size(), [&](size_t) { ++count; });
  return count;
}

namespace {

// A search in a mapping of a file faults (SIGBUS) where the file was cut
// short after it was mapped. The handler then puts zero pages over the rest
// of the thread's mapping and marks the search as cut short, so that the
// search (and the screen, which reads the mapping too) runs on to its end
// without ever being torn out of the middle of code that holds resources;
// the block is then read instead.
thread_local const uint8_t* t_map_begin = nullptr;
thread_local const uint8_t* t_map_end = nullptr;
thread_local volatile sig_atomic_t t_faulted = 0;
struct sigaction g_previous_bus {};

void OnBus(int sig, siginfo_t* info, void* context) {
  const auto* at = static_cast<const uint8_t*>(info->si_addr);
  if (t_map_begin != nullptr && at >= t_map_begin && at < t_map_end) {
    const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    auto* from = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(at) / page * page);
    const auto length = static_cast<size_t>(t_map_end - from);
    if (::mmap(from, length, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) !=
        MAP_FAILED) {
      t_faulted = 1;
      return;
    }
  }
  // A fault elsewhere: what the program did before.
  if ((g_previous_bus.sa_flags & SA_SIGINFO) != 0) {
    if (g_previous_bus.sa_sigaction != nullptr) g_previous_bus.sa_sigaction(sig, info, context);
    return;
  }
  if (g_previous_bus.sa_handler == SIG_IGN) return;
  if (g_previous_bus.sa_handler != SIG_DFL) {
    g_previous_bus.sa_handler(sig);
    return;
  }
  // The faulting access runs again on return and ends the program.
  ::signal(SIGBUS, SIG_DFL);
}

bool InstallBusHandler() {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_sigaction = OnBus;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGBUS, &action, &g_previous_bus) == 0;
  }();
  return installed;
}

// Runs `search` over the mapping [begin, end); false when the file was cut
// short under it (the bytes it saw past the cut were zeros).
template <class F>
bool WithoutFaults(const uint8_t* begin, const uint8_t* end, F&& search) {
  if (!InstallBusHandler()) return false;
  t_faulted = 0;
  t_map_begin = begin;
  t_map_end = end;
  search();
  t_map_begin = t_map_end = nullptr;
  return t_faulted == 0;
}

// The reading of one file: blocks go round the ring of a read-ahead; its
// threads (and the caller, while the block it waits for is not ready) each
// take the next block, read it and search it into its slot, and the caller
// reports the slots' hits in block order. A slot is taken again only after
// the caller has reported its hits, so memory stays that of the ring however
// slow the caller is.
class FileScan {
 public:
  FileScan(int fd, const Finder& finder, IdMask mask, const ScanSettings& settings)
      : fd_(fd),
        fs_(settings.fs != nullptr ? *settings.fs : FileSystem::Real()),
        owned_(finder.Kept(mask) == nullptr ? finder.Compile(mask) : nullptr),
        compiled_(owned_ ? owned_.get() : finder.Kept(mask)),
        kind_(settings.kind),
        block_(std::clamp<size_t>(settings.block_size, 1, kMaxBlock)),
        screen_(settings.screen),
        keep_going_(settings.keep_going),
        // Enough bytes past a piece for an ID that starts in it, and for
        // the screen's look at what follows a hit; at least one, as a block
        // that reads more than its own bytes is how the file is known to
        // go on.
        keep_(std::max({finder.longest() - 1, screen_ ? kScreenBytes - 1 : 0, size_t{1}})),
        map_(settings.map_file),
        from_(std::max<int64_t>(0, settings.from)),
        to_(settings.to < 0 ? INT64_MAX : std::max(from_, settings.to)),
        size_(FileSize()),
        threads_(Threads(settings.threads)),
        piece_(threads_ <= 1 ? kLargePiece : kPiece),
        // A slot (the hits of one block) for each thread and the caller, and
        // one or two to spare.
        slots_(static_cast<size_t>(threads_) + 3),
        ahead_(static_cast<int64_t>(slots_.size()), threads_, false, [this](int64_t k) {
          Slot& s = SlotOf(k);
          Fill(k, s);
          // The file ended (or failed) in this block, or the search does:
          // no thread reads past it.
          return Last(k, s);
        }) {}

  FileScan(const FileScan&) = delete;
  FileScan& operator=(const FileScan&) = delete;

  int Run(const std::function<void(const IdHit&)>& on_hit,
          const std::function<void(int64_t)>& on_progress) {
    int64_t step = std::max<int64_t>((size_ - from_) / 200, static_cast<int64_t>(block_));
    int64_t next_report = step;
    int64_t searched = 0;
    for (int64_t k = 0;; ++k) {
      ahead_.Take(k);
      const Slot& s = SlotOf(k);
      const int64_t start = BlockStart(k);
      for (const uint64_t h : s.hits) {
        on_hit({start + static_cast<int64_t>(h >> kPlaceShift), static_cast<int>(h & kIdMask),
                (h & kScreenedBit) != 0});
      }
      searched = std::min(start + static_cast<int64_t>(std::min(s.got, block_)), to_);
      const bool last = Last(k, s);
      if (on_progress && (last || searched >= next_report)) {
        on_progress(searched);
        // A file that grows while it is read still gets a few hundred calls.
        step = std::max(step, searched / 200);
        next_report = searched + step;
      }
      if (last) return s.error;
      if (keep_going_ && !keep_going_(searched)) return ECANCELED;
    }
  }

 private:
  // A hit in a slot: its place in the block above the ID's index.
  static constexpr int kIdBits = 7;
  static constexpr uint64_t kIdMask = (1u << kIdBits) - 1;
  static constexpr uint64_t kScreenedBit = 1u << kIdBits;
  static constexpr int kPlaceShift = kIdBits + 1;
  static constexpr size_t kMaxBlock = size_t{32} << 20;
  static_assert(kMaxIds <= 1 << kIdBits, "an ID index fits its bits");

  // Bytes read and searched at a time. With one reader or two, up to 1 MiB:
  // fewer and larger reads copy faster (a whole-file scan on one core took
  // 15-20 % less time than with 128 KiB reads); with more, 128 KiB pieces,
  // which stay in the core's cache while several threads copy at once.
  static constexpr size_t kPiece = size_t{128} << 10;
  static constexpr size_t kLargePiece = size_t{1} << 20;

  struct Slot {
    std::vector<uint64_t> hits;
    size_t got = 0;
    int error = 0;
  };

  int64_t FileSize() const {
    struct stat st {};
    if (fs_.Fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) return st.st_size;
    const off_t end = fs_.End(fd_);
    return end < 0 ? 0 : static_cast<int64_t>(end);
  }

  // Reading threads besides the caller.
  int Threads(int wanted) const {
    if (wanted >= 0) return wanted;
    // No more readers than the cores the process may use (one core: the
    // caller alone); reading from the page cache scales to about six
    // threads, and a small file needs fewer.
    // The cores are counted once per run: it reads several files.
    static const int cores = UsableCores();
    const int threads = std::clamp(cores, 1, 7) - 1;
    const int64_t left = std::max<int64_t>(0, std::min(size_, to_) - from_);
    return static_cast<int>(std::min<int64_t>(threads, left / static_cast<int64_t>(block_)));
  }

  Slot& SlotOf(int64_t k) { return slots_[static_cast<size_t>(k) % slots_.size()]; }
  int64_t BlockStart(int64_t k) const { return from_ + k * static_cast<int64_t>(block_); }
  // The places of block k that are searched: the whole block but in the
  // last one before to_.
  size_t Places(int64_t k) const {
    return static_cast<size_t>(
        std::clamp<int64_t>(to_ - BlockStart(k), 0, static_cast<int64_t>(block_)));
  }
  // Block k is the last one: the file ends or fails in it, or the search.
  bool Last(int64_t k, const Slot& s) const {
    return s.error != 0 || s.got <= block_ || BlockStart(k) + static_cast<int64_t>(block_) >= to_;
  }

  // The calling thread's buffer of piece_ + keep_ bytes, kept from file to
  // file: a run reads many small files, and each would otherwise pay for a
  // fresh, zeroed buffer.
  uint8_t* PieceBuffer() const {
    thread_local PageBuffer buffer;
    if (buffer.size() < piece_ + keep_) buffer.Resize(piece_ + keep_);
    return buffer.data();
  }

  // Reads block k with the bytes an ID starting in it may reach into the
  // next, and searches it: read through the thread's buffer a piece at a
  // time, so that they are searched while still in the core's cache, or in
  // place in a mapping of the file where the settings ask for one.
  void Fill(int64_t k, Slot& s) {
    // Mapping costs more than copying a small block or a small file.
    if (map_ && block_ >= kPiece && size_ >= static_cast<int64_t>(kPiece) && FillMapped(k, s)) {
      return;
    }
    s.hits.clear();
    s.got = 0;
    s.error = 0;
    uint8_t* buffer = nullptr;
    try {
      buffer = PieceBuffer();
    } catch (const std::bad_alloc&) {
      s.error = ENOMEM;  // on a reading thread too: the block fails as a read would
      return;
    }
    const int64_t base = BlockStart(k);
    const size_t places = Places(k);
    for (size_t at = 0; at < places; at += piece_) {
      const size_t piece = std::min(piece_, places - at);
      const size_t want = piece + keep_;
      size_t n = 0;
      s.error = fs_.ReadUpTo(fd_, base + static_cast<int64_t>(at), {buffer, want}, &n);
      // Run on the reading threads too: what the search takes beyond its
      // slot (the screen's reads, the hits) may run out, and fails the
      // block as a read would.
      try {
        SearchPiece(s, base, at, buffer, n, std::min(n, piece));
      } catch (const std::bad_alloc&) {
        s.error = ENOMEM;
      }
      s.got = at + n;
      if (s.error != 0 || n < want) break;  // failed, or the file ends here
    }
  }

  // Searches p[0, n) (bytes from base + at on) for IDs starting before
  // `limit` into the slot's hits.
  void SearchPiece(Slot& s, int64_t base, size_t at, const uint8_t* p, size_t n, size_t limit) {
    SearchWith(kind_, *compiled_, p, n, limit, [&](size_t i, int id) {
      uint64_t h = static_cast<uint64_t>(at + i) << kPlaceShift | static_cast<uint64_t>(id);
      // The screen sees the bytes where they lie: a piece and a mapped
      // block both hold keep_ bytes past their last place.
      if (screen_) {
        if (!screen_({base + static_cast<int64_t>(at + i), id},
                     std::span<const uint8_t>(p + i, std::min(n - i, keep_ + 1)))) {
          h |= kScreenedBit;
        }
      }
      s.hits.push_back(h);
    });
  }

  // Block k searched in a mapping of the file as long as it is now. False
  // when it cannot be (not a regular file, no mapping, or the file was cut
  // short while searched): then it is read instead.
  bool FillMapped(int64_t k, Slot& s) {
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const int64_t base = BlockStart(k);
    const int64_t want = static_cast<int64_t>(block_ + keep_);
    const int64_t n = std::clamp<int64_t>(st.st_size - base, 0, want);
    s.hits.clear();
    s.error = 0;
    s.got = static_cast<size_t>(n);
    if (n == 0) return true;
    const int64_t page = ::sysconf(_SC_PAGESIZE);
    const int64_t from = base / page * page;
    const auto length = static_cast<size_t>(base + n - from);
    // The pages come in as they are searched, on each thread by itself;
    // populating the mapping up front would hold the process's mapping lock
    // and make the threads wait for one another.
    void* map = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd_, from);
    if (map == MAP_FAILED) return false;
    const uint8_t* p = static_cast<const uint8_t*>(map) + (base - from);
    const bool whole = WithoutFaults(
        static_cast<const uint8_t*>(map), static_cast<const uint8_t*>(map) + length,
        [&] {
          // Caught here, so that the mapping goes and the fault handler lets go of it.
          try {
            SearchPiece(s, base, 0, p, static_cast<size_t>(n), std::min<size_t>(n, Places(k)));
          } catch (const std::bad_alloc&) {
            s.error = ENOMEM;
          }
        });
    ::munmap(map, length);
    return whole;
  }
  const int fd_;
  FileSystem& fs_;
  const Finder::CompiledPtr owned_;  // when the finder keeps no more masks
  const Finder::Compiled* const compiled_;
  const FinderKind kind_;
  const size_t block_;
  const std::function<bool(const IdHit&, std::span<const uint8_t>)> screen_;
  const std::function<bool(int64_t)> keep_going_;
  const size_t keep_;
  const bool map_;
  const int64_t from_;
  const int64_t to_;
  const int64_t size_;  // when the scan starts
  const int threads_;
  const size_t piece_;
  std::vector<Slot> slots_;
  ReadAhead ahead_;  // last: its threads stop before the slots go
};

}  // namespace

ScanSettings SettingsForCores() {
  static const bool one_core = UsableCores() == 1;
  ScanSettings settings;
  if (one_core) {
    settings.map_file = true;
    settings.block_size = size_t{8} << 20;
  }
  return settings;
}

int ScanFile(int fd, const Finder& finder, IdMask mask, const ScanSettings& settings,
             const std::function<void(const IdHit&)>& on_hit,
             const std::function<void(int64_t searched)>& on_progress) {
  FileScan scan(fd, finder, mask, settings);
  return scan.Run(on_hit, on_progress);
}

}  // namespace sonarex::find
