#pragma once
// The initial synchronisation of a link that passed its handshake: everything this server knows
// (the servers it reaches, its bans and registered accounts, on links it accepted its filename
// block rules, then its online users and those it knows through other links, its
// channels with their members, and last its statistics and what the servers it reaches last
// reported) written to the new peer before the link
// carries live traffic. It reads one snapshot of local state on the blocking pool, decides the
// whole content and checks it against the frame limit before the first write, and writes every
// frame straight to the connection under one deadline; the link writer and the frame loop start
// only after it returns. It reads nothing from the peer.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "links/runtime/link_runtime.hpp"
#include "links/runtime/link_state.hpp"
#include "links/sessions/egress/link_egress_stream.hpp"
#include "links/transport/compressed_link_frames.hpp"
#include "links/transport/link_text_codec.hpp"
#include "rt/awaitable.hpp"
#include "rt/sync/watch.hpp"

namespace korvane::server_link {

// The limits and options of one run, as the link-sync hook and the link settings give them
// when the link's session starts.
struct LinkInitialSyncOptions {
  std::uint64_t frame_limit = 0;  // the most frames the run may send (a total equal passes)
  std::uint64_t byte_limit = 0;   // the most bytes of frames the run may send
  bool sync_bans = false;
  bool sync_registered = false;
  bool sync_blocks = false;
};

struct LinkInitialSyncInputs {
  // Bounds the snapshot wait and every write of the run; the accepting side passes its
  // handshake timeout.
  std::chrono::nanoseconds sync_timeout{};
  LinkRuntime* runtime = nullptr;     // outlives the run
  LinkEgressStream* writer = nullptr;  // the connection's write half; outlives the run
  std::string peer_link_name;          // the configured entry that matched the peer
  LinkGeneration generation = 0;
  std::size_t max_payload_length = 0;
  rt::watch::Receiver<bool> shutdown;  // true once the server is stopping
  bool big_endian = true;              // header byte order of this link
  bool accepted = false;               // this server accepted the link
  bool compress = false;               // frames go in 8016 containers
  // The peer's software text begins with "Korvane Server " (peer_runs_korvane_server of the
  // handshake codec).
  bool peer_runs_korvane_server = false;
  server_link_transport::LinkDialect dialect = server_link_transport::LinkDialect::SlavaNap24;
  LinkInitialSyncOptions options;
  // Where the run's degradation lines go (each ends with a newline).
  server_link_transport::LinkLogSink log = server_link_transport::write_link_log_line;
};

// Sent: every frame was written and the last container flushed. Shutdown: the server began
// stopping while the snapshot was awaited. Unsent: the state was taken but did not all go out
// (mostly a peer that closed the link). Failed: no state to send (the reason is logged). Frames
// already written stay written and the caller closes the link.
enum class LinkInitialSyncEnd : std::uint8_t { Sent, Failed, Shutdown, Unsent };

[[nodiscard]] rt::Awaitable<LinkInitialSyncEnd> link_initial_sync(LinkInitialSyncInputs inputs);

}  // namespace korvane::server_link
