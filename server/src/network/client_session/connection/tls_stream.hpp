#pragma once
// What a client connection's TLS stream needs beyond the byte stream a session reads and writes:
// the count of decrypted bytes already waiting, and the close that sends the close notification
// and waits for the peer's, within a time limit, in a task of its own. Socket-facing code only.

#include <chrono>
#include <cstddef>

#include "network/client_session/connection/connection_context.hpp"

namespace korvane::open_nap_session {

// The longest the close of a TLS stream may take before the socket is closed regardless.
inline constexpr std::chrono::seconds kTlsCloseLimit{5};

// Decrypted bytes that a read would give at once; 0 when there are none or TLS failed.
std::size_t tls_pending_plaintext(TlsStream& stream);

// Sends the close notification, flushing what is pending, and waits for the peer's for at most
// the limit; then closes the socket. For a task that owns the stream (a linger's close).
rt::Awaitable<void> shut_down_tls_stream(TlsStream& stream, std::chrono::nanoseconds limit = kTlsCloseLimit);

// Hands the stream to a detached task that runs shut_down_tls_stream. Never waits itself.
void close_tls_stream(TlsStream stream);

}  // namespace korvane::open_nap_session
