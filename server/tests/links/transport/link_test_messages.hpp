#pragma once
// Small builders the link codec tests share.

#include <cstdint>
#include <string>
#include <string_view>

#include <zlib.h>

#include "wire_message.hpp"

namespace korvane::server_link_transport::testing {

inline protocol::WireMessage link_message(std::uint16_t type, std::string_view payload) {
  return protocol::WireMessage{type, protocol::Bytes::copy_of(payload)};
}

// One zlib stream at level 9.
inline std::string deflated(std::string_view bytes) {
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
            static_cast<uLong>(bytes.size()), 9);
  out.resize(size);
  return out;
}

// An inner frame of a compressed container: big-endian length and type, then the payload.
inline std::string inner_frame(std::uint16_t type, std::string_view payload) {
  std::string frame;
  frame.push_back(static_cast<char>(payload.size() >> 8));
  frame.push_back(static_cast<char>(payload.size() & 0xFF));
  frame.push_back(static_cast<char>(type >> 8));
  frame.push_back(static_cast<char>(type & 0xFF));
  frame.append(payload);
  return frame;
}

}  // namespace korvane::server_link_transport::testing
