#include "archives/testing/archive_writer.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace sonarex::testing {

namespace {

void Put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
void PutText(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }

uint32_t Crc32(const uint8_t* p, size_t n) {
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
  }
  return ~crc;
}

uint16_t Crc16(const Bytes& b) {
  uint16_t crc = 0;
  for (uint8_t byte : b) {
    crc ^= byte;
    for (int k = 0; k < 8; ++k)
      crc = static_cast<uint16_t>((crc >> 1) ^ (0xA001 & (0 - (crc & 1))));
  }
  return crc;
}

constexpr uint16_t kDosDate = (20 << 9) | (1 << 5) | 1;  // 2000-01-01

la_ssize_t Collect(archive*, void* out, const void* data, size_t n) {
  auto* b = static_cast<Bytes*>(out);
  b->insert(b->end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + n);
  return static_cast<la_ssize_t>(n);
}

}  // namespace

Bytes Rar(const std::string& name, const Bytes& data) {
  Bytes b = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
  auto block = [&](Bytes head) {  // head from its type byte on
    const uint32_t crc = Crc32(head.data(), head.size()) & 0xFFFF;
    Put16(b, crc);
    b.insert(b.end(), head.begin(), head.end());
  };
  Bytes main = {0x73};
  Put16(main, 0);
  Put16(main, 13);
  Put16(main, 0);
  Put32(main, 0);
  block(main);
  Bytes file = {0x74};
  Put16(file, 0x8000);
  Put16(file, static_cast<uint32_t>(32 + name.size()));
  Put32(file, static_cast<uint32_t>(data.size()));
  Put32(file, static_cast<uint32_t>(data.size()));
  file.push_back(3);  // Unix
  Put32(file, Crc32(data.data(), data.size()));
  Put32(file, uint32_t{kDosDate} << 16);
  file.push_back(20);
  file.push_back(0x30);  // stored
  Put16(file, static_cast<uint32_t>(name.size()));
  Put32(file, 0100644);
  PutText(file, name);
  block(file);
  b.insert(b.end(), data.begin(), data.end());
  Bytes end = {0x7B};
  Put16(end, 0x4000);
  Put16(end, 7);
  block(end);
  return b;
}

Bytes Lha(const std::string& name, const Bytes& data) {
  Bytes h;
  PutText(h, "-lh0-");
  Put32(h, static_cast<uint32_t>(data.size()));
  Put32(h, static_cast<uint32_t>(data.size()));
  Put32(h, uint32_t{kDosDate} << 16);
  h.push_back(0x20);
  h.push_back(0);  // header level
  h.push_back(static_cast<uint8_t>(name.size()));
  PutText(h, name);
  Put16(h, Crc16(data));
  uint8_t sum = 0;
  for (uint8_t byte : h) sum = static_cast<uint8_t>(sum + byte);
  Bytes b = {static_cast<uint8_t>(h.size()), sum};
  b.insert(b.end(), h.begin(), h.end());
  b.insert(b.end(), data.begin(), data.end());
  b.push_back(0);
  return b;
}

