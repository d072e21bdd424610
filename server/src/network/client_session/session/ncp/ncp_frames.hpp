#pragma once
// The session's handling of the NCP range (9200 to 9389): the extension hello as the first
// frame, containers after login, the fingerprint, and the routing of the hash command (9274),
// the share-done request (9240) and the hash-proof answer (9277) when they were granted. Every
// other frame of the range is dropped with one line per type. Socket-facing code only.

#include <optional>
#include <string_view>

#include "network/client_session/session/ncp/ncp_session_state.hpp"
#include "network/client_session/session/ncp/session_waits.hpp"
#include "wire_message.hpp"

namespace korvane::open_nap_session {

inline constexpr std::uint16_t kNcpFingerprintType = 9205;
inline constexpr std::uint16_t kNcpContainerType = 9230;
inline constexpr std::uint16_t kNcpShareDoneType = 9240;
inline constexpr std::uint16_t kNcpShareDoneAnswerType = 9241;
inline constexpr std::uint16_t kNcpShareDoneFailedType = 9242;
inline constexpr std::uint16_t kNcpHashCommandType = 9274;
inline constexpr std::uint16_t kNcpHashLineType = 9275;
inline constexpr std::uint16_t kNcpHashChallengeType = 9276;
inline constexpr std::uint16_t kNcpHashAnswerType = 9277;

// A frame of the NCP range; `hello_allowed` is set when it is the session's first frame and the
// connection task allowed a hello there.
rt::Awaitable<NcpStep> handle_ncp_frame(SessionRecord& record, const protocol::WireMessage& frame, bool hello_allowed);

// Stores a 9205 payload in the slot: a declaration, a withdrawal, or (malformed, reported true)
// a cleared slot.
bool record_fingerprint(FingerprintSlot& slot, std::string_view payload);

}  // namespace korvane::open_nap_session
