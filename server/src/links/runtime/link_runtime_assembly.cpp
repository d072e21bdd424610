#include "links/runtime/link_runtime_assembly.hpp"

#include "links/transport/change_order.hpp"

#include <openssl/rand.h>

#include <array>
#include <cstring>
#include <set>

#include "links/transport/change_order.hpp"
#include "utf8.hpp"
#include "wire_text.hpp"

namespace korvane::server_link {
namespace {

constexpr std::uint16_t kLinkIdRange = 16382;

LinkTopologyResult fallback(const LinkTopologyInputs& inputs) {
  return LinkTopologyResult{{}, new_empty_link_runtime(inputs.max_payload, inputs.listener_context)};
}

bool usable_link_text(std::string_view text) {
  return protocol::classify_link_text_argument(text) == protocol::LinkTextClass::Usable;
}

bool printable(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const std::int32_t cp = encoding::next_code_point(text, at);
    if (cp == encoding::kInvalidUtf8 || cp < 32 || (cp >= 127 && cp < 160) || cp == '"') return false;
  }
  return true;
}

}  // namespace

std::optional<std::uint16_t> draw_secure_u16() {
  std::array<unsigned char, 2> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return std::nullopt;
  std::uint16_t value = 0;
  std::memcpy(&value, bytes.data(), sizeof value);
  return value;
}

std::uint16_t link_incarnation(std::uint16_t drawn) { return static_cast<std::uint16_t>(drawn % kLinkIdRange + 1); }

std::optional<std::pair<std::string, std::uint16_t>> validate_advertised_endpoint(std::string_view name,
                                                                                  std::uint16_t port) {
  if (name.empty() || port == 0 || !printable(name)) return std::nullopt;
  return std::pair{std::string(name), port};
}

std::optional<LinkIdentity> new_local_link_identity(std::string software, std::string build, std::uint16_t incarnation,
                                                    std::string_view server_name, std::string extra,
                                                    LinkServerNameReader name_reader) {
  if (software.empty() || build.empty() || build.find(' ') != std::string::npos) return std::nullopt;
  if (server_name.empty() || server_name.find(' ') != std::string_view::npos) return std::nullopt;
  for (const std::string_view text : {std::string_view(software), std::string_view(build), server_name,
                                      std::string_view(extra)}) {
    if (!text.empty() && !usable_link_text(text)) return std::nullopt;
  }
  return LinkIdentity(std::move(software), std::move(build), std::move(extra), incarnation, std::move(name_reader));
}

std::shared_ptr<LinkRuntime> new_empty_link_runtime(
    std::uint64_t max_payload, std::weak_ptr<open_nap_listener::ListenerSharedContext> listener_context) {
  LinkRuntimeParts parts;
  parts.max_frame_length = max_payload;
  parts.listener_context = std::move(listener_context);
  return std::make_shared<LinkRuntime>(std::move(parts));
}

LinkTopologyResult server_link_topology(const LinkTopologyInputs& inputs) {
  const auto write = [&](std::string_view line) {
    if (inputs.log) inputs.log(line);
  };
  auto configuration = server_link_persistence::load_link_runtime_configuration(
      server_link_persistence::LinkedServerRepository{inputs.database, nullptr});
  if (!configuration) {
    write(kLinkSettingsUnavailable);
    return fallback(inputs);
  }
  const auto drawn = inputs.random ? inputs.random() : std::nullopt;
  if (!drawn) {
    write(kLinkIdentityUnavailable);
    return fallback(inputs);
  }
  // The identity's server name is the advertised name too: one that cannot be advertised ends
  // here without a line, before the identity would refuse it.
  if (!inputs.client_port || !validate_advertised_endpoint(inputs.server_fqdn, *inputs.client_port)) {
    return fallback(inputs);
  }
  auto identity = new_local_link_identity(std::string(kLinkSoftwareName) + " " + std::string(kLinkSoftwareVersion),
                                          std::string(kLinkNetworkBuild), link_incarnation(*drawn),
                                          inputs.server_fqdn, std::string(server_link_transport::kChangeOrderMarker),
                                          inputs.server_name);
  if (!identity) {
    write(kLinkIdentityUnavailable);
    return fallback(inputs);
  }
  LinkTopology topology;
  for (const auto& key : configuration->endpoints) {
    if (!topology.claimed_peer_names.insert(key).second) {
      write(kLinkTopologyInvalid);
      return fallback(inputs);
    }
  }
  LinkRuntimeParts parts;
  parts.identity = std::move(identity);
  parts.max_frame_length = inputs.max_payload;
  parts.configured_links = configuration->targets;
  parts.credentials = configuration->credentials;
  parts.database = inputs.database;
  parts.notice_locale = inputs.notice_locale;
  parts.sync_source = inputs.sync_source;
  parts.event_handler = inputs.event_handler;
  parts.challenge_source = inputs.challenge_source;
  parts.listener_context = inputs.listener_context;
  parts.byte_counters = inputs.byte_counters;
  parts.peer_synchronized = inputs.peer_synchronized;
  parts.topology = std::move(topology);
  return LinkTopologyResult{std::move(configuration->targets), std::make_shared<LinkRuntime>(std::move(parts))};
}

}  // namespace korvane::server_link
