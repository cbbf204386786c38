#pragma once

// The decruncher: a small shared object of sonarex's own, linked to
// libancient (whose interface is C++, and throws), that gives its
// decrunching through the C functions below. sonarex links the C++ runtime
// and its unwinder in, and libancient the shared ones: an exception thrown
// by libancient cannot be caught in sonarex's code, so it is caught here,
// where both are the shared ones. sonarex opens the object when a file first
// starts with a cruncher's ID (see crunched.h).

#include <cstddef>
#include <cstdint>

extern "C" {

struct sonarex_crunched;

// What a call found: the header is not one libancient takes, the data does
// not decrunch, the data decrunched but failed its own check (a checksum),
// or memory ran out.
enum sonarex_crunched_status {
  SONAREX_CRUNCHED_OK = 0,
  SONAREX_CRUNCHED_NOT_TAKEN = 1,
  SONAREX_CRUNCHED_DAMAGED = 2,
  SONAREX_CRUNCHED_CHECK_FAILED = 3,
  SONAREX_CRUNCHED_NO_MEMORY = 4,
};

// Reads the header of the crunched data `bytes` (which must stay as they
// are until it is closed): all of a file when `whole`, else its start;
// `verify`: its checks are made. *crunched: the open data, or null when the
// status is not OK.
int sonarex_crunched_open(const uint8_t* bytes, size_t size, int whole, int verify,
                          struct sonarex_crunched** crunched);
// The sizes its header gives, or -1 when it gives none.
int64_t sonarex_crunched_raw_size(const struct sonarex_crunched* crunched);
int64_t sonarex_crunched_packed_size(const struct sonarex_crunched* crunched);
// Decrunches it (`verify`: checking the result); *bytes, *size: the
// decrunched bytes, valid until it is closed.
int sonarex_crunched_decrunch(struct sonarex_crunched* crunched, int verify, const uint8_t** bytes,
                              size_t* size);
void sonarex_crunched_close(struct sonarex_crunched* crunched);

}  // extern "C"
