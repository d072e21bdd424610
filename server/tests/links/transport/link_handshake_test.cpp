#include "links/transport/link_handshake.hpp"

#include <openssl/evp.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "link_test_messages.hpp"

#include "hex_text.hpp"
#include "message_types.hpp"

namespace korvane::server_link_transport {
namespace {

using testing::deflated;
using testing::inner_frame;
using testing::link_message;

LinkIdentityTexts identity() { return LinkIdentityTexts{"Korvane Server 1.1.6", "19", "hub.example", "", 42}; }

// A hello from the nine fields as written, each already an argument.
protocol::WireMessage hello(std::string_view host, std::string_view port, std::string_view id,
                            std::string_view name, std::string_view names, std::string_view ids) {
  std::string payload;
  for (const auto field : {host, port, std::string_view("\"SlavaNap 2.4\""), std::string_view("19"), id, name,
                           std::string_view("\"\""), names, ids}) {
    if (!payload.empty()) payload.push_back(' ');
    payload.append(field);
  }
  return link_message(protocol::kLinkHelloType, payload);
}

TEST(LinkHello, RoundTripsWithTheKnownLinkIdsSortedAndQuoted) {
  const std::vector<std::int32_t> known = {700, 5, 42, 5};
  const auto encoded = encode_link_hello("Hub.Example", 8888, identity(), known, true);
  ASSERT_TRUE(encoded);
  EXPECT_EQ(encoded->payload.view(),
            R"(Hub.Example 8888 "Korvane Server 1.1.6" 19 42 hub.example "" hub.example "5 42 700")");
  const auto decoded = decode_link_hello(*encoded);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->host, "hub.example");
  EXPECT_EQ(decoded->port, 8888);
  EXPECT_EQ(decoded->link_id, 42);
  EXPECT_EQ(decoded->link_ids, (std::vector<std::int32_t>{5, 42, 700}));
  EXPECT_EQ(decoded->server_names, std::vector<std::string>{"hub.example"});

