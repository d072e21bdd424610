#pragma once
// The writer of a registered link session: its queue, session control, state signal and egress
// count come from the session's handles; the link's byte order, compression and frame limit
// from its handshake; the bytes it writes are counted with the connection's sent bytes.

#include <atomic>
#include <cstdint>
#include <memory>

#include "links/sessions/egress/link_egress_writer.hpp"
#include "links/sessions/registration/link_registration.hpp"

namespace korvane::server_link {

struct LinkSessionWriterSettings {
  std::uint64_t max_frame_length = 0;
  bool big_endian_header = false;
  bool compress = false;
  // Where the written bytes count (optional): the runtime's sent-bytes counter of its links.
  std::shared_ptr<std::atomic<std::uint64_t>> sent_bytes;
};

LinkEgressWriterParts link_session_writer_parts(LinkSessionHandles handles, std::unique_ptr<LinkEgressStream> stream,
                                                LinkSessionWriterSettings settings);

}  // namespace korvane::server_link
