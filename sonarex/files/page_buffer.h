#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

namespace sonarex {

// A byte buffer that starts on a page boundary. The kernel copies file pages
// into such a buffer several times faster than into one a few bytes off
// (what malloc gives), so every buffer that read() or pread() fills is one.
class PageBuffer {
 public:
  static constexpr size_t kAlign = 4096;

  PageBuffer() = default;
  explicit PageBuffer(size_t size) { Resize(size); }

  // Contents are not kept; new bytes are not zeroed.
  void Resize(size_t size) {
    if (size == size_) return;
    bytes_.reset();
    size_ = 0;
    if (size == 0) return;
    const size_t rounded = (size + kAlign - 1) / kAlign * kAlign;
    void* p = std::aligned_alloc(kAlign, rounded);
    if (p == nullptr) throw std::bad_alloc();
    bytes_.reset(static_cast<uint8_t*>(p));
    size_ = size;
  }

  uint8_t* data() { return bytes_.get(); }
  const uint8_t* data() const { return bytes_.get(); }
  size_t size() const { return size_; }

 private:
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t, Free> bytes_;
  size_t size_ = 0;
};

}  // namespace sonarex
