// The frame reader of a connection: the input arrives in pieces of the sizes its first bytes
// choose, and the messages read back must be exactly the frames that arrived, until the reader
// fails for good.

#include <string>

#include "frame.hpp"
#include "message_input.hpp"

namespace korvane::fuzz {

KORVANE_FUZZ_TARGET(frame_decoder) {
  const std::size_t max_payload = 1 + take_byte(data, size) * 4;
  const std::size_t max_buffered = max_payload + protocol::kFrameHeaderSize + take_byte(data, size);
  auto decoder = protocol::new_frame_decoder(max_payload, max_buffered);
  require(decoder.has_value());
  std::string read_back;  // the frames read so far, written again
  std::size_t pushed = 0;
  bool failed = false;
  const std::string_view stream = as_text(data, size);
  // Piece sizes cycle through the first bytes of the stream itself.
  std::size_t piece_index = 0;
  while (pushed < stream.size() && !failed) {
    const std::size_t piece = 1 + static_cast<unsigned char>(stream[piece_index++ % stream.size()]);
    const auto part = stream.substr(pushed, piece);
    if (!protocol::push_frame_bytes(*decoder, part)) {
      failed = true;
      break;
    }
    pushed += part.size();
    while (true) {
      auto message = protocol::decode_frame(*decoder);
      if (!message) {
        failed = true;
        break;
      }
      if (!*message) break;
      require((*message)->payload.size() <= max_payload);
      const auto frame = protocol::encode_frame(**message, max_payload);
      require(frame.has_value());
      read_back.append(frame->view());
    }
  }
  require(decoder->failed() == failed);
  // Every frame read is the stream's next frame; what is left is buffered or was refused.
  require(stream.substr(0, read_back.size()) == read_back);
  if (!failed) require(read_back.size() + decoder->buffered() == stream.size());
  return 0;
}

}  // namespace korvane::fuzz
