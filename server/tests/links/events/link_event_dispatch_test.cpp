// The dispatch of link events: each type and route to its one branch and disposition, the lines
// of the routes a type may not take, the ban record decoded before its branch, and the mapping
// onto the link runtime's handler.

#include "links/events/link_event_dispatch.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"

namespace korvane::link_events {
namespace {

using Route = LinkEventRoute;
using Branch = LinkEventBranch;
using Disposition = LinkEventDisposition;

// Answers every branch with its own disposition and notes which ran.
class RecordingBranches final : public LinkEventBranches {
 public:
#define KORVANE_RECORDING_BRANCH(name)                                          \
  rt::Awaitable<Disposition> name(const LinkEvent& event) override {            \
    ran.push_back(#name);                                                       \
    types.push_back(event.message.type);                                        \
    co_return answer;                                                           \
  }
  KORVANE_RECORDING_BRANCH(private_message)
  KORVANE_RECORDING_BRANCH(browse_request)
  KORVANE_RECORDING_BRANCH(search_results)
  KORVANE_RECORDING_BRANCH(relayed_peer_request)
  KORVANE_RECORDING_BRANCH(queue_limit_relay)
  KORVANE_RECORDING_BRANCH(direct_browse_relay)
  KORVANE_RECORDING_BRANCH(server_ping)
  KORVANE_RECORDING_BRANCH(ping_all_echo)
  KORVANE_RECORDING_BRANCH(remote_variable_request)
  KORVANE_RECORDING_BRANCH(remote_variable_reply)
  KORVANE_RECORDING_BRANCH(relayed_user_command)
  KORVANE_RECORDING_BRANCH(channel_invitation)
  KORVANE_RECORDING_BRANCH(channel_flood_muzzle)
  KORVANE_RECORDING_BRANCH(channel_member_mark)
  KORVANE_RECORDING_BRANCH(registered_account)
  KORVANE_RECORDING_BRANCH(block_list_update)
  KORVANE_RECORDING_BRANCH(relayed_operator_command)
  KORVANE_RECORDING_BRANCH(relayed_muzzle)
  KORVANE_RECORDING_BRANCH(relayed_nuke)
  KORVANE_RECORDING_BRANCH(relayed_unregister)
  KORVANE_RECORDING_BRANCH(relayed_registration)
  KORVANE_RECORDING_BRANCH(privileged_broadcast)
  KORVANE_RECORDING_BRANCH(offline_message_event)
  KORVANE_RECORDING_BRANCH(data_port_change)
  KORVANE_RECORDING_BRANCH(linked_user_update)
  KORVANE_RECORDING_BRANCH(search_request)
#undef KORVANE_RECORDING_BRANCH

  rt::Awaitable<void> linked_ban_record(std::uint16_t type, std::string text) override {
    ran.push_back("linked_ban_record");
    types.push_back(type);
    texts.push_back(std::move(text));
    co_return;
  }

  Disposition answer = Disposition::Consumed;
  std::vector<std::string> ran;
  std::vector<std::uint16_t> types;
  std::vector<std::string> texts;
};

class LinkEventDispatchTest : public ::testing::Test {
 protected:
  static LinkEvent event_of(std::uint16_t type, Route route, std::string payload = "alice x") {
    LinkEvent event;
    event.route = route;
    event.link_id = 7;
    event.generation = 41;
    event.message = protocol::WireMessage{type, protocol::Bytes::from_string(std::move(payload))};
    return event;
  }

  Disposition apply(LinkEvent event) {
    return rt::block_on(runtime_, apply_link_event(branches, std::move(event),
                                                   [this](std::string_view line) { lines.emplace_back(line); }));
  }

