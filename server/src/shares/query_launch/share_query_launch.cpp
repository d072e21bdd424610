#include "shares/query_launch/share_query_launch.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "cp932.hpp"
#include "frame.hpp"
#include "message_types.hpp"
#include "name_key.hpp"
#include "rt/tasks/task.hpp"
#include "state/session_registry/session_registry.hpp"
#include "shares/search/share_command_replies.hpp"
#include "shares/submission/share_query_submission.hpp"

namespace korvane::login_auth {
namespace {

constexpr std::uint8_t kLaunchModeratorLevel = 2;
// A requester from beyond this server is shown results as a User.
constexpr std::uint8_t kLaunchRemoteLevel = 1;

// The worker's limits; a browse takes the smaller of the general browse limit and the limit for
// linked requesters, whichever are set.
shares::ShareQueryLimits launch_worker_limits(const ShareQueryLaunchContext& context) {
  auto limits = user_services::share_query_limits_of(context.search_limits);
  std::optional<std::uint64_t> browse;
  if (!limits.browse_unlimited) browse = limits.browse_limit;
  if (const auto remote = user_services::remote_browse_limit_of(context.search_limits)) {
    browse = browse ? std::min(*browse, *remote) : *remote;
  }
  limits.browse_unlimited = !browse.has_value();
  limits.browse_limit = browse.value_or(0);
  return limits;
}

// The first address byte lowest.
std::uint32_t launch_address_value(const std::array<std::uint8_t, 4>& bytes) {
  return std::uint32_t{bytes[0]} | (std::uint32_t{bytes[1]} << 8) | (std::uint32_t{bytes[2]} << 16) |
         (std::uint32_t{bytes[3]} << 24);
}

enum class LaunchTerms : std::uint8_t { Usable, Empty, Failed };

LaunchTerms check_search_terms(const protocol::ShareMessage& query) {
  auto usable = shares::search_has_keywords(query);
  if (!usable) return LaunchTerms::Failed;
  return *usable ? LaunchTerms::Usable : LaunchTerms::Empty;
}

rt::Awaitable<void> launched_worker(shares::ShareQueryRequest request, shares::ShareWorkerLine line) {
  co_await shares::run_share_query_worker(std::move(request), std::move(line));
}

std::optional<protocol::WireMessage> browse_end_message(std::string_view name, std::uint32_t address) {
  auto text = encoding::encode_cp932_text(fmt::format("{} {}", name, address));
  if (!text) return std::nullopt;
  return protocol::WireMessage{protocol::kBrowseEndType, protocol::Bytes::from_string(std::move(*text))};
}

}  // namespace

std::optional<ShareResultReceiver> launch_share_query(const ShareQueryLaunchContext& context, ShareQueryRequest request,
                                                      protocol::WireMessage message, protocol::ShareMessage query) {
  auto [sender, receiver] = rt::mpsc::bounded<protocol::Bytes>(shares::kShareAnswerCapacity);
  const auto* browse = std::get_if<protocol::BrowseRequest>(&query);
  const bool search_or_browse = browse != nullptr || std::holds_alternative<protocol::SearchRequest>(query);

  switch (check_search_terms(query)) {
    case LaunchTerms::Failed: return std::nullopt;
    case LaunchTerms::Empty: return std::move(receiver);
    case LaunchTerms::Usable: break;
  }
  if (search_or_browse && user_services::share_search_paused(context.share_limits)) return std::move(receiver);
  if (browse != nullptr && context.registry) {
    const std::string target_key = encoding::lowercase_chars(browse->user_name);
    auto view = context.registry->presence_view_of_user(target_key);
    if (!view) return std::nullopt;
    if (*view && request.requester_kind <= 1) {
      auto ignored = context.registry->user_ignores_name(target_key, request.requester_name);
      if (!ignored) return std::nullopt;
      if (*ignored) {
        std::optional<std::string> text;
        if (request.utf8_text) {
          text = browse->user_name;
        } else if (auto encoded = encoding::encode_cp932_text(browse->user_name)) {
          text = std::move(*encoded);
        }
        if (!text) return std::nullopt;
        auto frame = protocol::encode_frame_bytes(protocol::kBrowseEndType, *text, context.max_payload);
        if (!frame) return std::nullopt;
        (void)sender.try_send(std::move(*frame));
        return std::move(receiver);
      }
    }
  }
  if (!context.repository || !context.registry) return std::move(receiver);

