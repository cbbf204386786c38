// The decruncher (decruncher.h), built as a shared object of its own over
// libancient.

#include "archives/decruncher.h"

#include <algorithm>
#include <ancient/ancient.hpp>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#define SONAREX_EXPORT __attribute__((visibility("default")))

struct sonarex_crunched {
  std::unique_ptr<ancient::Decompressor> decompressor;
  std::vector<uint8_t> bytes;
};

namespace {

int64_t Size(std::optional<size_t> size) {
  if (!size) return -1;
  return static_cast<int64_t>(std::min<size_t>(*size, INT64_MAX));
}

// What the exception being handled says.
int Status() {
  try {
    throw;
  } catch (const ancient::InvalidFormatError&) {
    return SONAREX_CRUNCHED_NOT_TAKEN;
  } catch (const ancient::VerificationError&) {
    return SONAREX_CRUNCHED_CHECK_FAILED;
  } catch (const std::bad_alloc&) {
    return SONAREX_CRUNCHED_NO_MEMORY;
  } catch (...) {
    return SONAREX_CRUNCHED_DAMAGED;
  }
}

}  // namespace

extern "C" {

SONAREX_EXPORT int sonarex_crunched_open(const uint8_t* bytes, size_t size, int whole, int verify,
                                         sonarex_crunched** crunched) {
  *crunched = nullptr;
  try {
    auto open = std::make_unique<sonarex_crunched>();
    open->decompressor =
        std::make_unique<ancient::Decompressor>(bytes, size, whole != 0, verify != 0);
    *crunched = open.release();
    return SONAREX_CRUNCHED_OK;
  } catch (...) {
    return Status();
  }
}

SONAREX_EXPORT int64_t sonarex_crunched_raw_size(const sonarex_crunched* crunched) {
  return Size(crunched->decompressor->getRawSize());
}

SONAREX_EXPORT int64_t sonarex_crunched_packed_size(const sonarex_crunched* crunched) {
  return Size(crunched->decompressor->getPackedSize());
}

SONAREX_EXPORT int sonarex_crunched_decrunch(sonarex_crunched* crunched, int verify,
                                             const uint8_t** bytes, size_t* size) {
  *bytes = nullptr;
  *size = 0;
  try {
    crunched->bytes = crunched->decompressor->decompress(verify != 0);
  } catch (...) {
    crunched->bytes = {};
    return Status();
  }
  *bytes = crunched->bytes.data();
  *size = crunched->bytes.size();
  return SONAREX_CRUNCHED_OK;
}

SONAREX_EXPORT void sonarex_crunched_close(sonarex_crunched* crunched) { delete crunched; }

}  // extern "C"
