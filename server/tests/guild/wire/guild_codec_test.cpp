#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "guild/wire/guild_decoder.hpp"
#include "ascii_case.hpp"
#include "guild/wire/guild_encoder.hpp"
#include "guild/wire/guild_fields.hpp"
#include "frame.hpp"

namespace korvane::guild {
namespace {

const std::string kNonce(32, 'a');
const std::string kProof(64, 'b');

std::string failed_field(const GuildMessage& message, std::size_t max_payload = kGuildMaxPayload) {
  auto encoded = encode_guild_message(message, max_payload);
  if (encoded) return "(accepted)";
  if (encoded.error().kind == GuildEncodeErrorKind::PayloadTooLong) {
    return "payload too long " + std::to_string(encoded.error().length);
  }
  return std::string(encoded.error().field);
}

UserOnline user_online() { return UserOnline{"srv1", "joe", 1700000000, GuildUserLevel::User, 12, 3, "nap 1.0", 0}; }

TEST(GuildEncoder, WritesPayloadsInWireOrder) {
  struct Case {
    GuildMessage message;
    std::uint16_t type;
    std::string payload;
  };
  const Case cases[] = {
      {Hello{1, 1, "Alpha", kNonce, "chat,im,search,browse,xfer", "-"}, 9000,
       "GUILD 1 1 Alpha " + kNonce + " chat,im,search,browse,xfer -"},
      {HelloReply{1, "beta", kNonce, "chat", "Bt"}, 9001, "1 beta " + kNonce + " chat Bt"},
      {AcceptorProof{kProof}, 9003, kProof},
      {Ping{""}, 9004, ""},
      {Pong{""}, 9005, ""},
      {Refusal{RefusalReason::of_code(3), ""}, 9006, "3"},
      {Refusal{RefusalReason::of_code(200), "too \"busy\""}, 9006, "200 too \"busy\""},
      {ErrorReport{9030, 13, ""}, 9007, "9030 13"},
      {ServerList{"srv1", {}}, 9008, "srv1 -"},
      {ServerList{"srv1", {"-"}}, 9008, "srv1 -"},
      {ServerList{"srv1", {"a", "b.c"}}, 9008, "srv1 a b.c"},
      {user_online(), 9010, "srv1 joe 1700000000 User 12 3 \"nap 1.0\" 0"},
      {ChannelText{{"srv1", "#ch", "joe", ""}}, 9022, "srv1 #ch joe "},
      {ChannelEmote{{"srv1", "#ch", "joe", ""}}, 9023, "srv1 #ch joe \"\""},
      {ChannelNotice{"srv1", "#ch", "a b"}, 9024, "srv1 #ch a b"},
      {TransferRequest{{"srv1", "joe", "ann", ""}}, 9060, "srv1 joe ann \"\""},
      {TransferAnswerAlternate{{"srv1", "joe", {"ann", 16777343, 6699, "a b.mp3", std::string(32, '0'), 3}}}, 9064,
       "srv1 joe ann 16777343 6699 \"a b.mp3\" " + std::string(32, '0') + " 3"},
      {RelayedMessage{"srv1", 619, "joe", 0, 0, "ann \"f.mp3\" 18446744073709551615"}, 9080,
       "srv1 619 joe 0 0 ann \"f.mp3\" 18446744073709551615"},
      {RelayedMessage{"srv1", 640, "joe", 16777343, 6699, "ann"}, 9080, "srv1 640 joe 16777343 6699 ann"},
      {BrowseRequest{"srv1", 7, "joe", 5000, "ann"}, 9040, "srv1 7 joe 5000 ann"},
      {SearchResult{"srv1", 7, {"a b.mp3", "h 128 44100 300 1000", "ann", 16777343, "3 tail two"}}, 9051,
       "srv1 7 \"a b.mp3\" h 128 44100 300 1000 ann 16777343 3 tail two"},
      {SearchResult{"srv1", 4294967295, {"f", "1 2 3 4 5", "ann", 4294967295, "x"}}, 9051,
       "srv1 4294967295 \"f\" 1 2 3 4 5 ann 4294967295 x"},
  };
  for (const auto& c : cases) {
    auto encoded = encode_guild_message(c.message);
    ASSERT_TRUE(encoded) << c.payload << ": " << encoded.error().field;
    EXPECT_EQ(encoded->type, c.type) << c.payload;
    EXPECT_EQ(encoded->payload.view(), c.payload);
    // What is written reads back as the same record (the "-"-only server list excepted).
    auto decoded = decode_guild_frame(c.type, c.payload);
    ASSERT_TRUE(decoded) << c.payload;
    if (c.payload != "srv1 -") {
      EXPECT_EQ(*decoded, c.message) << c.payload;
    }
  }
}

TEST(GuildEncoder, ReportsTheFirstFieldAtFaultInItsTypesOrder) {
  UserOnline speed_and_srv = user_online();
  speed_and_srv.speed = 11;
  speed_and_srv.srv = "bad srv";
  UserOnline time_and_client = user_online();
  time_and_client.login_time = -1;
  time_and_client.client = "a\"b";
  SearchResult four_tokens{"srv1", 1, {"f.mp3", "a b c d", "ann", 1, "tail"}};
  SearchResult double_space{"srv1", 1, {"f.mp3", "a b  c d e", "ann", 1, "tail"}};
  struct Case {
    GuildMessage message;
    std::string field;
  };
  const Case cases[] = {
      {Hello{3, 2, "bad srv", "x", "", "(x)"}, "version"},
      {speed_and_srv, "speed"},
      {time_and_client, "login_time"},
      {SearchRequest{"bad srv", 1, "joe", 0, ""}, "query"},
      {SearchRequest{"srv1", 1, "joe", 1000, "q"}, "(accepted)"},
      {SearchRequest{"srv1", 1, "joe", 1001, "q"}, "max_count"},
      {SearchRequest{"srv1", 1, "joe", 0, "q"}, "max_count"},
      {BrowseRequest{"srv1", 0, "joe", 1, "ann"}, "request_id"},
      {RelayedMessage{"srv1", 620, "joe", 0, 0, "ann"}, "type"},
      {RelayedMessage{"srv1", 751, "joe", 0, 1, "ann"}, "endpoint"},
      {RelayedMessage{"srv1", 430, "joe", 0, 0, "ann"}, "body"},
      {four_tokens, "body"},
      {double_space, "body"},
      {SearchResult{"bad srv", 0, {"f.mp3", "a b c d e", "bad nick", 1, "tail"}}, "body"},
      {SearchResult{"bad srv", 0, {"f.mp3", "a b c d e", "ann", 1, "tail"}}, "srv"},
      {SearchResult{"srv1", 0, {"f.mp3", "a b c d e", "ann", 1, "tail"}}, "request_id"},
      {SearchResult{"srv1", 1, {"f.mp3", "a b c d e", "ann", 1, ""}}, "body"},
      {SearchResult{"srv1", 1, {"f.mp3", "a b c d e", "ann", 1, "ta\x01il"}}, "body"},
      {SearchResult{"srv1", 1, {"f\"x.mp3", "a b c d e", "ann", 1, "tail"}}, "body"},
      {SearchResult{"srv1", 1, {"f.mp3", "a b c d e f", "ann", 1, "tail"}}, "body"},
      {ServerList{"bad srv", {"ok", "has space"}}, "srv"},
      {Refusal{RefusalReason::of_code(2), "next\xC2\x85line"}, "description"},
      {Ping{std::string(33, 'c')}, "cookie"},
      {Hello{1, 1, "a", kNonce, "chat", "(x)"}, "abbr"},
      {InitiatorProof{std::string(64, 'B')}, "proof"},
      {TransferError{{"srv1", "joe", "ann", "a\"b"}}, "filename"},
      {TransferAnswer{{"srv1", "joe", {"ann", 1, 1, "f", "h", 11}}}, "body"},
      {PrivateMessage{"srv1", "joe", "bad nick", "hi"}, "nick"},
      {ChannelJoin{{"bad srv", "#c", "joe", 0, 11}}, "speed"},
  };
  for (const auto& c : cases) EXPECT_EQ(failed_field(c.message), c.field) << guild_message_type(c.message);
}

TEST(GuildEncoder, RefusesAPayloadOverTheWireLimitWhateverTheCallerAllows) {
  const PrivateMessage message{"s", "a", "b", std::string(65536 - 6, 'x')};
  EXPECT_EQ(failed_field(message, 100000), "payload too long 65536");
  const PrivateMessage fits{"s", "a", "b", std::string(65535 - 6, 'x')};
  EXPECT_EQ(failed_field(fits), "(accepted)");
}

// A result written straight into a batch of frames is the frame of the SearchResult message,
// and one the message encoder refuses adds nothing.
TEST(GuildEncoder, AppendsASearchResultFrameAsTheMessageWouldBeFramed) {
  const std::string long_name(65535, 'n');
  const SearchResult cases[] = {
      {"srv1", 7, {"a b.mp3", "h 128 44100 300 1000", "ann", 16777343, "3 tail two"}},
      {"Srv1", 4294967295, {"f", "1 2 3 4 5", "ann", 4294967295, "x"}},
      {"bad srv", 1, {"f.mp3", "a b c d e", "ann", 1, "tail"}},
      {"srv1", 0, {"f.mp3", "a b c d e", "ann", 1, "tail"}},
      {"srv1", 1, {"f.mp3", "a b c d e", "bad nick", 1, "tail"}},
      {"srv1", 1, {"f.mp3", "a b c d e", "ann", 1, ""}},
      {"srv1", 1, {"f.mp3", "a b c d e", "ann", 1, "ta\x01il"}},
      {"srv1", 1, {"f\"x.mp3", "a b c d e", "ann", 1, "tail"}},
      {"srv1", 1, {"f.mp3", "a b c d", "ann", 1, "tail"}},
      {"srv1", 1, {"f.mp3", "a b  c d e", "ann", 1, "tail"}},
      {"srv1", 1, {long_name, "a b c d e", "ann", 1, "tail"}},
  };
  for (const auto& c : cases) {
    const std::string before = "frames before";
    std::string out = before;
    const SearchResultView fields{c.result.filename, c.result.info, c.result.nick, c.result.address, c.result.tail};
    const bool appended = append_guild_search_result_frame(out, c.srv, c.request_id, fields);
    std::string expected = before;
    if (auto message = encode_guild_message(c)) {
      auto frame = protocol::encode_frame(*message, kGuildMaxPayload);
      ASSERT_TRUE(frame.has_value());
      expected.append(frame->view());
    }
    EXPECT_EQ(appended, expected != before) << c.srv << " " << c.result.filename.substr(0, 8);
    EXPECT_EQ(out, expected) << c.srv << " " << c.result.filename.substr(0, 8);
  }
}

// A private message framed from its fields in place has the bytes of the PrivateMessage record
// encoded and framed, and none where the record's encoding fails.
TEST(GuildEncoder, FramesAPrivateMessageAsTheRecordWouldBeFramed) {
  const PrivateMessage cases[] = {
      {"srv1", "bob", "alice", "hello there"},
      {"Srv1", "bob", "alice", ""},
      {"srv1", "bob", "alice", "  two  spaces \xe3\x81\x82 "},
      {"bad srv", "bob", "alice", "x"},
      {"srv1", "bad nick", "alice", "x"},
      {"srv1", "bob", "", "x"},
      {"s", "a", "b", std::string(65535 - 6, 'x')},
      {"s", "a", "b", std::string(65536 - 6, 'x')},
  };
  for (const auto& c : cases) {
    std::optional<std::string> expected;
    if (auto message = encode_guild_message(c)) {
      auto frame = protocol::encode_frame(*message, kGuildMaxPayload);
      ASSERT_TRUE(frame.has_value());
      expected = std::string(frame->view());
    }
    const auto framed = frame_guild_private_message(c.srv, c.nick, c.target, c.text);
    const std::optional<std::string> got = framed ? std::optional(std::string(framed->view())) : std::nullopt;
    EXPECT_EQ(got, expected) << c.srv << " " << c.nick << " " << c.target << " " << c.text.size();
  }
}

TEST(GuildDecoder, TellsTheFrameErrorKinds) {
  struct Case {
    std::uint16_t type;
    std::string payload;
    GuildFrameErrorKind kind;
  };
  const Case cases[] = {
      {8999, "", GuildFrameErrorKind::NotGuildType},
      {9200, "", GuildFrameErrorKind::NotGuildType},
      {9009, "", GuildFrameErrorKind::UnknownType},
      {9199, "", GuildFrameErrorKind::UnknownType},
      {9010, "\xFF", GuildFrameErrorKind::Malformed},
  };
  for (const auto& c : cases) {
    auto decoded = decode_guild_frame(c.type, c.payload);
    ASSERT_FALSE(decoded) << c.type;
    EXPECT_EQ(decoded.error(), (GuildFrameError{c.type, c.kind})) << c.type;
  }
}

TEST(GuildDecoder, RefusesPayloadsOffTheirSyntax) {
  const std::pair<std::uint16_t, std::string> malformed[] = {
      {9011, "srv1 joe "},
      {9011, "srv1 joe x"},
      {9022, "srv1 #ch joe"},
      {9012, "srv1 012"},
      {9012, "srv1 +1"},
      {9012, "srv1 -1"},
      {9012, "srv1 "},
      {9012, "srv1 4294967296"},
      {9043, "srv1 0"},
      {9000, "guild 1 1 a " + kNonce + " chat -"},
      {9000, "GUILD 2 1 a " + kNonce + " chat -"},
      {9000, "GUILD 1 1 a " + std::string(32, 'A') + " chat -"},
      {9010, "srv1 joe 1 user 1 1 \"c\" 0"},
      {9002, std::string(64, 'F')},
      {9002, ""},
      {9008, "srv1 "},
      {9008, "srv1 a  b"},
      {9023, "srv1 #ch joe \""},
      {9060, "srv1 joe ann \"a\"b\""},
      {9065, "srv1 joe 1 ann f"},
      {9080, "srv1 619 joe 0 0 "},
      {9007, "9030"},
      {9004, std::string(33, 'c')},
  };
  for (const auto& [type, payload] : malformed) {
    auto decoded = decode_guild_frame(type, payload);
    EXPECT_FALSE(decoded) << type << " [" << payload << "]";
    if (!decoded) {
      EXPECT_EQ(decoded.error().kind, GuildFrameErrorKind::Malformed);
    }
  }
}

// UserOnline payloads well-formed and not, for the decodes into a run's slot.
std::vector<std::string> user_online_payloads() {
  return {
      "srv1 joe 1700000000 user 12 3 \"nap 1.0\" 0",
      "SRV1.example Joe 0 elite 0 10 \"\" 4294967295",
      "srv1 j\xC3\xA9 1 admin 1 0 \"caf\xC3\xA9 client\" 7",
      "srv1 joe 1 User 1 1 \"c\" 0",          // the level word in another case
      "srv1 joe 1 user 1 1 \"c\" 0 ",         // a space after the flags
      "srv1 joe 1 user 1 11 \"c\" 0",         // speed over its bound
      "srv1 joe 1 user 4294967296 1 \"c\" 0", // shared over its bound
      "srv1 joe 01 user 1 1 \"c\" 0",         // a leading zero
      "srv1 joe 1 user 1 1 c 0",                // the client unquoted
      "srv1 joe 1 user 1 1 \"c\"0",           // no space after the client
      "srv1 joe 1 boss 1 1 \"c\" 0",          // no such level
      "srv1  joe 1 user 1 1 \"c\" 0",         // an empty nick
      "srv_1 joe 1 user 1 1 \"c\" 0",         // not a server name
      "srv1 joe 1 user 1 1 \"c\" x",          // flags not a number
      "srv1 joe 1 user 1 1 \"c\xFF\" 0",     // not UTF-8
      "srv1 joe 1 user 1 1 \"c\"",            // no flags
      "",
  };
}

UserOnline earlier_slot() {
  return UserOnline{"old.example", "someone-long-enough-for-the-heap", 5, GuildUserLevel::Elite, 9, 9,
                    "an old client text longer than any small string", 9};
}

// The run's decode of a UserOnline into a slot, for one sender, accepts exactly the frames the
// frame decode gives a UserOnline of that sender for, in any case of its name, with the same
// fields, and leaves nothing of the slot's earlier user behind but its sender field.
TEST(GuildDecoder, DecodesAUserOnlineOfOneSenderAsTheFrameDecodeAndTheSenderCheckDo) {
  for (const std::string sender : {"srv1", "SRV1", "srv1.example", "srv2", "srv_1"}) {
    for (const auto& payload : user_online_payloads()) {
      const auto framed = decode_guild_frame(9010, payload);
      const bool expected =
          framed && encoding::equal_ignoring_ascii_case(std::get<UserOnline>(*framed).srv, sender);
      UserOnline slot = earlier_slot();
      const bool decoded = decode_guild_user_online_of(payload, sender, slot);
      ASSERT_EQ(decoded, expected) << sender << " [" << payload << "]";
      if (!decoded) continue;
      UserOnline wanted = std::get<UserOnline>(*framed);
      wanted.srv = earlier_slot().srv;
      EXPECT_EQ(slot, wanted) << sender << " [" << payload << "]";
    }
  }
}

TEST(GuildDecoder, ReadsTheOpenFieldsAsTheyCame) {
  auto text = decode_guild_frame(9022, "srv1 #ch joe ");
  ASSERT_TRUE(text);
  EXPECT_EQ(std::get<ChannelText>(*text).text, "");
  auto pm = decode_guild_frame(9030, "srv1 ann joe hello  there ");
  ASSERT_TRUE(pm);
  EXPECT_EQ(std::get<PrivateMessage>(*pm).text, "hello  there ");
  auto emote = decode_guild_frame(9023, "srv1 #ch joe \"say \"hi\"\"");
  ASSERT_TRUE(emote);
  EXPECT_EQ(std::get<ChannelEmote>(*emote).text, "say \"hi\"");
  auto list = decode_guild_frame(9008, "srv1 -");
  ASSERT_TRUE(list);
  EXPECT_TRUE(std::get<ServerList>(*list).servers.empty());
  auto relayed = decode_guild_frame(9080, "srv1 9999 joe 0 0 x");
  EXPECT_TRUE(relayed);
  auto zero = decode_guild_frame(9012, "srv1 0");
  ASSERT_TRUE(zero);
  EXPECT_EQ(std::get<UserCount>(*zero).announced, 0u);
}

TEST(GuildDecoder, KeepsTheRefusalReasonOpen) {
  struct Case {
    std::string payload;
    std::optional<GuildReason> named;
    std::uint8_t code;
    std::string description;
  };
  const Case cases[] = {
      {"15", std::nullopt, 15, ""},
      {"3 ", GuildReason::NoCommonVersion, 3, ""},
      {"0", std::nullopt, 0, ""},
      {"5 wrong key here", GuildReason::ProofMismatch, 5, "wrong key here"},
      {"255", std::nullopt, 255, ""},
  };
  for (const auto& c : cases) {
    auto decoded = decode_guild_frame(9006, c.payload);
    ASSERT_TRUE(decoded) << c.payload;
    const auto& refusal = std::get<Refusal>(*decoded);
    EXPECT_EQ(refusal.reason.named, c.named) << c.payload;
    EXPECT_EQ(refusal.reason.code(), c.code) << c.payload;
    EXPECT_EQ(refusal.description, c.description) << c.payload;
  }
  EXPECT_FALSE(decode_guild_frame(9006, "256"));
  EXPECT_FALSE(decode_guild_frame(9006, ""));
}

TEST(GuildDecoder, ParsesRelayedBodiesByTheirSlot) {
  struct Case {
    std::uint8_t slot;
    std::string body;
    std::optional<RelayedBody> expected;
  };
  const Case cases[] = {
      {0, "bob #room", RelayedChannelInvite{"bob", "#room"}},
      {0, "bob #room x", std::nullopt},
      {0, "bob", std::nullopt},
      {1, "bob \"a b.mp3\"", RelayedQueueLimit{"bob", "a b.mp3", std::nullopt}},
      {1, "bob \"f\" 18446744073709551615", RelayedQueueLimit{"bob", "f", 18446744073709551615ULL}},
      {1, "bob \"f\" ", std::nullopt},
      {1, "bob \"f\" 18446744073709551616", std::nullopt},
      {2, "bob", RelayedUserNotice{"bob", std::nullopt}},
      {5, "bob x", RelayedUserNotice{"bob", "x"}},
      {6, " x", std::nullopt},
      {6, "bob ", std::nullopt},
      {3, "bob", RelayedDirectBrowse{"bob"}},
      {4, "bob x", std::nullopt},
      {2, "bob \x01", std::nullopt},
      {7, "bob see you", RelayedUserNotice{"bob", "see you"}},
      {7, "bob", std::nullopt},
      {7, "bob ", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = parse_relayed_body(c.slot, c.body);
    EXPECT_EQ(parsed, c.expected) << int(c.slot) << " [" << c.body << "]";
    if (parsed) {
      EXPECT_EQ(format_relayed_body(*parsed), c.body);
    }
  }
}

TEST(GuildFields, MapRelayableCodesToTheirSlots) {
  const std::pair<std::uint16_t, std::optional<std::uint8_t>> cases[] = {
      {430, 0}, {619, 1}, {626, 2}, {640, 3}, {641, 4}, {751, 5}, {752, 6}, {10502, 7}, {10503, std::nullopt},
      {620, std::nullopt}, {625, std::nullopt}, {642, std::nullopt}, {750, std::nullopt}, {753, std::nullopt},
  };
  for (const auto& [code, slot] : cases) EXPECT_EQ(map_guild_relay_code(code), slot) << code;
}

TEST(GuildFields, ReadDecimalsUpToTheirBound) {
  constexpr std::uint64_t kU64 = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::string text;
    std::uint64_t max;
    std::optional<std::uint64_t> value;
  };
  const std::vector<Case> cases{
      {"0", 255, 0},
      {"255", 255, 255},
      {"256", 255, std::nullopt},
      {"00", 255, std::nullopt},
      {"07", 255, std::nullopt},
      {"", 255, std::nullopt},
      {"1a", 255, std::nullopt},
      {"-1", 255, std::nullopt},
      {"+1", 255, std::nullopt},
      {"4294967295", 4294967295ULL, 4294967295ULL},
      {"4294967296", 4294967295ULL, std::nullopt},
      {"9999999999999999999", kU64, 9999999999999999999ULL},  // nineteen digits
      {"9999999999999999999", 4294967295ULL, std::nullopt},
      {"18446744073709551615", kU64, kU64},                     // twenty digits
      {"18446744073709551616", kU64, std::nullopt},
      {"99999999999999999999", kU64, std::nullopt},
      {"10000000000000000000", kU64 - 1, 10000000000000000000ULL},
      {"100000000000000000000", kU64, std::nullopt},
      {"1844674407370955161x", kU64, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_guild_decimal(c.text, c.max), c.value) << c.text << " max " << c.max;
    std::uint64_t read = 7;
    EXPECT_EQ(read_guild_decimal(c.text, c.max, read), c.value.has_value()) << c.text << " max " << c.max;
    EXPECT_EQ(read, c.value.value_or(7)) << c.text << " max " << c.max;  // untouched when refused
  }
}

TEST(GuildFields, FollowTheWireRules) {
  EXPECT_FALSE(is_valid_guild_token(""));
  EXPECT_FALSE(is_valid_guild_token(std::string(256, 'a')));
  std::string non_ascii;
  while (non_ascii.size() + 3 <= 255) non_ascii += "\xE3\x81\x82";
  EXPECT_TRUE(is_valid_guild_token(non_ascii));
  EXPECT_FALSE(is_valid_server_abbreviation("-"));
  EXPECT_TRUE(is_valid_server_abbreviation("-a"));
  EXPECT_FALSE(is_valid_server_abbreviation("a(b"));
  EXPECT_FALSE(is_valid_server_abbreviation(std::string(17, 'a')));
  std::string sixteen_two_byte;
  for (int i = 0; i < 16; ++i) sixteen_two_byte += "\xC3\xA9";
  EXPECT_TRUE(is_valid_server_abbreviation(sixteen_two_byte));
  EXPECT_TRUE(parse_abbreviation_field("-"));
  EXPECT_TRUE(has_capability("chat,im", 1));
  EXPECT_FALSE(has_capability("chat, im", 1));
  EXPECT_FALSE(has_capability("-", 0));
  EXPECT_TRUE(has_capability("xfer,chat", 0));
  EXPECT_FALSE(parse_user_level("admin"));
  EXPECT_EQ(parse_user_level("Admin"), GuildUserLevel::Admin);
  EXPECT_TRUE(guild_name_precedes("B", 1, "a", 9));
  EXPECT_TRUE(guild_name_precedes("a", 1, "A", 2));
  EXPECT_FALSE(guild_name_precedes("a", 2, "a", 2));
  EXPECT_TRUE(is_valid_guild_server_name("-"));
  EXPECT_FALSE(is_valid_guild_server_name(std::string(64, 'a')));
  const std::vector<std::string> names{"a", "b c"};
  EXPECT_EQ(collect_server_names(names).error(), "srv");
  EXPECT_EQ(parse_server_names("a b"), (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(parse_server_names("a  b"));
}

}  // namespace
}  // namespace korvane::guild
