#pragma once
// The message-type gates of a client session's input, the once-per-type log decision, the
// room of the frame decoder and the charging of taken input against written liveness probes.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "frame.hpp"
#include "network/client_session/session/message_type_set.hpp"
#include "network/client_session/session/session_record.hpp"

namespace korvane::open_nap_session {

bool is_share_message(std::uint16_t type);           // 100, 102, 110, 200, 211, 870, 10300
bool is_ignored_message(std::uint16_t type);         // 14, 15, 300, 431, 624, 702, 920, 931, 932, 19999
bool is_ncp_message(std::uint16_t type);             // 9200 to 9389
bool is_link_only_message(std::uint16_t type);       // 8000 to 8034

// True when the type had not been seen; it is marked in any case.
bool mark_message_type_seen(MessageTypeSet& seen, std::uint16_t type);

// What the decoder can still take: 0 once it failed.
std::size_t decoder_room(const protocol::FrameDecoder& decoder);

// Input received and not yet taken as frames: decoder, spill buffer, unread pre-read bytes and
// what the stream holds (the decrypted bytes of a TLS stream).
std::uint64_t untaken_input_bytes(const SessionRecord& record);

// Writes "KORVANE_UNKNOWN_FRAME_DROPPED <context> message_type=<type>" to standard error the
// first time the type is dropped in this session.
void drop_unknown_frame(SessionRecord& record, std::uint16_t type);

}  // namespace korvane::open_nap_session
