#include "archives/source.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "archives/library.h"
#include "archives/texts.h"

namespace sonarex::archives {

namespace {

la_ssize_t Read(archive* a, Source* s, const void** out) {
  if (s->position >= s->size) return 0;
  if (s->memory != nullptr) {
    *out = s->memory + s->position;
    const int64_t n = s->size - s->position;
    s->position = s->size;
    return static_cast<la_ssize_t>(n);
  }
  const size_t want = s->next_read;
  s->next_read = std::min(s->next_read * 4, Source::kBuffer);
  if (s->position == 0 && s->preloaded > 0) {
    *out = s->buffer.get();
    s->position = s->preloaded;
    s->Show(0, s->buffer.get(), s->preloaded);
    return static_cast<la_ssize_t>(s->preloaded);
  }
  const size_t length =
      static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(want), s->size - s->position));
  uint8_t* buffer = s->Buffer(length);
  s->preloaded = 0;  // the buffer takes other bytes now
  const ssize_t n = s->ReadAt(buffer, length, s->position);
  if (n < 0) {
    Library(nullptr)->archive_set_error(a, errno, "%s", std::strerror(errno));
    return -1;
  }
  s->Show(s->position, buffer, n);
  s->position += n;
  *out = buffer;
  return n;
}

}  // namespace

la_ssize_t ReadSource(archive* a, void* data, const void** out) {
  // Nothing may be thrown through libarchive: the bytes shown to `seen` are
  // searched, which takes memory.
  try {
    return Read(a, static_cast<Source*>(data), out);
  } catch (const std::bad_alloc&) {
    Library(nullptr)->archive_set_error(a, ENOMEM, "%s", texts::kNoMemory.data());
    return -1;
  }
}

la_int64_t SkipSource(archive*, void* data, la_int64_t request) {
  auto* s = static_cast<Source*>(data);
  // While the bytes are shown, libarchive reads what it would skip.
  if (s->seen != nullptr) return 0;
  const int64_t skipped = std::max<int64_t>(0, std::min(request, s->size - s->position));
  s->position += skipped;
  return skipped;
}

la_int64_t SeekSource(archive*, void* data, la_int64_t offset, int whence) {
  auto* s = static_cast<Source*>(data);
  int64_t to = offset;
  if (whence == SEEK_CUR) to += s->position;
  if (whence == SEEK_END) to += s->size;
  if (to < 0) return ARCHIVE_FATAL;
  s->position = to;
  return to;
}

}  // namespace sonarex::archives
