#include "formats/s3m.h"

#include <algorithm>
#include <cstring>

#include "formats/registry.h"

namespace sonarex::formats {

namespace s3m {

namespace {

constexpr char kByte[] = "byte %d is 0x%02x (0x%02x)";
constexpr char kFileType[] = "file type %d (%d)";
constexpr char kCount[] = "%d %s (%d-%d)";
constexpr char kSampleFormat[] = "sample format %d (1 or 2)";
constexpr char kPartInHeader[] = "%s %d at %lld inside the header";
constexpr char kInstrumentType[] = "instrument %d type %d (0-7)";
constexpr char kInstrumentMarker[] = "instrument %d has no %s marker";
constexpr char kInstrumentVolume[] = "instrument %d volume %d (0-64)";
constexpr char kPacking[] = "instrument %d packing %d (0, 1 or 4)";
constexpr char kSampleInHeader[] = "sample %d data at %lld inside the header";
constexpr char kPatternLength[] = "pattern %d length %d (2-%d)";

// A packed pattern holds at most 6 bytes per cell and an end byte per row
// after its length word, which counts itself.
constexpr int kMaxPatternLength = 2 + 64 * (32 * 6 + 1);

// Parts begin at paragraphs of 16 bytes; the gap after sample data holds
// this byte (the silence of unsigned 8-bit samples).
constexpr int kParagraph = 16;
constexpr uint8_t kSampleFiller = 0x80;

std::string HeaderFault(const Id& id, const Header& h) {
  if (std::string fault = IdFault(id, h); !fault.empty()) return fault;
  if (h.eof != 0x1A) return Say(kByte, static_cast<int>(offsetof(Header, eof)), h.eof, 0x1A);
  if (h.type != 16) return Say(kFileType, h.type, 16);
  const int orders = static_cast<int>(h.orders.get());
  const int instruments = static_cast<int>(h.instruments.get());
  const int patterns = static_cast<int>(h.patterns.get());
  const int sample_format = static_cast<int>(h.sample_format.get());
  if (orders > 256) return Say(kCount, orders, "orders", 0, 256);
  if (instruments > 255) return Say(kCount, instruments, "instruments", 0, 255);
  if (patterns > 256) return Say(kCount, patterns, "patterns", 0, 256);
  if (sample_format != 1 && sample_format != 2) return Say(kSampleFormat, sample_format);
  return {};
}

// The order and parapointer tables complete the header; the module ends
// with the furthest instrument, sample data or pattern they place.
void MeasureParts(const ModuleView& m, const Id&, const Header& h, Check& out) {
  const int orders = static_cast<int>(h.orders.get());
  const int instruments = static_cast<int>(h.instruments.get());
  const int patterns = static_cast<int>(h.patterns.get());
  const int tables = orders + 2 * (instruments + patterns);
  // The channel pans follow the tables, but a part may begin among them:
  // some trackers set the byte that announces them without writing them,
  // and players read the 32 bytes wherever they are, whatever they hold
  // (pans without their bit 5 set are ignored). So the header that no part
  // may overlap ends with the tables; the pans must lie in the file all the
  // same.
  const int64_t tables_end = int64_t{sizeof(Header)} + tables;
  const int64_t header_end = tables_end + (h.default_pan == kPanTable ? 32 : 0);
  if (!m.Inside(0, header_end)) {
    out.reason = why::kHeaderCut;
    return;
  }
  std::array<uint8_t, 256 + 2 * (255 + 256)> t;
  if (!m.Read(sizeof(Header), std::span(t).first(static_cast<size_t>(tables)))) {
    out.reason = why::kReadFailed;
    return;
  }
  const uint8_t* pointers = t.data() + orders;
  int64_t end = header_end;
  bool sample_data_last = false;  // the furthest part is sample data
  auto reach = [&](int64_t part_end, bool sample_data) {
    if (part_end > end) {
      end = part_end;
      sample_data_last = sample_data;
    } else if (part_end == end) {
      sample_data_last = sample_data_last || sample_data;
    }
  };
  for (int i = 0; i < instruments; ++i) {
    const int64_t at = int64_t{U16le(pointers + 2 * i)} * kParagraph;
    if (at == 0) continue;
    if (at < tables_end) {
      out.reason = Say(kPartInHeader, "instrument", i + 1, static_cast<long long>(at));
      return;
    }
    reach(at + int64_t{sizeof(InstrumentHeader)}, false);
    if (!m.Inside(at, sizeof(InstrumentHeader))) continue;  // cut off, and with it its sample
    InstrumentHeader ih;
    if (!m.ReadRecord(at, &ih)) {
      out.reason = why::kReadFailed;
      return;
    }
    const int type = ih.type;
    if (type > 7) {
      out.reason = Say(kInstrumentType, i + 1, type);
      return;
    }
    if (type == 0) continue;
    const char* marker = type == 1 ? "SCRS" : "SCRI";
    if (std::memcmp(ih.marker, marker, 4) != 0) {
      out.reason = Say(kInstrumentMarker, i + 1, marker);
      return;
    }
    if (type != 1) continue;  // an AdLib instrument has no sample data
    if (ih.volume > 64) {
      out.reason = Say(kInstrumentVolume, i + 1, ih.volume);
      return;
    }
    const int64_t length = ih.length.get();
    int64_t bytes = length * (ih.flags & 4 ? 2 : 1) * (ih.flags & 2 ? 2 : 1);
    if (ih.packing == 4) {
      bytes = length == 0 ? 0 : 16 + (length + 1) / 2;  // 4-bit ADPCM with its table
    } else if (ih.packing > 1) {
      out.reason = Say(kPacking, i + 1, ih.packing);
      return;
    }
    if (bytes == 0) continue;
    const int64_t data_at = (int64_t{ih.data_high} << 16 | ih.data_low.get()) * kParagraph;
    if (data_at < tables_end) {
      out.reason = Say(kSampleInHeader, i + 1, static_cast<long long>(data_at));
      return;
    }
    reach(data_at + bytes, true);
  }
  for (int p = 0; p < patterns; ++p) {
    const int64_t at = int64_t{U16le(pointers + 2 * (instruments + p))} * kParagraph;
    if (at == 0) continue;  // an empty pattern
    if (at < tables_end) {
      out.reason = Say(kPartInHeader, "pattern", p, static_cast<long long>(at));
      return;
    }
    if (!m.Inside(at, 2)) {
      reach(at + 2, false);
      continue;
    }
    Le16 word;
    if (!m.ReadRecord(at, &word)) {
      out.reason = why::kReadFailed;
      return;
    }
    const int length = static_cast<int>(word.get());
    if (length > kMaxPatternLength) {
      out.reason = Say(kPatternLength, p, length, kMaxPatternLength);
      return;
    }
    reach(at + std::max(length, 2), false);
  }
  // Trackers write each sample's data padded to a paragraph with the filler
  // byte, the last one too; players ignore the padding, but the saved file
  // holds it. Counted only where all of it is there.
  const int64_t padding = (kParagraph - end % kParagraph) % kParagraph;
  if (sample_data_last && padding > 0 && m.Inside(end, padding)) {
    std::array<uint8_t, kParagraph> tail;
    if (!m.Read(end, std::span(tail).first(static_cast<size_t>(padding)))) {
      out.reason = why::kReadFailed;
      return;
    }
    if (std::all_of(tail.begin(), tail.begin() + padding,
                    [](uint8_t b) { return b == kSampleFiller; })) {
      end += padding;
    }
  }
  out.length = end;
}

}  // namespace

// "SCRM" is also the ID of an STX, which starts 16 bytes before an S3M
// would and holds its fixed 32-bit 1 where an S3M has its 0x1A and file
// type: there is no S3M there.
bool InStxHeader(int64_t start, int64_t file_size, const ReadAtFn& read) {
  std::array<uint8_t, 4> field{};
  const int64_t at = start + offsetof(Header, eof);
  return at >= 0 && at + 4 <= file_size && read(at, field) &&
         field == std::array<uint8_t, 4>{1, 0, 0, 0};
}

Check CheckModule(const Id& id, int64_t start, int64_t file_size, const ReadAtFn& read) {
  if (InStxHeader(start, file_size, read)) {
    Check out;
    out.reason = "the ID of an STX 16 bytes before";
    out.not_a_find = true;
    return out;
  }
  return CheckInSteps<Header, HeaderFault, MeasureParts, &Header::title>(id, start, file_size,
                                                                         read);
}

}  // namespace s3m

const Format& S3m() { return s3m::kFormat; }

}  // namespace sonarex::formats
