#include "archives/limits.h"
#include "archives/texts.h"

#include <algorithm>

namespace sonarex::archives {

void Inflation::AddOwn(int64_t bytes, bool skipped, const ArchiveLimits& limits) {
  own_.fetch_add(bytes, std::memory_order_relaxed);
  if (outer_ != nullptr) outer_->AddInner(bytes);
  if (skipped) return;
  for (Inflation* level = this; level != nullptr; level = level->outer_) {
    if (level->RatioPast(limits) > 0) level->let_through_.fetch_add(bytes, std::memory_order_relaxed);
  }
}

void Inflation::AddInner(int64_t bytes) {
  inner_.fetch_add(bytes, std::memory_order_relaxed);
  if (outer_ != nullptr) outer_->AddInner(bytes);
}

void Inflation::SetProgress(int64_t read, int64_t stream) {
  read_.store(read, std::memory_order_relaxed);
  stream_.store(stream, std::memory_order_relaxed);
}

int64_t Inflation::total() const {
  return std::max(own_.load(std::memory_order_relaxed), stream_.load(std::memory_order_relaxed)) +
         inner_.load(std::memory_order_relaxed);
}

int64_t Inflation::RatioPast(const ArchiveLimits& limits, int64_t more) const {
  const int64_t inflated = total() + more;
  const int64_t ratio = inflated / std::max<int64_t>(1, read());
  return inflated > limits.bomb_floor && ratio > limits.max_ratio ? ratio : 0;
}

std::string Inflation::Bomb(int64_t own, const ArchiveLimits& limits, int64_t more) const {
  for (const Inflation* level = this; level != nullptr; level = level->outer_) {
    const int64_t ratio = level->RatioPast(limits, more);
    // A member's first bytes are let through, as long as the bomb lets
    // through little: a small member after a bomb is no bomb itself.
    if (ratio > 0 && own >= 0 && own <= limits.bomb_floor &&
        level->let_through_.load(std::memory_order_relaxed) <= 4 * limits.bomb_floor) {
      continue;
    }
    if (ratio > 0) {
      return texts::Bomb(ratio, level != this);
    }
  }
  return "";
}

std::string Inflation::Stopped(const ArchiveLimits& limits) const {
  if (total() <= limits.bomb_stop) return "";
  for (const Inflation* level = this; level != nullptr; level = level->outer_) {
    if (const int64_t ratio = level->RatioPast(limits); ratio > 0) {
      return texts::BombStopped(total(), ratio, level != this);
    }
  }
  return "";
}

std::string RefusedBySize(int64_t declared, const ArchiveLimits& limits) {
  if (declared <= limits.max_member) return "";
  return texts::TooLargeToUnpack(declared);
}

std::string PastLimits(int64_t size, const Inflation& inflation, const ArchiveLimits& limits) {
  if (size > limits.max_member) {
    return texts::UnpacksPast(limits.max_member);
  }
  return inflation.Bomb(size, limits);
}

}  // namespace sonarex::archives
