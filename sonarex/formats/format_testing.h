#pragma once

// Helpers shared by the format tests: the check of a format on bytes in
// memory, what a module player makes of them, and the checks that tests of
// one format make of its variants. The round trip of every format of the
// registry is roundtrip_test.cc.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "formats/format.h"

#ifdef SONAREX_HAVE_OPENMPT
#include <libopenmpt/libopenmpt.h>
#endif

namespace sonarex::formats::testing {

// The check of `format`'s ID number `id_index` on a module whose first byte
// is at `start` of the in-memory file `file`.
inline Check CheckInMemory(const Format& format, size_t id_index, std::span<const uint8_t> file,
                           int64_t start) {
  const ReadAtFn read = [file](int64_t offset, std::span<uint8_t> out) {
    // A check reads only the bytes of the file.
    EXPECT_TRUE(offset >= 0 &&
                offset + static_cast<int64_t>(out.size()) <= static_cast<int64_t>(file.size()))
        << "read of " << out.size() << " bytes at " << offset << " in a file of " << file.size();
    for (size_t i = 0; i < out.size(); ++i) {
      const int64_t at = offset + static_cast<int64_t>(i);
      out[i] =
          at >= 0 && at < static_cast<int64_t>(file.size()) ? file[static_cast<size_t>(at)] : 0;
    }
    return true;
  };
  return format.check(format.ids[id_index], start, static_cast<int64_t>(file.size()), read);
}

// The check of `format`'s first ID on `module` at the start of a file of
// `file_size` bytes, zeros past the module; *bytes_read: how many bytes the
// check read.
inline Check CheckInLargeFile(const Format& format, std::span<const uint8_t> module,
                              int64_t file_size, int64_t* bytes_read) {
  *bytes_read = 0;
  const ReadAtFn read = [&](int64_t offset, std::span<uint8_t> out) {
    *bytes_read += static_cast<int64_t>(out.size());
    for (size_t i = 0; i < out.size(); ++i) {
      const auto at = static_cast<uint64_t>(offset) + i;
      out[i] = at < module.size() ? module[at] : 0;
    }
    return true;
  };
  return format.check(format.ids[0], 0, file_size, read);
}

// Moves the part that the big-endian 32-bit offset at `at` of `module` places
// to `offset` (its bytes become the file's zeros there), and returns the
// check of a file of 3 GiB that starts with it: the parts are measured
// without reading every byte before that offset.
inline Check CheckWithPartMoved(const Format& format, std::vector<uint8_t>& module, size_t at,
                                uint32_t offset) {
  for (int i = 0; i < 4; ++i) module[at + static_cast<size_t>(i)] = static_cast<uint8_t>(offset >> (24 - 8 * i));
  int64_t read = 0;
  const Check check = CheckInLargeFile(format, module, int64_t{3} << 30, &read);
  EXPECT_LT(read, int64_t{1} << 20);
  return check;
}

// What a module player makes of some bytes.
struct PlayerView {
  bool available = false;  // a player is built in
  bool loaded = false;
  std::string type;  // the player's short type name ("xm", "it", ...)
  std::string title;
  std::string message;  // the song message, read after every other part in some formats
  double duration = 0;
};

inline PlayerView LoadInPlayer(std::span<const uint8_t> bytes) {
  PlayerView view;
#ifdef SONAREX_HAVE_OPENMPT
  view.available = true;
  openmpt_module* mod = openmpt_module_create_from_memory2(
      bytes.data(), bytes.size(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (mod == nullptr) return view;
  view.loaded = true;
  auto meta = [mod](const char* key) {
    const char* value = openmpt_module_get_metadata(mod, key);
    std::string text = value != nullptr ? value : "";
    openmpt_free_string(value);
    return text;
  };
  view.type = meta("type");
  view.title = meta("title");
  view.message = meta("message");
  view.duration = openmpt_module_get_duration_seconds(mod);
  openmpt_module_destroy(mod);
#else
  (void)bytes;
#endif
  return view;
}

inline std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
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
