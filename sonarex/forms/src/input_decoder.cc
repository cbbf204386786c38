#include "forms/input_decoder.h"

namespace sonarex::forms {

void InputDecoder::Feed(std::string_view bytes) {
  buffer_.append(bytes);
  Decode(false);
}

void InputDecoder::Timeout() { Decode(true); }

bool InputDecoder::Next(Input* out) {
  if (ready_.empty()) return false;
  *out = ready_.front();
  ready_.pop_front();
  return true;
}

void InputDecoder::Decode(bool timed_out) {
  while (!buffer_.empty()) {
    std::size_t used = DecodeOne(timed_out);
    if (used == 0) break;
    buffer_.erase(0, used);
  }
}

std::size_t InputDecoder::DecodeOne(bool) {
  // Placeholder until the full decoder lands: one byte, one key.
  ready_.push_back(Input::KeyPress(static_cast<unsigned char>(buffer_[0])));
  return 1;
}

}  // namespace sonarex::forms
