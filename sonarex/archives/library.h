#pragma once

// libarchive's functions as the archive reader calls them: a table of
// pointers filled when the library is first needed.

#include <archive.h>
#include <archive_entry.h>

#include <string>

namespace sonarex::archives {

// libarchive, opened when a file first carries an archive's marker: most
// runs read none, and the library with its own (XML, ICU, crypto,
// compressors) takes milliseconds to load. Its headers give each function's
// type.
#define SONAREX_LIBARCHIVE_FUNCTIONS(X)         \
  X(archive_entry_filetype)                     \
  X(archive_entry_pathname)                     \
  X(archive_entry_size)                         \
  X(archive_entry_size_is_set)                  \
  X(archive_errno)                              \
  X(archive_error_string)                       \
  X(archive_filter_bytes)                       \
  X(archive_filter_code)                        \
  X(archive_filter_count)                       \
  X(archive_format)                             \
  X(archive_read_data_block)                    \
  X(archive_read_free)                          \
  X(archive_read_new)                           \
  X(archive_read_next_header)                   \
  X(archive_read_open1)                         \
  X(archive_read_set_callback_data)             \
  X(archive_read_set_read_callback)             \
  X(archive_read_set_seek_callback)             \
  X(archive_read_set_skip_callback)             \
  X(archive_read_support_filter_bzip2)          \
  X(archive_read_support_filter_compress)       \
  X(archive_read_support_filter_gzip)           \
  X(archive_read_support_filter_lzma)           \
  X(archive_read_support_filter_rpm)            \
  X(archive_read_support_filter_xz)             \
  X(archive_read_support_filter_zstd)           \
  X(archive_read_support_format_7zip)           \
  X(archive_read_support_format_ar)             \
  X(archive_read_support_format_cab)            \
  X(archive_read_support_format_cpio)           \
  X(archive_read_support_format_iso9660)        \
  X(archive_read_support_format_lha)            \
  X(archive_read_support_format_rar)            \
  X(archive_read_support_format_rar5)           \
  X(archive_read_support_format_raw)            \
  X(archive_read_support_format_tar)            \
  X(archive_read_support_format_zip_seekable)   \
  X(archive_read_support_format_zip_streamable) \
  X(archive_set_error)

static_assert(ARCHIVE_VERSION_NUMBER / 1000000 == 3, "libarchive 3 is libarchive.so.13");

struct ArchiveLibrary {
#define SONAREX_POINTER(name) decltype(&::name) name = nullptr;
  SONAREX_LIBARCHIVE_FUNCTIONS(SONAREX_POINTER)
#undef SONAREX_POINTER

  template <typename Resolve>
  void ForEach(Resolve resolve) {
#define SONAREX_RESOLVE(name) name = reinterpret_cast<decltype(name)>(resolve(#name));
    SONAREX_LIBARCHIVE_FUNCTIONS(SONAREX_RESOLVE)
#undef SONAREX_RESOLVE
  }
};

// The library's functions, or null when it cannot be loaded (`*error` then
// says why).
const ArchiveLibrary* Library(std::string* error);

struct ArchiveFree {
  void operator()(archive* a) const { Library(nullptr)->archive_read_free(a); }
};

}  // namespace sonarex::archives
