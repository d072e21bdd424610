#pragma once
// The assembly of the link runtime at start-up: the enabled linked servers read from the main
// database, this server's link identity with a random link id, the check of the configured
// links, and the runtime built from them. Any failure gives an empty runtime and one log line,
// so a broken link configuration never keeps the server from serving clients. Blocking (it
// reads the database): the start runs it on the blocking pool.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "links/runtime/link_runtime.hpp"
#include "links/transport/compressed_link_frames.hpp"

namespace korvane::server_link {

inline constexpr std::string_view kLinkSettingsUnavailable =
    "KORVANE_SERVER_LINKS_DEGRADED error_id=linked-server-settings-unavailable\n";
inline constexpr std::string_view kLinkIdentityUnavailable =
    "KORVANE_SERVER_LINKS_DEGRADED error_id=local-link-identity-unavailable\n";
inline constexpr std::string_view kLinkTopologyInvalid =
    "KORVANE_SERVER_LINKS_DEGRADED error_id=linked-server-topology-invalid\n";

// Two bytes of the operating system's secure random source, or none when it fails.
std::optional<std::uint16_t> draw_secure_u16();

struct LinkTopologyInputs {
  db::MainDatabase database;
  std::string server_fqdn;  // the configured server name, as the start read it
  std::optional<std::uint16_t> client_port;  // the first client port
  LinkServerNameReader server_name;         // the same name as it is when a message is built
  std::uint64_t max_payload = 0;
  LinkRandomSource random = draw_secure_u16;
  server_link_transport::LinkLogSink log = server_link_transport::write_link_log_line;
  protocol_text::ProtocolLocale notice_locale = protocol_text::ProtocolLocale::JaJp;
  // Installed into the runtime as they are; the fallback runtime keeps only the listener context.
  std::shared_ptr<LinkSyncSource> sync_source;
  std::shared_ptr<LinkEventHandlerCell> event_handler;
  LinkRandomSource challenge_source = draw_secure_u16;
  std::weak_ptr<open_nap_listener::ListenerSharedContext> listener_context;
  LinkByteCounters byte_counters;
  std::function<void(std::string_view)> peer_synchronized;  // installed into the runtime as it is
};

struct LinkTopologyResult {
  std::vector<server_link_persistence::LinkTarget> configured_links;
  std::shared_ptr<LinkRuntime> runtime;
};

// Never fails: a failure gives no configured links and an empty runtime.
LinkTopologyResult server_link_topology(const LinkTopologyInputs& inputs);

std::shared_ptr<LinkRuntime> new_empty_link_runtime(
    std::uint64_t max_payload, std::weak_ptr<open_nap_listener::ListenerSharedContext> listener_context = {});

// The name and port this server advertises to its peers: a non-empty name of printable
// characters without a double quote, and a port that is not 0.
std::optional<std::pair<std::string, std::uint16_t>> validate_advertised_endpoint(std::string_view name,
                                                                                  std::uint16_t port);

// The link id of a random draw: 1 to 16382.
std::uint16_t link_incarnation(std::uint16_t drawn);

// None when the software text or the build is empty, the server name is empty, the build or the
// name holds a space, or a text cannot travel as a link argument.
std::optional<LinkIdentity> new_local_link_identity(std::string software, std::string build, std::uint16_t incarnation,
                                                    std::string_view server_name, std::string extra,
                                                    LinkServerNameReader name_reader);

}  // namespace korvane::server_link
