#pragma once
// The console routes under /api/v1/console/: the event stream of what the console user receives,
// the console user's channels (join, part, speak, its channels, a channel's members), and its
// private message, whois and browse. Each executes one command of the
// console user through the command execution network users run and answers JSON; the router
// sits behind the admin authentication layer and every handler answers a bare 401 without an
// authenticated administrator.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rt/sync/mpsc.hpp"

#include "admin/console/console_bridge/console_command.hpp"
#include "admin/console/console_bridge/console_session.hpp"
#include "admin/console/console_replies/console_reply_records.hpp"
#include "admin/listener/http/router.hpp"
#include "base/json/record.hpp"

namespace korvane::console_bridge {

inline constexpr std::string_view kConsoleStreamPath = "/api/v1/console/channel/stream";
inline constexpr std::string_view kConsoleJoinPath = "/api/v1/console/channel/join";
inline constexpr std::string_view kConsolePartPath = "/api/v1/console/channel/part";
inline constexpr std::string_view kConsoleSpeakPath = "/api/v1/console/channel/speak";
inline constexpr std::string_view kConsoleChannelsPath = "/api/v1/console/channel/channels";
inline constexpr std::string_view kConsoleMembersPath = "/api/v1/console/channel/members";
inline constexpr std::string_view kConsoleImPath = "/api/v1/console/im";
inline constexpr std::string_view kConsoleWhoisPath = "/api/v1/console/whois";
inline constexpr std::string_view kConsoleBrowsePath = "/api/v1/console/browse";
inline constexpr std::string_view kConsoleChatReadPath = "/api/v1/console/chat/read";
inline constexpr std::string_view kConsoleChatClosePath = "/api/v1/console/chat/close";

// What every console request shares: the execution context of the client listeners, the console
// session's slot, where diagnostic lines go (standard error when empty), and the two waits.
struct ConsoleRouteState {
  std::shared_ptr<const command_execution::ExecutionContext> execution;
  std::shared_ptr<ConsoleSessionSlot> session;
  ConsoleLine write_line;
  std::chrono::steady_clock::duration browse_limit = std::chrono::seconds(30);
  std::chrono::steady_clock::duration keep_alive = std::chrono::seconds(15);
};

// Request bodies (those of the channel routes as well); unknown keys are skipped.
struct PrivateMessageBody {
  std::string target;
  std::string text;
};
const json::RecordSpec& record_spec(const PrivateMessageBody*);

struct TargetBody {
  std::string target;
};
const json::RecordSpec& record_spec(const TargetBody*);

// The channel of a join or a part.
struct MembershipBody {
  std::string channel;
};
const json::RecordSpec& record_spec(const MembershipBody*);

// A line said in a channel.
struct SpeakBody {
  std::string channel;
  std::string text;
};
const json::RecordSpec& record_spec(const SpeakBody*);

// What a browse collected before its end frame (213), its closed queue or its deadline: at most
// 20000 rows, and the first notice (404) that decodes.
struct BrowseCollection {
  bool complete = false;
  console_replies::ConsoleBrowseRows files;
  std::optional<std::string> message;
};
rt::Awaitable<BrowseCollection> collect_browse(rt::mpsc::Receiver<protocol::Bytes> results,
                                               std::chrono::steady_clock::duration limit, bool utf8);

// A conversation the console keeps: "channel" with the channel, "private" with the partner, or
// "server" (its name is not read).
struct ConversationBody {
  std::string kind;
  std::string name;
};
const json::RecordSpec& record_spec(const ConversationBody*);

// The routes in the order they are registered: stream, join, part, speak, channels, members,
// im, whois, browse, chat read, chat close.
admin_http::Router console_bridge_router(std::shared_ptr<const ConsoleRouteState> state);

// GET of the event stream (console_stream.cpp).
rt::Awaitable<admin_http::AdminResponse> console_channel_stream(std::shared_ptr<const ConsoleRouteState> state,
                                                                admin_http::AdminRequest request);

// The channel routes (console_channel_routes.cpp). Join and part answer 200 {"ok":true} or 409
// "console_channel_rejected" (a join is done only when acknowledged); speak answers 200 with
// `message` (the first notice, or null) and `ok` (no notice came); channels lists the console
// user's channels in byte order; members (query `channel`) answers the channel and its rows, or
// 404 "console_channel_not_found" for a name the registry refuses.
rt::Awaitable<admin_http::AdminResponse> console_channel_join(std::shared_ptr<const ConsoleRouteState> state,
                                                              admin_http::AdminRequest request);
rt::Awaitable<admin_http::AdminResponse> console_channel_part(std::shared_ptr<const ConsoleRouteState> state,
                                                              admin_http::AdminRequest request);
rt::Awaitable<admin_http::AdminResponse> console_channel_speak(std::shared_ptr<const ConsoleRouteState> state,
                                                               admin_http::AdminRequest request);
rt::Awaitable<admin_http::AdminResponse> console_channel_list(std::shared_ptr<const ConsoleRouteState> state,
                                                              admin_http::AdminRequest request);
rt::Awaitable<admin_http::AdminResponse> console_channel_members(std::shared_ptr<const ConsoleRouteState> state,
                                                                 admin_http::AdminRequest request);

// The kept conversations (console_chat_routes.cpp): read marks the conversation read for every
// page (its unread count 0, a "read" message on the view), close forgets it; both answer 200
// {"ok":true}, also for a conversation not kept, 400 with an empty body for an unknown kind or a
// name the console's rules refuse, 503 while no console session is held.
rt::Awaitable<admin_http::AdminResponse> console_chat_read(std::shared_ptr<const ConsoleRouteState> state,
                                                           admin_http::AdminRequest request);
rt::Awaitable<admin_http::AdminResponse> console_chat_close(std::shared_ptr<const ConsoleRouteState> state,
                                                            admin_http::AdminRequest request);

}  // namespace korvane::console_bridge
