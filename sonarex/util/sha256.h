#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace sonarex::util {

// SHA-256 over data given in pieces of any size.
class Sha256 {
 public:
  using Digest = std::array<uint8_t, 32>;

  // The portable rounds, or the processor's SHA instructions (several times
  // faster: every module found is hashed).
  enum class Kind { kPortable, kShaNi };
  static bool Available(Kind kind);
  static Kind Best();

  explicit Sha256(Kind kind = Best());
  void Update(std::span<const uint8_t> data);
  // The digest of everything given; the object is spent.
  Digest Finish();

  static std::string Hex(const Digest& digest);

 private:
  void Blocks(const uint8_t* data, size_t count);

  Kind kind_;
  std::array<uint32_t, 8> state_;
  std::array<uint8_t, 64> buffer_{};
  size_t buffered_ = 0;
  uint64_t length_ = 0;  // bytes given
};

}  // namespace sonarex::util
