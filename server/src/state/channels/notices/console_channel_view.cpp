#include "state/channels/notices/console_channel_view.hpp"

namespace korvane::channel_notifications {

ConsoleChannelView new_console_channel_view() {
  return std::make_shared<const rt::broadcast::Sender<ConsoleChannelMessage>>(kConsoleChannelRoom);
}

}  // namespace korvane::channel_notifications
