#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace sonarex {

// A byte buffer that starts on a page boundary. The kernel copies file pages
// into such a buffer several times faster than into one a few bytes off
// (what malloc gives), so every buffer that read() or pread() fills is one.
// The pages are mapped for the buffer alone and unmapped with it: from the
// heap, buffers of a few hundred KiB made and freed once per scanned file
// left the heap a ring's worth larger after every file.
class PageBuffer {
 public:
  static constexpr size_t kAlign = 4096;

  PageBuffer() = default;
  explicit PageBuffer(size_t size) { Resize(size); }

  // Contents are not kept; new bytes are zeros.
  void Resize(size_t size) {
    if (size == size_) return;
    bytes_.reset();
    size_ = 0;
    if (size == 0) return;
    const size_t rounded = (size + kAlign - 1) / kAlign * kAlign;
    void* p = ::mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    bytes_ = std::unique_ptr<uint8_t, Unmap>(static_cast<uint8_t*>(p), Unmap{rounded});
    size_ = size;
  }

  uint8_t* data() { return bytes_.get(); }
  const uint8_t* data() const { return bytes_.get(); }
  size_t size() const { return size_; }

 private:
  struct Unmap {
    Unmap() : length(0) {}
    explicit Unmap(size_t n) : length(n) {}
    void operator()(uint8_t* p) const { ::munmap(p, length); }
    size_t length;
  };
  std::unique_ptr<uint8_t, Unmap> bytes_;
  size_t size_ = 0;
};

}  // namespace sonarex