  shares::ShareRequester requester;
  requester.name = request.requester_name;
  requester.name_key = encoding::lowercase_chars(request.requester_name);
  requester.owner_key = requester.name_key;
  requester.level = kLaunchRemoteLevel;
  requester.utf8 = request.utf8_text;
  if (request.requester_address) requester.address = launch_address_value(*request.requester_address);
  requester.data_port = request.requester_port;
  requester.frame_limit = context.max_payload;
  shares::ShareQueryRequest work{.limits = launch_worker_limits(context),
                                 .requester = std::move(requester),
                                 .request = std::move(message),
                                 .command = std::move(query),
                                 .repository = *context.repository,
                                 .registry = context.registry,
                                 .permits = context.worker_permits,
                                 .sink = shares::RequesterSink{std::move(sender), std::nullopt}};
  rt::spawn(context.where, launched_worker(std::move(work), context.write_line));
  return std::move(receiver);
}

std::optional<ShareResultReceiver> launch_share_query_for_requester(const ShareQueryLaunchContext& context,
                                                                    std::string requester_name,
                                                                    std::string secondary_name,
                                                                    protocol::WireMessage message,
                                                                    protocol::ShareMessage query) {
  ShareQueryRequest request{.requester_kind = 1,
                            .requester_name = std::move(requester_name),
                            .secondary_name = std::move(secondary_name),
                            .requester_port = 0,
                            .requester_address = std::nullopt,
                            .utf8_text = true,
                            .request_origin = 2};
  return launch_share_query(context, std::move(request), std::move(message), std::move(query));
}

std::optional<ShareResultReceiver> launch_share_query_from_link(const ShareQueryLaunchContext& context,
                                                                const LinkShareRequest& link,
                                                                protocol::WireMessage message,
                                                                protocol::ShareMessage query) {
  ShareQueryRequest request{.requester_kind = link.requester_kind,
                            .requester_name = link.requester_name,
                            .secondary_name = link.secondary_name,
                            .requester_port = link.port,
                            .requester_address = std::nullopt,
                            .utf8_text = false,
                            .request_origin = 1};
  if (link.address != 0) {
    request.requester_address = std::array<std::uint8_t, 4>{
        static_cast<std::uint8_t>(link.address >> 24), static_cast<std::uint8_t>(link.address >> 16),
        static_cast<std::uint8_t>(link.address >> 8), static_cast<std::uint8_t>(link.address)};
  }
  return launch_share_query(context, std::move(request), std::move(message), std::move(query));
}

std::expected<LinkedBrowseTarget, LinkedBrowseTargetError> linked_browse_target(const ShareQueryLaunchContext& context,
                                                                                std::string_view target_name,
                                                                                std::string_view requester_name) {
  if (!context.registry) return std::unexpected(LinkedBrowseTargetError::Registry);
  const std::string key = encoding::lowercase_chars(target_name);
  auto view = context.registry->presence_view_of_user(key);
  if (!view) return std::unexpected(LinkedBrowseTargetError::Registry);
  if (!*view || (*view)->cloaked) return LinkedBrowseTarget{};
  auto ignored = context.registry->user_ignores_name(key, requester_name);
  if (!ignored) return std::unexpected(LinkedBrowseTargetError::Registry);
  if (*ignored) return LinkedBrowseTarget{.kind = LinkedBrowseTarget::Kind::Ignored};
  return LinkedBrowseTarget{.kind = LinkedBrowseTarget::Kind::Found, .display_name = (*view)->display_name};
}

std::optional<protocol::WireMessage> browse_end_message_for_local_user(const ShareQueryLaunchContext& context,
                                                                       std::uint8_t requester_level,
                                                                       std::string_view target_name) {
  std::optional<session_registry::PresenceView> online;
  if (context.registry) {
    auto view = context.registry->presence_view_of_user(encoding::lowercase_chars(target_name));
    if (view && *view) online = std::move(**view);
  }
  std::uint32_t address = 0;
  if (online && requester_level >= kLaunchModeratorLevel) address = shares::presence_view_address(*online).value_or(0);
  return browse_end_message(online ? std::string_view(online->display_name) : target_name, address);
}

std::optional<protocol::WireMessage> browse_end_message_for_remote_user(std::uint8_t requester_level,
                                                                        const remote_user_directory::RemoteUser& user) {
  std::uint32_t address = 0;
  if (user.ipv4 && requester_level >= kLaunchModeratorLevel) {
    const std::uint32_t value = *user.ipv4;  // the first octet highest
    address = launch_address_value({static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                                    static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)});
  }
  return browse_end_message(user.nickname, address);
}

bool session_profile_unchanged(const ShareQueryLaunchContext& context, const session_registry::SessionHandle& handle,
                               const session_registry::SessionProfile& earlier) {
  if (!context.registry) return false;
  auto profile = context.registry->read_session_profile(handle);
  if (!profile || !*profile) return false;
  return (*profile)->handle == earlier.handle;
}

std::vector<session_registry::SessionOriginRow> session_origin_rows_of_name(const ShareQueryLaunchContext& context,
                                                                            std::string_view user_name) {
  if (!context.registry) return {};
  return context.registry->session_origin_rows_of_user(encoding::lowercase_chars(user_name))
      .value_or(std::vector<session_registry::SessionOriginRow>{});
}

}  // namespace korvane::login_auth