Bytes Cab(const std::string& name, const Bytes& data) {
  const uint32_t files_at = 36 + 8;
  const uint32_t data_at = files_at + 16 + static_cast<uint32_t>(name.size()) + 1;
  const uint32_t total = data_at + 8 + static_cast<uint32_t>(data.size());
  Bytes b;
  PutText(b, "MSCF");
  for (uint32_t v : {0u, total, 0u, files_at, 0u}) Put32(b, v);
  b.push_back(3);
  b.push_back(1);
  for (uint32_t v : {1u, 1u, 0u, 0u, 0u}) Put16(b, v);  // folders, files, flags, set, index
  Put32(b, data_at);
  Put16(b, 1);  // one data block
  Put16(b, 0);  // stored
  Put32(b, static_cast<uint32_t>(data.size()));
  Put32(b, 0);
  for (uint32_t v : {0u, uint32_t{kDosDate}, 0u, 0x20u}) Put16(b, v);
  PutText(b, name);
  b.push_back(0);
  Put32(b, 0);  // no checksum
  Put16(b, static_cast<uint32_t>(data.size()));
  Put16(b, static_cast<uint32_t>(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

Bytes Written(const WrittenKind& kind, const Members& members) {
  Bytes out;
  archive* a = archive_write_new();
  EXPECT_EQ(archive_write_set_format(a, kind.format), ARCHIVE_OK) << kind.label;
  if (kind.filter != ARCHIVE_FILTER_NONE) {
    EXPECT_EQ(archive_write_add_filter(a, kind.filter), ARCHIVE_OK) << kind.label;
  }
  if (kind.options != nullptr) {
    EXPECT_EQ(archive_write_set_options(a, kind.options), ARCHIVE_OK) << kind.label;
  }
  archive_write_set_bytes_in_last_block(a, 1);
  archive_write_open(a, &out, nullptr, Collect, nullptr);
  for (const auto& [name, data] : members) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
    EXPECT_EQ(archive_write_header(a, e), ARCHIVE_OK) << kind.label << archive_error_string(a);
    // Large members in pieces, so that a bomb costs no second copy.
    for (size_t at = 0; at < data.size(); at += 1 << 20) {
      archive_write_data(a, data.data() + at, std::min<size_t>(1 << 20, data.size() - at));
    }
    archive_entry_free(e);
  }
  EXPECT_EQ(archive_write_close(a), ARCHIVE_OK) << kind.label << archive_error_string(a);
  archive_write_free(a);
  return out;
}

const WrittenKind kZip{"zip", ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_NONE};
const WrittenKind kZipStored{"zip", ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_NONE,
                             "zip:compression=store"};
const WrittenKind kTarGz{"tar.gz", ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, ARCHIVE_FILTER_GZIP};
const WrittenKind kTarXz{"tar.xz", ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, ARCHIVE_FILTER_XZ};

// An ar archive, the outer layer of a Debian package: a magic line, then per
// member a 60-byte text header and the bytes, padded to an even length.
Bytes Ar(const Members& members) {
  const std::string magic = "!<arch>\n";
  Bytes out(magic.begin(), magic.end());
  for (const auto& [name, data] : members) {
    char header[61];
    std::snprintf(header, sizeof header, "%-16s%-12d%-6d%-6d%-8o%-10zu`\n", (name + "/").c_str(), 0,
                  0, 0, 0100644, data.size());
    out.insert(out.end(), header, header + 60);
    out.insert(out.end(), data.begin(), data.end());
    if (data.size() % 2 != 0) out.push_back('\n');
  }
  return out;
}

// An old binary cpio archive in little-endian order, which libarchive reads
// but no longer writes: 26-byte headers of 16-bit words, names and data
// padded to even lengths, a "TRAILER!!!" entry at the end.
Bytes BinaryCpio(const std::string& name, const Bytes& data) {
  Bytes out;
  const auto word = [&out](size_t v) {
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>(v >> 8 & 0xFF));
  };
  const auto entry = [&](const std::string& n, const Bytes& d, unsigned mode) {
    for (const size_t v : {size_t{070707}, size_t{0}, size_t{1}, size_t{mode}, size_t{0}, size_t{0},
                           size_t{1}, size_t{0}, size_t{0}, size_t{0}}) {
      word(v);  // magic, dev, ino, mode, uid, gid, nlink, rdev, mtime
    }
    word(n.size() + 1);
    word(d.size() >> 16);  // the size's high word first
    word(d.size() & 0xFFFF);
    out.insert(out.end(), n.begin(), n.end());
    out.push_back(0);
    if (out.size() % 2 != 0) out.push_back(0);
    out.insert(out.end(), d.begin(), d.end());
    if (out.size() % 2 != 0) out.push_back(0);
  };
  entry(name, data, 0100644);
  entry("TRAILER!!!", {}, 0);
  return out;
}

}  // namespace sonarex::testing
