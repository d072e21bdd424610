// The message rows of the command table: which session command each frame becomes in each phase,
// its decoded request, how it is handed over, and what a session without a needed member gets.
#include "network/client_session/session/client_commands.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "network/client_session/session/login_hand_off.hpp"

namespace korvane::open_nap_session {
namespace client_commands_testing {

using Kind = SessionCommandKind;
using namespace std::chrono_literals;

constexpr std::uint64_t kWord = 7;

LoggedInView full_view() {
  LoggedInView view;
  view.registered = session_registry::SessionHandle{{}, 3};
  view.identity = std::make_shared<SessionIdentity>(SessionIdentity{"nick", false});
  view.channel_list_word = kWord;
  view.utf8 = false;
  view.now = std::chrono::steady_clock::now();
  view.logged_in_at = view.now - 31s;
  view.unix_now = 1700000000;
  return view;
}

std::optional<ArmDecision> decide(const LoggedInView& view, std::uint16_t type, std::string_view payload,
                                  std::optional<std::string> context = std::nullopt) {
  const protocol::WireMessage frame{type, protocol::Bytes::copy_of(payload)};
  std::optional<protocol::Bytes> held;
  if (context) held = protocol::Bytes::copy_of(*context);
  return decide_logged_in_frame(view, frame, held);
}

// "-" for an absent request; otherwise the fields joined by "|", the kind number, and a mark.
std::string describe(const std::optional<CommandRequest>& request) {
  if (!request) return "-";
  std::string text;
  for (std::size_t i = 0; i < request->fields.size(); ++i) {
    if (i > 0) text += "|";
    text += request->fields[i].view();
  }
  text += " k" + std::to_string(request->kind);
  if (request->malformed) text += " malformed";
  return text;
}

enum class Wait : std::uint8_t { Raced, Plain };

struct ArmCase {
  std::uint16_t type;
  std::string payload;
  Kind kind;
  std::string request;  // as describe() writes it
  bool flush = false;
  Wait wait = Wait::Raced;
};

TEST(ClientCommands, FrameTypesBecomeTheirCommands) {
  const std::vector<ArmCase> table{
      // User lookups and transfers.
      {621, "", Kind::MotdRequest, "-", false, Wait::Plain},
      {10121, "", Kind::EmptyUserQuery, "-", false, Wait::Plain},
      {10121, "   ", Kind::EmptyUserQuery, "-", false, Wait::Plain},
      {10121, "bob", Kind::Whowas, "-", false, Wait::Plain},
      {603, "", Kind::EmptyUserQuery, "-"},
      {603, "  ", Kind::EmptyUserQuery, "-"},
      {603, "bob", Kind::Whois, "-"},
      {640, "", Kind::MalformedDirectBrowse, "-"},
      {641, "bob x", Kind::DirectBrowse, "bob|bob x k1"},
      {619, "bob", Kind::MalformedQueueLimit, "-"},
      {619, "bob song.mp3 5", Kind::QueueLimit, "bob|song.mp3|5 k0"},
      {203, "bob", Kind::MalformedTransferRequest, "-"},
      {203, "bob song.mp3", Kind::TransferRequest, "bob|song.mp3|song.mp3|bob song.mp3 k0"},
      {609, "bob \"a b.mp3\"", Kind::TransferRequest, "bob|a b.mp3|a b.mp3|bob \"a b.mp3\" k3"},
      {8113, "x", Kind::TransferState, "-"},
      // Channel administration, account, moderation and server frames.
      {617, "", Kind::ChannelList, "-"},
      {823, "chan", Kind::SetChannelLevel, " k0 malformed", true},
      {823, "chan 2", Kind::SetChannelLevel, "chan|2 k0", true},
      {410, "", Kind::ChannelTopic, " k0 malformed", true},
      {410, "chan", Kind::ChannelTopic, "chan k0", true},
      {826, "chan 20", Kind::SetChannelLimit, "chan|20 k0", true},
      {829, "chan bob rude words", Kind::ChannelKick, "chan|bob|rude words k0", true},
      {430, "bob chan", Kind::ChannelInvite, "chan|bob k0", true},
      {10210, "chan", Kind::ChannelInvite, " k0 malformed", true},
      {432, "anything", Kind::ForgetChannelInvitation, "-", true},
      {400, "chan", Kind::JoinChannel, "-"},
      {401, "chan", Kind::PartChannel, "-"},
      {652, "", Kind::CloakUser, "-"},
      {10203, "bob x", Kind::SetUserMode, "-"},
      {207, "", Kind::InvalidArguments, "-"},
      {208, "bob", Kind::HotListChange, "bob k1"},
      {701, "", Kind::InvalidArguments, "-"},
      {701, "newpass", Kind::ChangePassword, "-"},
      {753, "bob", Kind::SetUserPassword, " k0 malformed", false, Wait::Plain},
      {753, "bob pw", Kind::SetUserPassword, "bob k0", false, Wait::Plain},
      {606, "bob", Kind::SetUserLevel, " k0 malformed"},
      {606, "bob 2", Kind::SetUserLevel, "bob|2|bob 2 k0"},
      {610, "", Kind::KillUser, " k0 malformed"},
      {611, "bob bad reason", Kind::NukeUser, "bob|bad reason k0"},
      {8108, "bob", Kind::MuzzleUser, "bob|bob k2", false, Wait::Plain},
      {8120, "", Kind::GhostRequest, "-"},
      {8120, "bob", Kind::GhostRequest, " k0 malformed"},
      {8120, "bob pw extra", Kind::GhostRequest, "bob k0"},
      {8124, "bob gone", Kind::UnregisterUser, "bob|bob gone k0"},
      {8125, "", Kind::SetServerPasswords, " k0 malformed", false, Wait::Plain},
      {10200, "bob pw bob@example.org 1", Kind::RegisterUser, "bob|bob@example.org|1 k0"},
      {10100, "", Kind::ServerLinkCommand, " k0 malformed"},
      {10101, "   ", Kind::ServerLinkCommand, " k0 malformed"},
      {10101, "  peer.example  ", Kind::ServerLinkCommand, "peer.example k1"},
      {821, "bob peer", Kind::RedirectUser, " k0 malformed"},
      {821, "bob peer 8888", Kind::RedirectUser, "bob|peer 8888 k0"},
      {822, "bob peer", Kind::CycleUser, "bob|peer k0"},
      {8116, "x", Kind::BanCommand, "-", false, Wait::Plain},
      {613, "", Kind::AlterUserSetting, "|| k0"},
      {625, "bob 3", Kind::AlterUserSetting, "bob|3|bob 3 k1"},
      {700, "11", Kind::InvalidLinkSpeed, "-"},
      {703, "65536", Kind::InvalidArguments, "-"},
      {10115, "", Kind::UsageStats, "-"},
      {10118, "", Kind::ClientVersionStats, "-"},
      {10112, "", Kind::LinkedServerList, "-"},
      {214, "", Kind::ServerStats, "-"},
      {801, "", Kind::ServerVersion, "-"},
      {10120, "not a server", Kind::PingAllServers, "-"},
      // User, chat and channel frames.
      {750, "", Kind::ServerPing, "-"},
      {750, "peer.example x", Kind::ServerPing, "peer.example k0"},
      {8115, "", Kind::Friends, " k0 malformed", false, Wait::Plain},
      {8115, "bogus bob", Kind::Friends, " k1 malformed", false, Wait::Plain},
      {8115, "LIST more", Kind::Friends, " k2", false, Wait::Plain},
      {8115, "add bob", Kind::Friends, "bob k0", false, Wait::Plain},
      {831, "", Kind::GlobalUserList, "-"},
      {830, "", Kind::ChannelUserList, "-"},
      {830, "chan", Kind::ChannelUserList, "chan k0"},
      {827, "", Kind::FullChannelList, "-"},
      {8109, "name", Kind::ConsoleUserName, "-"},
      {810, "var 1", Kind::SetServerVariable, "-"},
      {8126, "x", Kind::SetRemoteVariable, "-"},
      {8127, "x", Kind::SetAllRemoteVariables, "-"},
      {8128, "pw", Kind::RebootServer, "-"},
      {800, "", Kind::RestartServer, "-"},
      {8104, "", Kind::RestartServer, "-"},
      {8107, "", Kind::FilenameBlocklist, "-", false, Wait::Plain},
      {8122, "", Kind::ListAllowedServers, "-"},
      {8123, "", Kind::ClientBlocklist, "-"},
      {600, "", Kind::InvalidArguments, "-"},
      {600, "bob", Kind::UserSpeedQuery, "-"},
      {10119, "bob", Kind::WhichServer, "-"},
      {8119, "", Kind::ListServerAliases, "-"},
      {205, "", Kind::InvalidArguments, "-", true},
      {205, "bob hi there", Kind::PrivateMessage, "bob|hi there k0", true},
      {627, "hello", Kind::Wallop, "-", true},
      {628, "hello", Kind::Announcement, "-", true},
      {8121, "hello", Kind::AnonymousMessage, "-", true},
      {320, "", Kind::IgnoreList, " k0"},
      {322, "", Kind::InvalidArguments, "-"},
      {323, "bob", Kind::IgnoreList, "bob k2"},
      {326, "", Kind::IgnoreList, " k3"},
      {751, "", Kind::InvalidArguments, "-"},
      {752, "bob 123", Kind::UserPing, "bob|123 k0", true},
      {626, "", Kind::InvalidArguments, "-"},
      {626, "bob", Kind::DataPortError, "bob k0", true},
      {8114, "chan", Kind::CreateChannel, "-", true},
      {820, "  ", Kind::ClearChannel, "-", true},
      {820, "chan why", Kind::ClearChannel, "chan|why k0", true},
      {10207, "chan", Kind::DropChannel, "chan| k0", true},
      {10211, "chan", Kind::ChannelVoiceChange, "-", true},
      {10212, "chan a b", Kind::ChannelVoiceChange, "chan|a|b k1", true},
      {10209, "chan +m", Kind::ChannelMode, "chan|+m k0", true},
      {422, "chan", Kind::ChannelBan, "-", true},
      {422, "chan bob", Kind::ChannelBan, "chan|bob k1", true},
      {424, "chan", Kind::ChannelBan, "chan k3", true},
      {10205, "chan bob", Kind::ChannelOperatorChange, "chan|bob k1", true},
      {10208, "chan", Kind::ChannelWallop, "| k0 malformed", true},
      {10208, "chan all hands", Kind::ChannelWallop, "chan|all hands k0", true},
      {402, "chan hello", Kind::ChannelPublic, "chan|hello k0", true},
      {824, "chan", Kind::ChannelEmote, "chan|\"\" k0", true},
      {824, "", Kind::ChannelEmote, "| k0 malformed", true},
      {8118, "chan", Kind::ChannelOperatorEmote, "| k0 malformed", true},
      {8118, "chan psst", Kind::ChannelOperatorEmote, "chan|\"psst\" k0", true},
      // The login family and MsgServ after login.
      {2, "nick pw", Kind::RepeatedLogin, "-"},
      {11, "bob pw", Kind::PasswordCheck, "-"},
      {10500, "", Kind::OfflineMessages, "-"},
      {10504, "x", Kind::OfflineMessages, "-"},
  };
  const LoggedInView view = full_view();
  for (const auto& c : table) {
    SCOPED_TRACE(testing::Message() << c.type << " \"" << c.payload << "\"");
    const auto decided = decide(view, c.type, c.payload);
    ASSERT_TRUE(decided.has_value());
    const auto* plan = std::get_if<CommandPlan>(&*decided);
    ASSERT_NE(plan, nullptr);
    EXPECT_EQ(kind_row(plan->command.kind).name, kind_row(c.kind).name);
    EXPECT_EQ(describe(plan->command.request), c.request);
    EXPECT_EQ(plan->flush, c.flush);
    EXPECT_EQ(plan->hand_over == HandOver::Plain, c.wait == Wait::Plain);
    EXPECT_EQ(plan->command.handle.has_value(), kind_row(c.kind).carries(kHandle));
  }
}

TEST(ClientCommands, NumbersOfLinkSpeedAndDataPort) {
  const struct {
    std::uint16_t type;
    std::string payload;
    std::optional<unsigned> value;  // none: the malformed kind
  } table[] = {
      {700, "10", 10},  {700, "$A", 10},   {700, "0xA", 10}, {700, "0", 0},      {700, "11", std::nullopt},
      {700, "-1", std::nullopt}, {700, "0xB", std::nullopt}, {700, "7 ", std::nullopt},
      {703, "65535", 65535}, {703, "-0", 0}, {703, "65536", std::nullopt}, {703, "-5", std::nullopt},
      {703, "", std::nullopt},
  };
  const LoggedInView view = full_view();
  for (const auto& c : table) {
    SCOPED_TRACE(testing::Message() << c.type << " \"" << c.payload << "\"");
    const auto decided = decide(view, c.type, c.payload);
    ASSERT_TRUE(decided.has_value());
    const auto& command = std::get<CommandPlan>(*decided).command;
    if (!c.value) {
      EXPECT_EQ(command.kind, c.type == 700 ? Kind::InvalidLinkSpeed : Kind::InvalidArguments);
    } else if (c.type == 700) {
      EXPECT_EQ(command.kind, Kind::SetLinkSpeed);
      EXPECT_EQ(command.link_speed, *c.value);
    } else {
      EXPECT_EQ(command.kind, Kind::ChangeDataPort);
      EXPECT_EQ(command.data_port, *c.value);
    }
  }
}

TEST(ClientCommands, ASessionWithoutTheMemberAKindNeedsEndsWithIo) {
  LoggedInView no_handle = full_view();
  no_handle.registered.reset();
  LoggedInView no_identity = full_view();
  no_identity.identity.reset();
  LoggedInView no_word = full_view();
  no_word.channel_list_word = ~std::uint64_t{0};
  const struct {
    const LoggedInView* view;
    std::uint16_t type;
    std::string payload;
    bool missing;
  } table[] = {
      {&no_handle, 603, "bob", true},   {&no_handle, 823, "chan", true},  {&no_handle, 205, "", true},
      {&no_handle, 600, "x", true},     {&no_handle, 402, "chan >205 bob hi", true},
      {&no_handle, 214, "", false},     {&no_handle, 827, "", false},     {&no_handle, 617, "", false},
      {&no_identity, 400, "chan", true}, {&no_identity, 401, "chan", true}, {&no_identity, 823, "chan", false},
      {&no_word, 617, "", true},         {&no_word, 827, "", true},          {&no_word, 830, "chan", true},
      {&no_word, 603, "bob", false},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(testing::Message() << c.type << " \"" << c.payload << "\"");
    const auto decided = decide(*c.view, c.type, c.payload);
    ASSERT_TRUE(decided.has_value());
    EXPECT_EQ(std::holds_alternative<MemberMissing>(*decided), c.missing);
  }
}

TEST(ClientCommands, TheMessageOfTheDayWaitsOutTheRepeatWindowAfterLogin) {
  const auto now = std::chrono::steady_clock::now();
  const struct {
    std::string name;
    std::optional<std::chrono::steady_clock::time_point> logged_in_at;
    std::optional<std::string> context;
    bool handed_over;
  } table[] = {
      {"right after login", now - 10s, std::nullopt, false},
      {"exactly the window", now - 30s, std::nullopt, false},
      {"past the window", now - 31s, std::nullopt, true},
      {"before a login time exists", std::nullopt, std::nullopt, false},
      {"a handed-back frame", now - 31s, std::string("ctx"), false},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    LoggedInView view = full_view();
    view.now = now;
    view.logged_in_at = c.logged_in_at;
    const auto decided = decide(view, 621, "", c.context);
    ASSERT_TRUE(decided.has_value());
    EXPECT_EQ(std::holds_alternative<CommandPlan>(*decided), c.handed_over);
    EXPECT_EQ(std::holds_alternative<FrameDropped>(*decided), !c.handed_over);
  }
}

TEST(ClientCommands, FieldsOfSingleKinds) {
  const LoggedInView view = full_view();
  auto command_of = [&](std::uint16_t type, std::string_view payload, std::optional<std::string> context = {}) {
    return std::get<CommandPlan>(*decide(view, type, payload, std::move(context))).command;
  };
  // The list kinds carry the channel-list word; the channel list waits without reading input.
  EXPECT_EQ(command_of(827, "").channel_list_word, kWord);
  EXPECT_TRUE(std::get<CommandPlan>(*decide(view, 617, "")).quiet_wait);
  EXPECT_TRUE(std::get<CommandPlan>(*decide(view, 320, "")).stream);
  // A join carries the session identity and the egress senders.
  const auto join = command_of(400, "chan");
  ASSERT_TRUE(join.membership.has_value());
  EXPECT_EQ(join.membership->identity, view.identity);
  // Kinds serving several types carry the type.
  EXPECT_EQ(command_of(10210, "chan bob").message_type, 10210);
  EXPECT_EQ(command_of(220, "x").message_type, 220);
  EXPECT_EQ(command_of(220, "x").payload.view(), "x");
  EXPECT_EQ(command_of(10112, "").now, view.unix_now);
  // The passwords travel as secrets only.
  const auto change = command_of(701, "newpass more");
  ASSERT_TRUE(change.secret && change.secret_payload);
  EXPECT_EQ(change.secret->expose().view(), "newpass");
  EXPECT_EQ(change.secret_payload->expose().view(), "newpass more");
  EXPECT_TRUE(change.payload.empty());
  const auto set_password = command_of(753, "bob pw why");
  ASSERT_TRUE(set_password.secret.has_value());
  EXPECT_EQ(set_password.secret->expose().view(), "pw");
  const auto reboot = command_of(8128, "pw");
  EXPECT_TRUE(reboot.payload.empty());
  ASSERT_TRUE(reboot.secret_payload.has_value());
  // 831 carries its decoded query.
  EXPECT_TRUE(command_of(831, "").user_list_query.has_value());
  // A handed-back frame's context travels in the kinds that carry one and nowhere else.
  EXPECT_EQ(command_of(823, "chan 2", "ctx").context->view(), "ctx");
  EXPECT_FALSE(command_of(753, "bob pw", "ctx").context.has_value());
  EXPECT_FALSE(command_of(823, "chan 2").context.has_value());
}

TEST(ClientCommands, PublicMessagesAndTheLinkExtension) {
  const LoggedInView view = full_view();
  const struct {
    std::string name;
    std::string payload;
    std::optional<std::string> context;
    int outcome;  // 0 dropped, 1 public message, 2 link extension
  } table[] = {
      {"a channel followed only by spaces", "chan    ", std::nullopt, 0},
      {"no space", "chan", std::nullopt, 0},
      {"text", "chan hello", std::nullopt, 1},
      {"an extension command", "chan >205 bob hi", std::nullopt, 2},
      {"an extension command handed back", "chan >205 bob hi", std::string("ctx"), 1},
      {"no valid type", "chan >0 x", std::nullopt, 1},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    const auto decided = decide(view, 402, c.payload, c.context);
    ASSERT_TRUE(decided.has_value());
    EXPECT_EQ(static_cast<int>(decided->index()) == 0, c.outcome == 0);
    EXPECT_EQ(std::holds_alternative<CommandPlan>(*decided), c.outcome == 1);
    if (const auto* extension = std::get_if<LinkExtensionPlan>(&*decided)) {
      EXPECT_EQ(c.outcome, 2);
      EXPECT_EQ(extension->channel.view(), "chan");
      EXPECT_EQ(extension->message.type, 205);
      EXPECT_EQ(extension->message.payload.view(), "bob hi");
    }
  }
}

TEST(ClientCommands, TypesWithoutARowGoOnToTheTail) {
  const LoggedInView view = full_view();
  // Share frames, a new-user login, link-only and unknown types, and 831 text that CP932 cannot
  // read.
  for (const auto& [type, payload] : std::vector<std::pair<std::uint16_t, std::string>>{
           {100, "x"}, {200, "x"}, {6, "nick"}, {8002, ""}, {8035, ""}, {30000, ""}, {831, "\x81"}}) {
    SCOPED_TRACE(type);
    EXPECT_FALSE(decide(view, type, payload).has_value());
  }
}

TEST(ClientCommands, AfterLoginANicknameCheckIsDroppedAndARepeatedLoginEndsTheSession) {
  const LoggedInView view = full_view();
  const auto nickname = decide(view, 7, "bob");
  ASSERT_TRUE(nickname.has_value());
  EXPECT_TRUE(std::holds_alternative<FrameDropped>(*nickname));
  const auto second = decide(view, 2, "nick pw");
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(std::get<CommandPlan>(*second).end_session);
  const auto check = std::get<CommandPlan>(*decide(view, 11, "bob pw")).command;
  EXPECT_TRUE(check.logged_in);
  EXPECT_FALSE(check.request.has_value());
  EXPECT_FALSE(check.secret.has_value());
  EXPECT_TRUE(check.payload.empty());
}

TEST(ClientCommands, BeforeLoginOnlyTheLoginFamilyHasRows) {
  std::vector<std::uint16_t> before_login;
  for (const auto& row : client_command_rows()) {
    if (row.phase == CommandPhase::BeforeLogin) before_login.push_back(row.type);
  }
  EXPECT_EQ(before_login, (std::vector<std::uint16_t>{2, 7, 11}));

  LoggedInView view = full_view();
  view.logged_in = false;
  view.registered.reset();
  const auto decide_before = [&](std::uint16_t type, std::string_view payload) {
    const ClientCommandRow* row = find_client_command(type, CommandPhase::BeforeLogin);
    EXPECT_NE(row, nullptr);
    const protocol::WireMessage frame{type, protocol::Bytes::copy_of(payload)};
    return decide_client_frame(*row, view, frame, std::nullopt);
  };
  const auto login = std::get<CommandPlan>(decide_before(2, "nick pw 6699 \"client\" 3")).command;
  EXPECT_EQ(login.kind, Kind::Login);
  EXPECT_TRUE(login.payload.empty());
  EXPECT_EQ(login.message_type, 2);
  const auto nickname = std::get<CommandPlan>(decide_before(7, "bob")).command;
  EXPECT_EQ(nickname.kind, Kind::NicknameCheck);
  EXPECT_EQ(nickname.payload.view(), "bob");
  // A password check travels with the user and the password as a secret; without both it is
  // dropped.
  const auto check = std::get<CommandPlan>(decide_before(11, "bob pw")).command;
  EXPECT_FALSE(check.logged_in);
  EXPECT_EQ(describe(check.request), "bob k0");
  ASSERT_TRUE(check.secret.has_value());
  EXPECT_EQ(check.secret->expose().view(), "pw");
  EXPECT_TRUE(std::holds_alternative<FrameDropped>(decide_before(11, "bob")));
  EXPECT_EQ(find_client_command(205, CommandPhase::BeforeLogin), nullptr);
}

}  // namespace client_commands_testing
}  // namespace korvane::open_nap_session
