#include "text/cp437.h"

#include <array>
#include <climits>
#include <cwchar>
#include <unordered_map>

namespace sonarex::text {
namespace {

// Glyphs of code page 437. 0x00 is drawn blank like 0x20.
constexpr std::array<char32_t, 256> kGlyphs = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642,
    0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020, 0x0021, 0x0022, 0x0023,
    0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B,
    0x003C, 0x003D, 0x003E, 0x003F, 0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053,
    0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B,
    0x006C, 0x006D, 0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302, 0x00C7, 0x00FC, 0x00E9, 0x00E2,
    0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566,
    0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0,
    0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A,
    0x207F, 0x00B2, 0x25A0, 0x00A0,
};

}  // namespace

char32_t Cp437ToUnicode(std::uint8_t b) { return kGlyphs[b]; }

int UnicodeToCp437(char32_t cp) {
  if (cp >= 0x20 && cp < 0x7F) return static_cast<int>(cp);
  static const std::unordered_map<char32_t, int> reverse = [] {
    std::unordered_map<char32_t, int> m;
    for (int b = 0x80; b < 256; ++b) m.emplace(kGlyphs[b], b);
    for (int b = 1; b < 0x20; ++b) m.emplace(kGlyphs[b], b);
    m.emplace(kGlyphs[0x7F], 0x7F);
    return m;
  }();
  auto it = reverse.find(cp);
  return it == reverse.end() ? -1 : it->second;
}

void AppendUtf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string Cp437ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) AppendUtf8(Cp437ToUnicode(static_cast<std::uint8_t>(c)), out);
  return out;
}

std::vector<TextChar> SplitName(std::string_view name) {
  std::vector<TextChar> out;
  out.reserve(name.size());
  std::mbstate_t state{};
  std::size_t i = 0;
  while (i < name.size()) {
    const auto b = static_cast<unsigned char>(name[i]);
    if (b < 0x80) {  // ASCII is itself in every locale in use
      out.push_back({std::string(1, static_cast<char>(b)), b});
      ++i;
      continue;
    }
    wchar_t wc = 0;
    const std::size_t n = std::mbrtowc(&wc, name.data() + i, name.size() - i, &state);
    if (n == 0 || n > name.size() - i) {  // invalid or cut short: the byte alone
      state = {};
      out.push_back({std::string(1, static_cast<char>(b)), kStandIn});
      ++i;
      continue;
    }
    const int c = UnicodeToCp437(static_cast<char32_t>(wc));
    // C1 controls (a Latin-1 name's bytes 0x80..0x9F) have no glyph.
    out.push_back({std::string(name.substr(i, n)), c > 0 ? static_cast<std::uint8_t>(c) : kStandIn});
    i += n;
  }
  return out;
}

std::string FileNameToText(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (const TextChar& c : SplitName(name)) out += static_cast<char>(c.cell);
  return out;
}

TextChar TypedChar(char32_t cp) {
  TextChar c;
  if (cp < 0x80) {
    c.bytes.assign(1, static_cast<char>(cp));
    c.cell = static_cast<std::uint8_t>(cp);
    return c;
  }
  char mb[MB_LEN_MAX];
  std::mbstate_t state{};
  const std::size_t n = std::wcrtomb(mb, static_cast<wchar_t>(cp), &state);
  if (n == static_cast<std::size_t>(-1) || n == 0) {
    AppendUtf8(cp, c.bytes);
    c.cell = kStandIn;
    return c;
  }
  c.bytes.assign(mb, n);
  const int glyph = UnicodeToCp437(cp);
  c.cell = glyph > 0 ? static_cast<std::uint8_t>(glyph) : kStandIn;
  return c;
}

std::string TextToFileName(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::mbstate_t state{};
  char mb[MB_LEN_MAX];
  for (char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    if (b >= 0x20 && b < 0x7F) {
      out += ch;
      continue;
    }
    const std::size_t n = std::wcrtomb(mb, static_cast<wchar_t>(Cp437ToUnicode(b)), &state);
    if (n == static_cast<std::size_t>(-1)) {
      state = {};
      out += '_';
    } else {
      out.append(mb, n);
    }
  }
  return out;
}

}  // namespace sonarex::text
