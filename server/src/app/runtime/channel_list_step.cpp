#include "app/runtime/channel_list_step.hpp"

#include <string>
#include <utility>

#include "storage/accounts/user_name_rules.hpp"
#include "state/channels/list/channel_list_service.hpp"
#include "state/channels/membership/texts/channel_log_lines.hpp"
#include "rt/runtime/blocking.hpp"
#include "app/runtime/runtime_start.hpp"

namespace korvane::runtime_bootstrap {

rt::Awaitable<std::expected<void, OpenNapRuntimeError>> start_channel_list_step(
    std::shared_ptr<RuntimeStartState> start) {
  const open_nap_settings::OpenNapSettings& settings = start->settings.settings;
  const channel_log::ChannelLogHandle& log = start->service.channel_log;
  channel_list::ChannelListStart inputs{.database = start->inputs.database};
  inputs.payload_limit = settings.max_payload;
  inputs.locale = settings.protocol_locale == open_nap_settings::ProtocolLocale::en ? protocol_text::ProtocolLocale::En
                                                                                    : protocol_text::ProtocolLocale::JaJp;
  // Without a writer nothing is queued; the switch still follows the setting.
  if (log.sender) {
    inputs.channel_log = std::make_shared<const channel_membership::ChannelLogSink>(channel_membership::channel_log_sink(log));
  }
  inputs.channel_log_enabled = log.enabled;
  inputs.user_name_mode =
      settings.allow_two_byte_username ? accounts::UserNameMode::Extended : accounts::UserNameMode::Ascii;
  auto load = [inputs = std::move(inputs)]() mutable { return channel_list::start_channel_list_service(std::move(inputs)); };
  auto service = co_await rt::run_blocking(std::move(load));
  if (!service) {
    co_return std::unexpected(OpenNapRuntimeError{OpenNapRuntimeErrorKind::PersistentSettings,
                                                  std::string(service.error().message())});
  }
  start->service.channel_list = std::make_shared<channel_list::ChannelListService>(std::move(*service));
  co_return std::expected<void, OpenNapRuntimeError>{};
}

}  // namespace korvane::runtime_bootstrap