  const auto alone = encode_link_hello("hub", 1, identity(), {}, false);
  ASSERT_TRUE(alone);
  EXPECT_TRUE(alone->payload.view().ends_with(" 18 42 hub.example \"\" hub.example 42"));
}

TEST(LinkHello, DecoderRefusesEveryBrokenReadRule) {
  struct Case {
    std::string name;
    protocol::WireMessage message;
    bool valid;
  };
  const Case cases[] = {
      {"valid", hello("hub", "8888", "6", "ALPHA", "alpha", "\"5 6\""), true},
      {"port +80", hello("hub", "+80", "6", "a", "a", "6"), true},
      {"port 080", hello("hub", "080", "6", "a", "a", "6"), true},
      {"port -80", hello("hub", "-80", "6", "a", "a", "6"), false},
      {"port +", hello("hub", "+", "6", "a", "a", "6"), false},
      {"port empty", hello("hub", "\"\"", "6", "a", "a", "6"), false},
      {"port 65536", hello("hub", "65536", "6", "a", "a", "6"), false},
      {"id 0", hello("hub", "1", "0", "a", "a", "0"), false},
      {"id 007", hello("hub", "1", "007", "a", "a", "007"), false},
      {"id +7", hello("hub", "1", "+7", "a", "a", "+7"), false},
      {"id 2147483648", hello("hub", "1", "2147483648", "a", "a", "2147483648"), false},
      {"id 2147483647", hello("hub", "1", "2147483647", "a", "a", "2147483647"), true},
      {"names repeat in case", hello("hub", "1", "6", "alpha", "\"alpha Alpha\"", "6"), false},
      {"name not listed", hello("hub", "1", "6", "beta", "alpha", "6"), false},
      {"ids repeat", hello("hub", "1", "5", "a", "a", "\"5 5\""), false},
      {"own id not listed", hello("hub", "1", "6", "a", "a", "\"5 7\""), false},
      {"host with TAB", hello("\"h\tub\"", "1", "6", "a", "a", "6"), false},
      {"host with DEL", hello("h\x7fub", "1", "6", "a", "a", "6"), false},
      {"empty host", hello("\"\"", "1", "6", "a", "a", "6"), false},
      {"eight arguments", link_message(protocol::kLinkHelloType, "hub 1 s 19 6 a \"\" a"), false},
      {"ten arguments", link_message(protocol::kLinkHelloType, "hub 1 s 19 6 a \"\" a 6 x"), false},
      {"not CP932", hello("h\x82", "1", "6", "a", "a", "6"), false},
      {"another type", link_message(protocol::kLinkHelloReplyType, "hub 1 s 19 6 a \"\" a 6"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_link_hello(c.message).has_value(), c.valid) << c.name;
  EXPECT_EQ(decode_link_hello(hello("Hub.Example", "1", "6", "a", "a", "6"))->host, "hub.example");
}

TEST(LinkHelloReply, CarriesTheBuild18MarkerAndIgnoresExtraArguments) {
  EXPECT_EQ(encode_link_hello_reply(identity(), true)->payload.view(), R"("Korvane Server 1.1.6" 42 hub.example "")");
  EXPECT_EQ(encode_link_hello_reply(identity(), false)->payload.view(),
            R"("Korvane Server 1.1.6" 42 hub.example "" 0)");
  struct Case {
    std::string_view payload;
    bool valid;
  };
  const Case cases[] = {
      {"s 7 name \"\"", true},
      {"s 7 name x 0 more", true},
      {"s 7 name", false},
      {"s 0 name x", false},
      {"s 7 name x \x82", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_link_hello_reply(link_message(protocol::kLinkHelloReplyType, c.payload)).has_value(), c.valid)
        << c.payload;
  }
  LinkIdentityTexts unencodable = identity();
  unencodable.server_name = "\U0001F600";
  EXPECT_FALSE(encode_link_hello_reply(unencodable, true));
}

TEST(LinkChallenge, AcceptsOnlyThePlainDecimalForm) {
  EXPECT_EQ(encode_link_challenge(123), "123");
  EXPECT_EQ(encode_link_challenge(0), "0");
  EXPECT_FALSE(encode_link_challenge(65535));
  struct Case {
    std::string_view payload;
    bool valid;
  };
  const Case cases[] = {{"123", true}, {"0", true},      {"0123", false}, {"+123", false},
                        {"65535", false}, {"65536", false}, {"\xff", false},  {"", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(decode_link_challenge(link_message(protocol::kLinkChallengeType, c.payload)).has_value(), c.valid)
        << c.payload;
  }
}

TEST(LinkProof, IsUpperCaseMd5OfChallengeThenPassword) {
  const protocol::SecretBytes password("s3cret");
  std::array<unsigned char, 16> digest{};
  unsigned int length = 0;
  ASSERT_EQ(EVP_Digest("123s3cret", 9, digest.data(), &length, EVP_md5(), nullptr), 1);
  const std::string lower = encoding::encode_hex_lower(std::span<const std::uint8_t>(digest.data(), 16));
  std::string upper = lower;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  EXPECT_EQ(compute_link_proof("123", password).expose().view(), upper);
  EXPECT_TRUE(verify_link_proof("123", password, link_message(protocol::kLinkProofType, upper)));
  EXPECT_FALSE(verify_link_proof("123", password, link_message(protocol::kLinkProofType, lower)));
  EXPECT_FALSE(verify_link_proof("124", password, link_message(protocol::kLinkProofType, upper)));
  EXPECT_FALSE(verify_link_proof("123", password, link_message(protocol::kLinkHelloType, upper)));
  EXPECT_FALSE(verify_link_proof("123", password, link_message(protocol::kLinkProofType, upper + "0")));
}

TEST(ClassifyLinkDialect, FollowsTheBuildAndTheSoftwareText) {
  struct Case {
    bool build19;
    std::string_view software;
    LinkDialect dialect;
    bool korvane;  // the software is this server's, whatever the build
  };
  const Case cases[] = {
      {true, "Korvane Server", LinkDialect::SlavaNap24, false},
      {true, "Korvane Server 1.1.6", LinkDialect::Korvane, true},
      {true, "korvane server 1.1.6", LinkDialect::SlavaNap24, false},
      {false, "FACE NAP 1.0", LinkDialect::FaceNap, false},
      {false, "FaceNap 1.0", LinkDialect::SlavaNap23, false},
      {false, "Korvane Server 1.1.6", LinkDialect::SlavaNap23, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_link_dialect(c.build19, c.software), c.dialect) << c.software;
    EXPECT_EQ(peer_runs_korvane_server(c.software), c.korvane) << c.software;
  }
}

TEST(LinkDialectLine, LowerCasesTheHostAndBlanksControlCharacters) {
  EXPECT_EQ(format_link_dialect_line("inbound", "Hub\tOne", 8888, false, LinkDialect::FaceNap, "face nap\x7f\u0085v"),
            "KORVANE_SERVER_LINK_DIALECT direction=inbound host=hub one port=8888 network_build=18 "
            "dialect=FaceNap version=face nap  v\n");
  std::vector<std::string> lines;
  log_link_dialect("outbound", "h", 1, true, LinkDialect::Korvane, "Korvane Server 1",
                   [&](std::string_view line) { lines.emplace_back(line); });
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("KORVANE_SERVER_LINK_DIALECT direction=outbound host=h port=1 network_build=19"));
}

TEST(HandshakeFrames, AnnounceIsSixBytesBigEndianAndContainersHoldOneAnswer) {
  const auto announce =
      encode_link_frame_bytes(link_message(protocol::kLinkAnnounceType, kLinkAnnouncePayload), 65535, true);
  ASSERT_TRUE(announce);
  EXPECT_EQ(announce->view(), std::string_view("\x00\x02\x03\x98\x30\x30", 6));

  const auto pack = [](std::string_view inner) {
    return link_message(protocol::kLinkCompressedType, deflated(inner));
  };
  const std::string one = inner_frame(protocol::kLinkChallengeType, "123");
  CompressedLinkFrameReader reader([](std::string_view) {});
  const auto unwrapped = unwrap_handshake_message(pack(one), reader, 65535);
  ASSERT_TRUE(unwrapped);
  EXPECT_EQ(unwrapped->type, protocol::kLinkChallengeType);
  EXPECT_EQ(unwrapped->payload.view(), "123");
  EXPECT_FALSE(unwrap_handshake_message(pack(one + one), reader, 65535));
  EXPECT_FALSE(unwrap_handshake_message(pack(""), reader, 65535));
  EXPECT_EQ(unwrap_handshake_message(link_message(protocol::kLinkChallengeType, "5"), reader, 65535)->payload.view(), "5");
}

TEST(LinkRefusalText, FallsBackToLossyUtf8) {
  EXPECT_EQ(decode_link_refusal_text("\x82\xa0"), "\u3042");
  EXPECT_EQ(decode_link_refusal_text("bad\xff"), "bad\uFFFD");
}

// Only the exact text this build refuses with has a word; any other peer's text, however close,
// has none.
TEST(LinkRefusalText, OnlyThisBuildsOwnRefusalHasACauseWord) {
  EXPECT_EQ(link_refusal_cause(kLinkNoRowRefusal), "row_off_or_missing");
  for (const std::string_view other : {std::string_view(), std::string_view("not in list"),
                                       kLinkNoRowRefusal.substr(1), std::string_view("row_off_or_missing")}) {
    EXPECT_FALSE(link_refusal_cause(other)) << other;
  }
  EXPECT_FALSE(link_refusal_cause(std::string(kLinkNoRowRefusal) + " "));
}

}  // namespace
}  // namespace korvane::server_link_transport
