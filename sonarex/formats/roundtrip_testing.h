#pragma once

// Checks every format with a module builder shares: the builder's module
// plays in a module player, its check measures it exactly wherever it lies,
// a cut module is truncated once its header is whole, and random bytes
// around the format's IDs never pass; and the parts of those checks that
// format tests of their own share.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "formats/format.h"
#include "formats/format_testing.h"

namespace sonarex::formats::testing {

struct RoundTripCase {
  const Format& format;
  size_t id_index;  // the ID the built module carries
  std::vector<uint8_t> module;
  std::string player_type;  // the player's type name for the format
  std::string title;
  int64_t header_size;  // a cut module needs this many bytes to be checked
  // Cuts between two parts where nothing counted says more is to come: the
  // module cut there looks whole.
  std::vector<int64_t> whole_looking_cuts = {};
};

inline std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// Modules with a few bytes changed at random: the check reads nothing
// outside the file, and whatever it accepts its cheap pre-test lets through.
inline void ExpectMutantsHandled(const RoundTripCase& c, int tries = 3000) {
  std::mt19937 rng(11);
  const Id& id = c.format.ids[c.id_index];
  for (int t = 0; t < tries; ++t) {
    std::vector<uint8_t> bytes = c.module;
    // Mostly the header and the parts near it, where the fields are.
    const size_t span = std::min(bytes.size(), static_cast<size_t>(c.header_size) * 2 + 64);
    for (int k = 1 + static_cast<int>(rng() % 6); k > 0; --k) {
      const size_t at = rng() % span;
      if (at >= static_cast<size_t>(id.offset) && at < id.offset + id.bytes.size()) continue;
      bytes[at] = static_cast<uint8_t>(rng());
    }
    if (rng() % 4 == 0) bytes.resize(rng() % bytes.size());
    const Check check = CheckInMemory(c.format, c.id_index, bytes, 0);
    if (!check.valid) continue;
    EXPECT_GE(check.length, 1);
    EXPECT_EQ(check.truncated, check.length > static_cast<int64_t>(bytes.size()));
    if (c.format.plausible != nullptr) {
      EXPECT_TRUE(
          c.format.plausible(id, std::span(bytes).first(std::min<size_t>(bytes.size(), 64))))
          << "try " << t;
    }
  }
}

inline void ExpectRoundTrip(const RoundTripCase& c) {
  const auto size = static_cast<int64_t>(c.module.size());
  const Id& id = c.format.ids[c.id_index];
  ASSERT_EQ(std::string(c.module.begin() + id.offset,
                        c.module.begin() + id.offset + static_cast<long>(id.bytes.size())),
            id.bytes);

  const PlayerView player = LoadInPlayer(c.module);
  if (player.available) {
    EXPECT_TRUE(player.loaded);
    EXPECT_EQ(player.type, c.player_type);
    EXPECT_EQ(player.title, c.title);
    EXPECT_GT(player.duration, 1.0);  // the order list plays its patterns
  }

  const Check whole = CheckInMemory(c.format, c.id_index, c.module, 0);
  EXPECT_TRUE(whole.valid) << whole.reason;
  EXPECT_FALSE(whole.truncated);
  EXPECT_EQ(whole.length, size);
  EXPECT_EQ(whole.title, c.title);
  if (c.format.plausible != nullptr) {
    for (size_t n = 0; n <= std::min<size_t>(c.module.size(), 64); ++n)
      EXPECT_TRUE(c.format.plausible(id, std::span(c.module).first(n))) << n << " bytes";
  }

  // Inside other bytes, with random bytes after it.
  const std::vector<uint8_t> before = RandomBytes(333, 1);
  std::vector<uint8_t> file = before;
  file.insert(file.end(), c.module.begin(), c.module.end());
  const std::vector<uint8_t> after = RandomBytes(4099, 2);
  file.insert(file.end(), after.begin(), after.end());
  const Check inside = CheckInMemory(c.format, c.id_index, file, 333);
  EXPECT_TRUE(inside.valid) << inside.reason;
  EXPECT_FALSE(inside.truncated);
  EXPECT_EQ(inside.length, size);

  ExpectMutantsHandled(c);

  // Cut off: truncated once the header is whole, rejected before.
  for (int64_t n = 0; n < size; ++n) {
    const std::span<const uint8_t> cut(c.module.data(), static_cast<size_t>(n));
    const Check check = CheckInMemory(c.format, c.id_index, cut, 0);
    if (n < c.header_size) {
      EXPECT_FALSE(check.valid) << "cut at " << n;
    } else if (std::find(c.whole_looking_cuts.begin(), c.whole_looking_cuts.end(), n) !=
               c.whole_looking_cuts.end()) {
      EXPECT_TRUE(check.valid && !check.truncated && check.length == n) << "cut at " << n;
    } else {
      EXPECT_TRUE(check.valid && check.truncated) << "cut at " << n << ": " << check.reason;
      EXPECT_GT(check.length, n);
    }
  }
}

// Random bytes carrying one of the format's IDs at its place never pass.
inline void ExpectRandomRejected(const Format& format, int tries = 3000) {
  std::mt19937 rng(7);
  for (size_t i = 0; i < format.ids.size(); ++i) {
    const Id& id = format.ids[i];
    int accepted = 0;
    for (int t = 0; t < tries; ++t) {
      std::vector<uint8_t> bytes = RandomBytes(4096, static_cast<uint32_t>(rng()));
      std::copy(id.bytes.begin(), id.bytes.end(), bytes.begin() + id.offset);
      if (CheckInMemory(format, i, bytes, 0).valid) ++accepted;
    }
    EXPECT_EQ(accepted, 0) << "ID " << id.bytes;
  }
}

// A module changed by `edit` is rejected with a reason that holds `reason`.
struct NearMiss {
  const char* what;
  std::function<void(std::vector<uint8_t>&)> edit;
  const char* reason;
};

inline void ExpectNearMisses(const Format& format, size_t id_index,
                             const std::vector<uint8_t>& module,
                             std::initializer_list<NearMiss> cases) {
  for (const NearMiss& c : cases) {
    std::vector<uint8_t> bytes = module;
    c.edit(bytes);
    const Check check = CheckInMemory(format, id_index, bytes, 0);
    EXPECT_FALSE(check.valid) << c.what;
    EXPECT_EQ(check.length, -1) << c.what << ": a rejected find has no length";
    EXPECT_NE(check.reason.find(c.reason), std::string::npos)
        << c.what << ": '" << check.reason << "' lacks '" << c.reason << "'";
  }
}

// The module followed by 5000 random bytes measures as the module alone.
inline void ExpectMeasuredBeforeTrailingBytes(const Format& format,
                                              const std::vector<uint8_t>& module,
                                              std::mt19937& random) {
  std::vector<uint8_t> padded = module;
  for (int i = 0; i < 5000; ++i) padded.push_back(static_cast<uint8_t>(random()));
  const Check more = CheckInMemory(format, 0, padded, 0);
  ASSERT_TRUE(more.valid) << more.reason;
  EXPECT_EQ(more.length, static_cast<int64_t>(module.size()));
}

// The module cut at every byte up to 16 past `header_end`, then every
// `step`: invalid while the header is cut, truncated after it.
inline void ExpectCutsTruncatedAfterHeader(const Format& format, const std::vector<uint8_t>& module,
                                           size_t header_end, size_t step) {
  for (size_t cut = 0; cut < module.size(); cut += cut < header_end + 16 ? 1 : step) {
    const std::vector<uint8_t> part(module.begin(),
                                    module.begin() + static_cast<std::ptrdiff_t>(cut));
    const Check check = CheckInMemory(format, 0, part, 0);
    if (cut < header_end) {
      ASSERT_FALSE(check.valid) << cut;
      EXPECT_EQ(check.reason, "header cut off by the end of the file");
    } else {
      ASSERT_TRUE(check.valid) << cut << ": " << check.reason;
      EXPECT_TRUE(check.truncated) << cut;
      EXPECT_GT(check.length, static_cast<int64_t>(cut));
      EXPECT_LE(check.length, static_cast<int64_t>(module.size()));
    }
  }
}

// The module found whole inside a package as game engines keep them: a
// header, a table of names (`name` and another) and offsets, the module, then
// other data.
inline void ExpectFoundInPackage(const Format& format, const std::vector<uint8_t>& module,
                                 const std::string& name) {
  std::vector<uint8_t> package = {'P', 'A', 'K', 0x1A, 2, 0, 0, 0};
  const std::string names[] = {name, "level.dat"};
  const size_t module_at = 8 + 2 * 40;
  for (const std::string& n : names) {
    std::vector<uint8_t> entry(40, 0);
    std::copy(n.begin(), n.end(), entry.begin());
    package.insert(package.end(), entry.begin(), entry.end());
  }
  package[8 + 32] = static_cast<uint8_t>(module_at);
  package.insert(package.end(), module.begin(), module.end());
  for (int i = 0; i < 3000; ++i) package.push_back(static_cast<uint8_t>(i * 7));
  const Check check = CheckInMemory(format, 0, package, module_at);
  ASSERT_TRUE(check.valid) << check.reason;
  EXPECT_EQ(check.length, static_cast<int64_t>(module.size()));
  EXPECT_FALSE(check.truncated);
}

}  // namespace sonarex::formats::testing
