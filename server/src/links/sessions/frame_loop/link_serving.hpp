#pragma once
// A link's life after its handshake, the same in both directions: this server's own state sent
// to the peer before anything else is written, the link published in the directory, then the
// link served (the stop signal, the frame loop as the only reader and the writer as the only
// writer, until the first of them ends), its connection closed (reset when the peer stopped
// reading), and last its withdrawal, with every user it brought gone. Socket-facing (this header
// brings in Asio): only the connector and admission include it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "links/runtime/link_directory.hpp"
#include "links/runtime/link_runtime.hpp"
#include "links/sessions/cleanup/link_cleanup.hpp"
#include "links/sessions/frame_loop/linked_server_frame_loop.hpp"
#include "links/sessions/handshake/link_frame_io.hpp"
#include "links/sessions/registration/link_registration.hpp"
#include "links/transport/compressed_link_frames.hpp"
#include "rt/awaitable.hpp"
#include "rt/sync/async_mutex.hpp"
#include "rt/sync/watch.hpp"

namespace korvane::server_link {

using LinkSetupGuard = rt::AsyncMutex<std::monostate>::Guard;

struct LinkServingInputs {
  std::shared_ptr<LinkRuntime> runtime;
  LinkSocket* socket = nullptr;  // outlives the serving
  std::string link_name;
  LinkGeneration generation = 0;
  LinkSessionHandles handles;
  std::uint64_t max_frame_length = 0;
  // Bounds the own state's writes and the peer's initial phase alike.
  std::chrono::nanoseconds handshake_timeout{};
  std::int32_t peer_link_id = 0;
  bool big_endian = true;
  bool accepted = false;
  bool compress = false;
  bool peer_runs_korvane_server = false;
  server_link_transport::LinkDialect dialect = server_link_transport::LinkDialect::SlavaNap24;
  rt::watch::Receiver<bool> stop;
  ServerAnnouncement announcement;  // the peer as a direct server of the directory
  server_link_transport::LinkLogSink log = server_link_transport::write_link_log_line;
};

enum class LinkServingEnd : std::uint8_t {
  SyncFailed,     // the own state could not be sent: nothing published
  SyncStopped,    // the server began stopping while the own state was prepared
  PublishFailed,  // the directory refused the link
  Stopped,        // served until the stop signal
  Ended,          // served until the connection, the peer or the writer ended it
};

struct LinkServingOutcome {
  LinkServingEnd end = LinkServingEnd::Ended;
  std::optional<LinkCloseCode> close_code;  // when the frame loop ended the link
};

// Written when a link that passed its handshake ends other than by the stop signal, with the
// frame loop's close code when it was the one to end it (its line feed included).
std::string link_end_line(std::string_view host, std::optional<LinkCloseCode> code);

// Runs from the own state on; the caller holds the link set-up lock (handed in, released once
// the link is published) and has claimed the session for its initial synchronisation. On the
// first three ends nothing was published and the caller refreshes the sessions; on the other
// two the link was served, its connection closed and the link withdrawn here.
rt::Awaitable<LinkServingOutcome> serve_link_session(LinkServingInputs inputs, LinkSetupGuard setup,
                                                     LinkCleanupTicket& ticket);

}  // namespace korvane::server_link
