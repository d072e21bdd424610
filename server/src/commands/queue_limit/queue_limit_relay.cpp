#include "commands/queue_limit/queue_limit_relay.hpp"

#include <charconv>
#include <utility>

#include "frame.hpp"
#include "message_types.hpp"
#include "name_key.hpp"
#include "state/observability/process_figures/process_figures.hpp"
#include "rt/runtime/blocking.hpp"
#include "app/serve_support/wire_text_conversion.hpp"
#include "shares/repository/share_reads.hpp"
#include "wire_text.hpp"

namespace korvane::queue_limit {
namespace {

using session_registry::SessionSnapshot;

void write_queue_limit_line(const QueueLimitRelayContext& context, std::string_view line) {
  observability::write_line_or_stderr(context.write_line, line);
}

// The uploader's file size for the 620; 0 without a share session, a lookup, or on failure.
rt::Awaitable<std::uint64_t> queue_limit_file_size(std::shared_ptr<const QueueLimitRelayContext> context,
                                                   std::optional<session_registry::SessionHandle> session,
                                                   std::string file_name) {
  if (!session || !context->share_size) co_return 0;
  auto lookup = [lookup = context->share_size, session = *session, file_name = std::move(file_name)] {
    return lookup(session, file_name);
  };
  auto size = co_await rt::run_blocking(std::move(lookup));
  if (!size) {
    write_queue_limit_line(*context, "KORVANE_QUEUE_LIMIT_DEGRADED error_id=share-size-lookup error=" + size.error());
    co_return 0;
  }
  co_return size->value_or(0);
}

// The guild's try for a downloader known nowhere here; true when a peer took it.
bool relay_queue_limit_to_guild(const QueueLimitRelayContext& context, const QueueLimitSender& sender,
                                const QueueLimitMessage& message, std::string_view nick, std::string_view filename) {
  if (!context.guild) return false;
  std::optional<std::uint64_t> limit;
  if (message.limit) {
    if (const auto text = protocol::decode_wire_text(*message.limit, sender.utf8)) limit = parse_guild_queue_limit(*text);
  }
  return context.guild(sender.name, nick, filename, limit);
}

}  // namespace

std::optional<std::uint64_t> parse_guild_queue_limit(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

ShareSizeLookup share_size_lookup(const shares::ShareRepository& repository) {
  return [repository](const session_registry::SessionHandle& session,
                      const std::string& file_name) -> std::expected<std::optional<std::uint64_t>, std::string> {
    auto size = shares::lookup_share_size(repository, session, file_name);
    if (!size) return std::unexpected(size.error().display());
    return *size;
  };
}

std::string queue_limit_notice_payload(std::string_view uploader, std::string_view file_name, std::uint64_t size,
                                       std::optional<std::string_view> limit) {
  // The client's field is a signed 32-bit number: the low 32 bits, read as signed.
  const auto shown = static_cast<std::int32_t>(static_cast<std::uint32_t>(size));
  std::string payload(uploader);
  payload += " \"";
  payload += file_name;
  payload += "\" ";
  payload += std::to_string(shown);
  payload += ' ';
  payload += limit.value_or("0");
  return payload;
}

rt::Awaitable<bool> deliver_queue_limit_locally(std::shared_ptr<const QueueLimitRelayContext> context,
                                                QueueLimitSender sender, QueueLimitMessage message,
                                                std::string filename_text, SessionSnapshot recipient) {
  // Each call is made before its await: no temporary lives inside a co_await.
  auto sizing = queue_limit_file_size(context, sender.share_session, filename_text);
  const std::uint64_t size = co_await std::move(sizing);
  const bool to_utf8 = recipient.identity.utf8_text;
  auto uploader = protocol::encode_client_text_owned(sender.name, to_utf8);
  auto file_name = protocol::encode_client_text_owned(filename_text, to_utf8);
  if (!uploader || !file_name) co_return false;
  std::optional<std::string> limit;
  if (message.limit) {
    limit = serve_support::transcode_wire_text(*message.limit, sender.utf8, to_utf8);
    if (!limit) co_return false;
  }
  protocol::WireMessage notice{protocol::kQueueLimitNoticeType,
                               protocol::Bytes::from_string(queue_limit_notice_payload(
                                   *uploader, *file_name, size,
                                   limit ? std::optional<std::string_view>(*limit) : std::nullopt))};
  const session_registry::DeliveryContext delivery{context->registry, context->max_payload, context->link_route_hook};
  const session_registry::LocalTarget target{recipient, recipient.identity.name_key, recipient.share_key};
  const auto outcome = session_registry::deliver_frame_to_session(delivery, target, notice);
  if (outcome != session_registry::DeliveryOutcome::Delivered) {
    write_queue_limit_line(*context, "KORVANE_QUEUE_LIMIT_DEGRADED error_id=target-delivery outcome=" +
                                         std::string(session_registry::delivery_outcome_name(outcome)));
  }
  co_return outcome == session_registry::DeliveryOutcome::Delivered;
}

std::optional<QueueLimitReply> build_not_online_notice(const QueueLimitRelayContext& context,
                                                       const QueueLimitSender& sender, std::string_view nick_text) {
  if (sender.hides_errors) return QueueLimitReply{};
  auto nick = protocol::encode_client_text_owned(nick_text, sender.utf8);
  if (!nick) return QueueLimitReply{};
  auto payload = protocol::encode_fields_with_truncated_body(context.offline_prefix, context.offline_suffix, *nick,
                                                             sender.utf8, context.max_payload);
  if (!payload) return QueueLimitReply{};
  auto frame = protocol::encode_frame_bytes(protocol::kErrorMessageType, payload->view(), context.max_payload);
  if (!frame) return std::nullopt;
  return QueueLimitReply{std::move(*frame)};
}

namespace {

void write_forward_failure(const QueueLimitRelayContext& context, link_forwards::LinkForwardResult result) {
  using link_forwards::LinkForwardResult;
  std::string_view error_id;
  switch (result) {
    case LinkForwardResult::Sent: return;
    case LinkForwardResult::OwnerUnavailable: error_id = "link-owner-unavailable"; break;
    case LinkForwardResult::NoSession: error_id = "link-egress-unavailable"; break;
    case LinkForwardResult::SenderNotEncodable: error_id = "sender-transcode"; break;
    case LinkForwardResult::PayloadNotTranscodable: error_id = "payload-transcode"; break;
    case LinkForwardResult::SendFailed: error_id = "linked-send-failed"; break;
  }
  write_queue_limit_line(context, "KORVANE_QUEUE_LIMIT_DEGRADED error_id=" + std::string(error_id));
}

// From the decoding on, for a sender of this server or of a link: the frames for the sender, or
// none when the relay failed.
rt::Awaitable<std::optional<QueueLimitReply>> relay_queue_limit_from(std::shared_ptr<const QueueLimitRelayContext> context,
                                                                     QueueLimitSender sender, QueueLimitMessage message) {
  auto nick = protocol::decode_wire_text(message.nick, sender.utf8);
  const auto filename = protocol::decode_wire_text(message.filename, sender.utf8);
  if (!nick || !filename) co_return QueueLimitReply{};
  // A guild user asked under its own nickname: the limit is its, not this server's namesake's.
  if (!sender.origin && context->guild_downloader) {
    if (const auto shown = context->guild_downloader(sender.name, *nick, *filename)) {
      (void)relay_queue_limit_to_guild(*context, sender, message, *shown, *filename);
      co_return QueueLimitReply{};
    }
  }

  // A guild user that a linked server shows here by its alias asked under its own nickname: the
  // limit goes on naming the alias. The request stays for the answer still to come.
  if (!sender.origin && context->routes) {
    if (auto shown = context->routes->renamed_requests().find(sender.name, *nick, *filename)) {
      if (auto encoded = protocol::encode_client_text_owned(*shown, sender.utf8)) {
        message.nick = std::move(*encoded);
        message.payload.clear();  // made anew from the fields when it goes on
        nick = std::move(*shown);
      }
    }
  }

  // The route stays: the transfer's own answer still needs it.
  auto sessions = p2p_transfer::resolve_return_route({context->registry, context->routes},
                                                     encoding::lowercase_chars(*nick), sender.name,
                                                     std::string_view(*filename), false);
  if (!sessions) co_return std::nullopt;
  if (!sessions->empty()) {
    for (auto& session : *sessions) {
      auto delivering = deliver_queue_limit_locally(context, sender, message, *filename, std::move(session));
      (void)co_await std::move(delivering);
    }
    co_return QueueLimitReply{};
  }
  // A queue limit from one link never goes on to another, and nothing goes back.
  if (sender.origin) {
    (void)relay_queue_limit_to_guild(*context, sender, message, *nick, *filename);
    co_return QueueLimitReply{};
  }

  if (!context->remote_users) {
    if (relay_queue_limit_to_guild(*context, sender, message, *nick, *filename)) co_return QueueLimitReply{};
    co_return build_not_online_notice(*context, sender, *nick);
  }
  auto remote = context->remote_users->find_remote_user(*nick);
  if (!remote) {
    write_queue_limit_line(*context, "KORVANE_QUEUE_LIMIT_DEGRADED error_id=remote-directory-lookup error=()");
    co_return QueueLimitReply{};
  }
  if (!*remote) {
    if (relay_queue_limit_to_guild(*context, sender, message, *nick, *filename)) co_return QueueLimitReply{};
    co_return build_not_online_notice(*context, sender, *nick);
  }
  const link_forwards::LinkUserRoute route = link_forwards::link_route_of(**remote);
  auto forwarding = forward_queue_limit_to_link(context, std::move(sender), std::move(message), route);
  co_await std::move(forwarding);
  co_return QueueLimitReply{};
}

}  // namespace

rt::Awaitable<void> forward_queue_limit_to_link(std::shared_ptr<const QueueLimitRelayContext> context,
                                                QueueLimitSender sender, QueueLimitMessage message,
                                                link_forwards::LinkUserRoute route) {
  // A client's own 619 keeps only its fields: the payload a link carries is made from them.
  if (message.payload.empty()) {
    message.payload = message.nick + " \"" + message.filename + "\"";
    if (message.limit) message.payload += " " + *message.limit;
  }
  auto forwarding = link_forwards::forward_to_linked_user(context->links, route, protocol::kQueueLimitType,
                                                          std::move(sender.name), std::move(message.payload),
                                                          sender.utf8);
  const auto result = co_await std::move(forwarding);
  write_forward_failure(*context, result);
}

rt::Awaitable<std::optional<QueueLimitReply>> relay_queue_limit(std::shared_ptr<const QueueLimitRelayContext> context,
                                                                session_registry::SessionHandle actor,
                                                                QueueLimitMessage message, bool utf8) {
  auto snapshot = context->registry->snapshot_session(actor);
  if (!snapshot) co_return std::nullopt;
  if (!*snapshot) co_return QueueLimitReply{};
  QueueLimitSender sender{(*snapshot)->identity.display_name, utf8, (*snapshot)->identity.hides_error, actor,
                          std::nullopt};
  auto relaying = relay_queue_limit_from(std::move(context), std::move(sender), std::move(message));
  co_return co_await std::move(relaying);
}

rt::Awaitable<bool> relay_linked_queue_limit(std::shared_ptr<const QueueLimitRelayContext> context,
                                             QueueLimitSender sender, QueueLimitMessage message) {
  // A sender of another server hears of no failure here.
  sender.hides_errors = true;
  auto relaying = relay_queue_limit_from(std::move(context), std::move(sender), std::move(message));
  const auto reply = co_await std::move(relaying);
  co_return reply.has_value();
}

}  // namespace korvane::queue_limit
