// Feeds arbitrary terminal bytes through the input decoder (UTF-8 or the
// C locale's), in reads of varying length with escape timeouts between some,
// and drives a window with the decoded events.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "forms/input_decoder.h"
#include "tests/fixtures.h"
#include "tests/harness.h"

using namespace sonarex::forms;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An odd first byte: the decoder of a locale other than UTF-8 (the C one).
  InputDecoder decoder(size == 0 || (data[0] & 1) == 0);
  std::vector<Input> events;
  std::size_t i = 0;
  while (i < size) {
    const std::uint8_t control = data[i++];
    const std::size_t n = std::min<std::size_t>(control % 16 + 1, size - i);
    decoder.Feed(std::string(reinterpret_cast<const char*>(data + i), n));
    i += n;
    if (control & 0x80) decoder.Timeout();
    Input in;
    while (decoder.Next(&in) && events.size() < 4000) events.push_back(in);
  }
  decoder.Timeout();
  Input in;
  while (decoder.Next(&in) && events.size() < 4000) events.push_back(in);

  testing::Harness t;
  t.app.Load(testing::PlainWindow()).Show();
  for (const Input& e : events) t.script().Push(e);
  t.RunScript();
  return 0;
}
