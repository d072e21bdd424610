#pragma once
// The console event stream's server-sent events, and the feeding task of one stream: exposed so
// that its timing and its loss under a stalled reader can be tested without an HTTP connection.

#include <chrono>
#include <string>

#include "rt/awaitable.hpp"
#include "rt/sync/broadcast.hpp"
#include "rt/sync/mpsc.hpp"
#include "state/channels/notices/console_channel_view.hpp"

namespace korvane::console_bridge {

// The event of one message: "event: channel_message", "retry: 2000", then its JSON as data.
std::string encode_console_event(const channel_notifications::ConsoleChannelMessage& message);

// The comment the stream sends while nothing else happens.
std::string encode_keep_alive();

// Puts one event per message and one "keep-alive" comment per quiet period into the queue,
// waiting while it is full; ends when the queue's receiver is gone or the view closes.
rt::Awaitable<void> run_console_event_feeder(
    rt::broadcast::Receiver<channel_notifications::ConsoleChannelMessage> subscription,
    rt::mpsc::Sender<std::string> events, std::chrono::steady_clock::duration period);

}  // namespace korvane::console_bridge
