#include "commands/linked/user_relay/linked_private_messages.hpp"

#include <string>
#include <utility>

#include "arguments.hpp"
#include "commands/user_lookup/nickname_resolution.hpp"
#include "commands/user_lookup/terminal_delivery.hpp"
#include "name_key.hpp"
#include "settings/record/settings_text_rules.hpp"
#include "state/observability/process_figures/process_figures.hpp"
#include "wire_text.hpp"

namespace korvane::linked_user_relay {
namespace {

using session_registry::DeliveryOutcome;

constexpr std::string_view kServerMessagePrefix = "Server ";
constexpr std::size_t kDefaultByteLimit = 8192;

std::size_t byte_limit_of(const LinkedMessageContext& context) {
  return context.byte_limit ? context.byte_limit->load(std::memory_order_relaxed) : kDefaultByteLimit;
}

// Whether the sender is a user of the source link; its level when it is.
std::optional<std::uint64_t> linked_sender_level(const LinkedMessageContext& context, const LinkSource& source,
                                                 std::string_view decoded_payload) {
  const std::string_view sender = open_nap_settings::first_word(decoded_payload);
  if (sender.empty() || !context.lookup.directory) return std::nullopt;
  auto found = context.lookup.directory->find_remote_user(sender);
  if (!found || !*found) return std::nullopt;
  const auto& user = **found;
  if (user.link != source.generation || static_cast<std::uint32_t>(user.server_id) != source.link_id) {
    return std::nullopt;
  }
  return user.level;
}

// The receiver's restrictions for an ordinary sender; true when the message is not shown.
std::expected<bool, session_registry::SessionRegistryError> receiver_refuses(
    const LinkedMessageContext& context, std::string_view key, const std::optional<session_registry::SessionSnapshot>& primary,
    std::string_view sender, std::uint64_t sender_level) {
  const auto& registry = *context.lookup.registry;
  if (primary) {
    auto hidden = registry.user_hides_category(key, user_lookup::kMsgCategory);
    if (!hidden) return std::unexpected(hidden.error());
    if (*hidden) return true;
    const auto& identity = primary->identity;
    if (identity.level >= session_registry::kLevelModerator && identity.cloaked &&
        sender_level < session_registry::kLevelModerator) {
      return true;
    }
  }
  auto ignored = registry.user_ignores_name(key, sender);
  if (!ignored) return std::unexpected(ignored.error());
  return *ignored && sender_level < session_registry::kLevelModerator;
}

}  // namespace

LinkSource link_source_of(const link_events::LinkEvent& event) {
  return LinkSource{event.link_id, event.generation, link_events::is_utf8(event)};
}

DeliveryOutcome deliver_linked_private_message(const LinkedMessageContext& context, const LinkSource& source,
                                               std::string_view receiver, std::string_view client_payload) {
  if (!context.lookup.registry) return DeliveryOutcome::Undeliverable;
  const bool from_server = client_payload.starts_with(kServerMessagePrefix);
  const auto decoded = protocol::decode_wire_text(client_payload, source.utf8);
  if (!decoded) return DeliveryOutcome::Undeliverable;
  const std::string key = encoding::lowercase_chars(receiver);
  auto primary = context.lookup.registry->snapshot_primary_session_of_user(key);
  if (!primary) return DeliveryOutcome::Undeliverable;

  if (!from_server) {
    const auto sender_level = linked_sender_level(context, source, *decoded);
    if (!sender_level) return DeliveryOutcome::Undeliverable;
    auto refused = receiver_refuses(context, key, *primary, open_nap_settings::first_word(*decoded), *sender_level);
    if (!refused) return DeliveryOutcome::Undeliverable;
    if (*refused) return DeliveryOutcome::Delivered;
  }

  if (!*primary) {
    // A server's own message goes to nobody else; another is handed on when something takes it.
    if (!from_server && context.forward && context.forward(source, receiver, *decoded)) return DeliveryOutcome::Delivered;
    return DeliveryOutcome::Offline;
  }
  const auto encoded = protocol::encode_client_text_owned(*decoded, (*primary)->identity.utf8_text);
  if (!encoded) return DeliveryOutcome::Undeliverable;
  const auto space = encoded->find(' ');
  if (space == std::string::npos) return DeliveryOutcome::Undeliverable;
  // Too long for this server: dropped, and reported as delivered.
  if (encoded->size() - space - 1 > byte_limit_of(context)) return DeliveryOutcome::Delivered;
  const auto parts = session_registry::split_first_word(*decoded);
  if (!parts) return DeliveryOutcome::Undeliverable;
  return user_lookup::deliver_text_to_user_terminals(context.lookup, key, parts->first, parts->second, !from_server);
}

link_events::LinkEventDisposition apply_linked_private_message(const LinkedMessageContext& context,
                                                               const link_events::LinkEvent& event) {
  using link_events::LinkEventDisposition;
  const auto drop = [&](std::string_view error_id) {
    observability::write_line_or_stderr(context.write_line,
                                        "KORVANE_LINK_PRIVATE_MESSAGE_DROPPED error_id=" + std::string(error_id));
    return LinkEventDisposition::Rejected;
  };
  if (!link_events::is_routed(event)) return drop("broadcast-route");
  const std::string_view payload = event.message.payload.view();
  const auto arguments = protocol::split_arguments(payload);
  // The client payload is everything from the second argument on: the sender and the text.
  const auto rest = protocol::find_argument_span(payload, 1);
  if (arguments.size() < 2 || arguments[0].size() == 0 || arguments[1].size() == 0 || !rest) {
    return drop("missing-fields");
  }
  const auto receiver = protocol::decode_wire_text(payload.substr(arguments[0].start, arguments[0].size()),
                                                   link_events::is_utf8(event));
  if (!receiver) return drop("target-encoding");
  (void)deliver_linked_private_message(context, link_source_of(event), *receiver, payload.substr(rest->start));
  return LinkEventDisposition::Consumed;
}

}  // namespace korvane::linked_user_relay
