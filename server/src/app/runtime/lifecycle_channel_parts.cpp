#include "app/runtime/lifecycle_channel_parts.hpp"

#include <string>
#include <utility>

#include "state/channels/membership/registry/registry_queries.hpp"

namespace korvane::runtime_bootstrap {
namespace {

class RegistryChannelParts final : public startup_steps::ChannelPartRecheck {
 public:
  RegistryChannelParts(channel_membership::ChannelRegistry channels,
                       std::shared_ptr<privileged_link_broadcast::LinkBroadcasterSlot> links)
      : channels_(std::move(channels)), links_(std::move(links)) {}

  std::expected<bool, std::string> still_member(std::string_view nickname, std::string_view channel) override {
    auto member = channel_membership::is_user_in_channel(channels_, nickname, channel);
    if (!member) return std::unexpected(std::string(channel_membership::channel_membership_error_text(member.error())));
    return *member;
  }

  rt::Awaitable<void> announce_part(std::string nickname, std::string channel) override {
    privileged_link_broadcast::LinkHandoverContext context{links_, {}};
    auto announcing = privileged_link_broadcast::broadcast_channel_membership_event(
        std::move(context), std::move(channel), std::move(nickname), privileged_link_broadcast::ChannelMembershipKind::Part,
        false, false);
    co_await std::move(announcing);
  }

 private:
  channel_membership::ChannelRegistry channels_;
  std::shared_ptr<privileged_link_broadcast::LinkBroadcasterSlot> links_;
};

}  // namespace

std::shared_ptr<startup_steps::ChannelPartRecheck> registry_channel_parts(
    channel_membership::ChannelRegistry channels, std::shared_ptr<privileged_link_broadcast::LinkBroadcasterSlot> links) {
  return std::make_shared<RegistryChannelParts>(std::move(channels), std::move(links));
}

}  // namespace korvane::runtime_bootstrap