  rt::Runtime runtime_;
  std::shared_ptr<RecordingBranches> branches = std::make_shared<RecordingBranches>();
  std::vector<std::string> lines;
};

constexpr std::string_view kInvalid = kInvalidRouteLine;
constexpr std::string_view kBroadcast205 = kBroadcastPrivateMessageLine;

TEST_F(LinkEventDispatchTest, EachTypeAndRouteReachesOneBranchWithItsDisposition) {
  const Route D = Route::Direct;
  const Route B = Route::Broadcast;
  const Route R = Route::Relayed;
  const Disposition ran = Disposition::Consumed;  // what every recording branch answers
  const struct {
    std::uint16_t type;
    Route route;
    const char* branch;  // "" when no branch runs
    Disposition disposition;
    std::string_view line;
  } cases[] = {
      {8002, B, "channel_invitation", ran, ""},
      {8009, B, "channel_member_mark", ran, ""},
      {8010, D, "channel_member_mark", ran, ""},
      {8020, B, "registered_account", ran, ""},
      {8021, B, "linked_ban_record", Disposition::Applied, ""},
      {8022, D, "linked_ban_record", Disposition::Applied, ""},
      {8030, R, "linked_ban_record", Disposition::Applied, ""},
      {8028, B, "channel_flood_muzzle", ran, ""},
      {8031, B, "block_list_update", ran, ""},
      {8032, D, "block_list_update", ran, ""},
      {8033, R, "remote_variable_request", ran, ""},
      {8033, B, "remote_variable_request", ran, ""},
      {8034, D, "remote_variable_reply", ran, ""},
      {8111, B, "relayed_user_command", ran, ""},
      {8112, B, "relayed_user_command", ran, ""},
      {8114, B, "relayed_user_command", ran, ""},
      {8116, B, "relayed_user_command", ran, ""},
      {8117, D, "relayed_user_command", ran, ""},
      {8118, B, "relayed_user_command", ran, ""},
      {8113, D, "", Disposition::Applied, kInvalid},
      {8115, B, "", Disposition::Applied, kInvalid},
      {10204, B, "relayed_user_command", ran, ""},
      {10205, B, "relayed_user_command", ran, ""},
      {10206, B, "", Disposition::Applied, kInvalid},
      {10206, D, "", Disposition::Applied, kInvalid},
      {10207, B, "relayed_user_command", ran, ""},
      {10212, B, "relayed_user_command", ran, ""},
      {10213, B, "", Disposition::Applied, kInvalid},
      {10120, D, "ping_all_echo", ran, ""},
      {10120, R, "ping_all_echo", ran, ""},
      {10120, B, "ping_all_echo", ran, ""},
      {402, B, "relayed_user_command", ran, ""},
      {403, B, "relayed_user_command", ran, ""},
      {410, B, "relayed_user_command", ran, ""},
      {422, B, "relayed_user_command", ran, ""},
      {423, B, "relayed_user_command", ran, ""},
      {424, B, "relayed_user_command", ran, ""},
      {430, B, "relayed_user_command", ran, ""},
      {203, D, "relayed_peer_request", ran, ""},
      {500, R, "relayed_peer_request", ran, ""},
      {608, D, "relayed_peer_request", ran, ""},
      {609, B, "relayed_peer_request", ran, ""},
      {612, B, "relayed_user_command", ran, ""},
      {614, B, "relayed_user_command", ran, ""},
      {619, D, "queue_limit_relay", ran, ""},
      {640, D, "direct_browse_relay", ran, ""},
      {641, R, "direct_browse_relay", ran, ""},
      {642, D, "", Disposition::CloseLink, ""},
      {642, B, "", Disposition::CloseLink, ""},
      {650, B, "", Disposition::Applied, kInvalid},
      {700, B, "relayed_user_command", ran, ""},
      {820, B, "relayed_user_command", ran, ""},
      {823, B, "relayed_user_command", ran, ""},
      {824, B, "relayed_user_command", ran, ""},
      {826, B, "relayed_user_command", ran, ""},
      {829, B, "relayed_user_command", ran, ""},
      {750, D, "server_ping", ran, ""},
      {750, R, "server_ping", ran, ""},
      {8018, D, "search_results", ran, ""},
      {8019, R, "search_results", ran, ""},
      {8018, B, "", Disposition::Applied, kInvalid},
      {205, D, "private_message", ran, ""},
      {205, R, "private_message", ran, ""},
      {205, B, "", Disposition::Rejected, kBroadcast205},
      {211, D, "browse_request", ran, ""},
      {211, B, "", Disposition::Applied, kInvalid},
      {606, B, "relayed_operator_command", ran, ""},
      {606, D, "", Disposition::Applied, kInvalid},
      {610, B, "relayed_operator_command", ran, ""},
      {613, B, "relayed_operator_command", ran, ""},
      {613, D, "", Disposition::Applied, kInvalid},
      {625, B, "relayed_operator_command", ran, ""},
      {701, B, "relayed_operator_command", ran, ""},
      {753, B, "relayed_operator_command", ran, ""},
      {622, B, "relayed_muzzle", ran, ""},
      {623, B, "relayed_muzzle", ran, ""},
      {10502, B, "offline_message_event", ran, ""},
      {10504, B, "offline_message_event", ran, ""},
      {10503, R, "", Disposition::Applied, kInvalid},
      {703, B, "data_port_change", ran, ""},
      {8017, B, "linked_user_update", ran, ""},
      {8124, B, "relayed_unregister", ran, ""},
      {10200, B, "relayed_registration", ran, ""},
      {10203, B, "privileged_broadcast", ran, ""},
      {627, B, "privileged_broadcast", ran, ""},
      {628, B, "privileged_broadcast", ran, ""},
      {652, B, "privileged_broadcast", ran, ""},
      {652, D, "", Disposition::Applied, kInvalid},
      {200, B, "search_request", ran, ""},
      {200, D, "", Disposition::Applied, kInvalid},
      {611, B, "relayed_nuke", ran, ""},
      {9999, D, "", Disposition::Applied, kInvalid},
      {9999, B, "", Disposition::Applied, kInvalid},
  };
  for (const auto& c : cases) {
    branches = std::make_shared<RecordingBranches>();
    lines.clear();
    const std::string name = std::to_string(c.type) + " on route " + std::to_string(static_cast<int>(c.route));
    EXPECT_EQ(apply(event_of(c.type, c.route)), c.disposition) << name;
    const std::vector<std::string> expected_branches =
        *c.branch ? std::vector<std::string>{c.branch} : std::vector<std::string>{};
    EXPECT_EQ(branches->ran, expected_branches) << name;
    if (*c.branch) {
      EXPECT_EQ(branches->types, std::vector<std::uint16_t>{c.type}) << name;
    }
    const std::vector<std::string> expected_lines =
        c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{std::string(c.line)};
    EXPECT_EQ(lines, expected_lines) << name;
  }
}

TEST_F(LinkEventDispatchTest, ABanRecordIsDecodedBeforeItsBranchAndRejectedWhenItIsNotText) {
  EXPECT_EQ(apply(event_of(8021, Route::Broadcast, "bob 1.2.3.4 \x83\x65")), Disposition::Applied);
  ASSERT_EQ(branches->texts.size(), 1u);
  EXPECT_EQ(branches->texts[0], "bob 1.2.3.4 \xE3\x83\x86");  // the CP932 text as UTF-8

  branches = std::make_shared<RecordingBranches>();
  EXPECT_EQ(apply(event_of(8022, Route::Broadcast, "bob \x81")), Disposition::Rejected);
  EXPECT_TRUE(branches->ran.empty());

  // A link whose texts are UTF-8 has its record decoded as UTF-8.
  branches = std::make_shared<RecordingBranches>();
  LinkEvent utf8 = event_of(8030, Route::Broadcast, "bob \xE3\x83\x86");
  utf8.text_flag = 1;
  EXPECT_EQ(apply(std::move(utf8)), Disposition::Applied);
  ASSERT_EQ(branches->texts.size(), 1u);
  EXPECT_EQ(branches->texts[0], "bob \xE3\x83\x86");
}

TEST_F(LinkEventDispatchTest, AFamilyLeftUnappliedDoesNothingAndPassesTheEventOn) {
  auto unapplied = std::make_shared<LinkEventBranches>();
  for (const std::uint16_t type : {205, 402, 8002, 10120, 750, 8033}) {
    EXPECT_EQ(rt::block_on(runtime_, apply_link_event(unapplied, event_of(type, Route::Relayed), {})),
              Disposition::Applied)
        << type;
  }
  EXPECT_EQ(rt::block_on(runtime_, apply_link_event(unapplied, event_of(606, Route::Broadcast), {})),
            Disposition::Applied);
}

TEST_F(LinkEventDispatchTest, TheRuntimesHandlerSeesTheEventAndTheDispositionMappedOnce) {
  const struct {
    server_link::LinkEventSource source;
    Route route;
    Disposition answer;
    server_link::LinkEventResult result;
  } cases[] = {
      {server_link::LinkEventSource::Direct, Route::Direct, Disposition::Applied,
       server_link::LinkEventResult::Accepted},
      {server_link::LinkEventSource::Broadcast, Route::Broadcast, Disposition::Consumed,
       server_link::LinkEventResult::AcceptedNotPassedOn},
      {server_link::LinkEventSource::Relayed, Route::Relayed, Disposition::CloseLink,
       server_link::LinkEventResult::Violation},
      {server_link::LinkEventSource::Direct, Route::Direct, Disposition::Rejected,
       server_link::LinkEventResult::NotApplied},
  };
  for (const auto& c : cases) {
    auto recording = std::make_shared<RecordingBranches>();
    recording->answer = c.answer;
    auto handler = new_link_event_handler(recording, {});
    server_link::LinkEventContext context;
    context.source = c.source;
    context.link_id = 9;
    context.generation = 12;
    const server_link::LinkFrame frame{10120, protocol::Bytes::copy_of("9 100")};
    EXPECT_EQ(rt::block_on(runtime_, handler->handle_link_event(context, frame)), c.result);
    ASSERT_EQ(recording->types, std::vector<std::uint16_t>{10120});

    const LinkEvent event = to_link_event(context, frame);
    EXPECT_EQ(event.route, c.route);
    EXPECT_EQ(event.link_id, 9u);
    EXPECT_EQ(event.generation, 12u);
    EXPECT_EQ(event.text_flag, 0);
    EXPECT_EQ(event.message, frame);
  }
}

}  // namespace
}  // namespace korvane::link_events
