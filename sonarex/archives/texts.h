#pragma once

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

#include "files/file_error.h"

// Every text the archive reader gives its caller: why a member is not
// scanned, and the damage it found (the command line writes them after
// "sonarex: ARCHIVE:MEMBER: "). libarchive's and zlib's own accounts of
// damage are passed on as they are; a failed read of the file has the
// standard failure text (files/file_error.h).
namespace sonarex::archives::texts {

inline constexpr std::string_view kNoMemory = "not enough memory";
// A failed read or write of the file or of a temporary file (`err`, its
// errno): the standard failure text, and kNoMemory for memory.
inline std::string Failure(int err) {
  if (err == ENOMEM) return std::string(kNoMemory);
  return std::string(FileErrorText(FileErrorFromErrno(err)));
}
inline constexpr std::string_view kDamaged = "damaged: ";
// The first damage past a member: "damaged after member 3: TEXT".
inline std::string DamagedAfter(int64_t members, const std::string& text) {
  return members == 0 ? std::string(kDamaged) + text
                      : "damaged after member " + std::to_string(members) + ": " + text;
}
// Where libarchive gives no account of the damage.
inline constexpr std::string_view kNotReadable = "not readable";
inline constexpr std::string_view kDamagedArchive = "damaged archive";
inline constexpr std::string_view kDamagedData = "damaged data";
inline constexpr std::string_view kReadError = "read error";
// gzip's own reader (layer.cc): "gzip: " and zlib's account.
inline constexpr std::string_view kGzip = "gzip: ";
inline constexpr std::string_view kTruncatedInput = "truncated input";
inline constexpr std::string_view kDamagedStream = "damaged";
inline constexpr std::string_view kDamagedOrCutShort = ": damaged or cut short";  // after the kind

inline std::string TooLargeToUnpack(int64_t declared) {
  return "too large to unpack (" + std::to_string(declared) + " bytes)";
}
inline std::string UnpacksPast(int64_t max_member) {
  return "unpacks to more than " + std::to_string(max_member) + " bytes";
}
// `outer`: the bomb is the archive this one lies in.
inline std::string Bomb(int64_t ratio, bool outer) {
  return "a decompression bomb (" + std::to_string(ratio) + " times its packed size" +
         (outer ? " in the archive it lies in" : "") + "): not unpacked";
}
inline std::string BombStopped(int64_t inflated, int64_t ratio, bool outer) {
  return "the rest not unpacked: a decompression bomb (" + std::to_string(inflated) +
         " bytes inflated, " + std::to_string(ratio) + " times its packed size" +
         (outer ? " in the archive it lies in" : "") + ")";
}
// A limit of the temporary files, as "8 GiB" or "123 bytes".
inline std::string LimitText(int64_t bytes) {
  return bytes % (int64_t{1} << 30) == 0 ? std::to_string(bytes >> 30) + " GiB"
                                         : std::to_string(bytes) + " bytes";
}
inline std::string TempFilesHold(int64_t limit) {
  return "the temporary files would hold more than " + LimitText(limit) + " at once";
}
inline std::string TempFilesWritten(int64_t limit) {
  return "the run's temporary files would pass " + LimitText(limit) + " written";
}
// Crunched files, `name` their cruncher's ("PowerPacker").
inline std::string CrunchedFailsCheck(const std::string& name) {
  return std::string(kDamaged) + "the " + name + " data fails its check";
}
inline std::string CrunchedDoesNotDecrunch(const std::string& name) {
  return std::string(kDamaged) + "the " + name + " data does not decrunch";
}
inline std::string CrunchedCutShort(int64_t read, int64_t packed) {
  return std::string(kDamaged) + "cut short (" + std::to_string(read) + " of the " +
         std::to_string(packed) + " bytes its header gives)";
}
inline std::string TooLargeToDecrunch(int64_t raw) {
  return "too large to decrunch in memory (" + std::to_string(raw) + " bytes)";
}

}  // namespace sonarex::archives::texts
