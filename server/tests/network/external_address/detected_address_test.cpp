// The acceptance test of an echoed address, the echo lookup's outcomes, and the detection pass
// and the UPnP offer over the shared state with their lines.

#include <deque>
#include <sstream>

#include <gtest/gtest.h>

#include "network/external_address/detected_address.hpp"

namespace korvane::external_address {
namespace {

using outgoing_http::OutgoingError;
using outgoing_http::OutgoingErrorKind;
using outgoing_http::OutgoingReply;
using outgoing_http::OutgoingRequest;

constexpr std::string_view kBase = "https://echo.test";

class ScriptedSender final : public outgoing_http::HttpSender {
 public:
  std::deque<std::expected<OutgoingReply, OutgoingError>> replies;
  std::vector<OutgoingRequest> sent;
  std::expected<OutgoingReply, OutgoingError> send(const OutgoingRequest& request) override {
    sent.push_back(request);
    auto reply = replies.front();
    replies.pop_front();
    return reply;
  }
};

std::expected<OutgoingReply, OutgoingError> reply(int status, std::string body) {
  return OutgoingReply{status, std::move(body), std::nullopt};
}
std::expected<OutgoingReply, OutgoingError> failure(OutgoingErrorKind kind) {
  return std::unexpected(OutgoingError{kind, "x"});
}

TEST(PublicIpv4Text, AcceptsOnlyPublicDottedQuads) {
  const std::pair<const char*, const char*> cases[] = {
      {"8.8.8.8\n", "8.8.8.8"},       {" \t8.8.8.8 ", "8.8.8.8"},     {"\xc2\xa0" "1.2.3.4", "1.2.3.4"},
      {"100.128.0.1", "100.128.0.1"}, {"172.32.0.1", "172.32.0.1"},   {"0.0.0.1", "0.0.0.1"},
      {"192.0.0.9", "192.0.0.9"},     {"198.18.0.1", "198.18.0.1"},   {"100.63.255.255", "100.63.255.255"},
      {"203.0.113.7", nullptr},       {"100.64.0.1", nullptr},        {"100.127.255.255", nullptr},
      {"0.0.0.0", nullptr},           {"10.1.2.3", nullptr},          {"127.0.0.1", nullptr},
      {"172.16.0.1", nullptr},        {"192.168.1.1", nullptr},       {"169.254.1.1", nullptr},
      {"192.0.2.1", nullptr},         {"198.51.100.7", nullptr},      {"224.0.0.1", nullptr},
      {"255.255.255.255", nullptr},   {"8.8.8.8\n9.9.9.9", nullptr},  {"8.8.8.8:80", nullptr},
      {"2001:4860::8888", nullptr},   {"8.8.8", nullptr},             {"8.8.8.256", nullptr},
      {"", nullptr},
  };
  for (const auto& [text, expected] : cases) {
    const auto parsed = is_public_ipv4_text(text);
    if (expected) {
      ASSERT_TRUE(parsed) << text;
      EXPECT_EQ(ipv4_text(*parsed), expected) << text;
    } else {
      EXPECT_FALSE(parsed) << text;
    }
  }
}

TEST(PublicIpv4Body, ReadsTheTextOrTheJsonObject) {
  const std::pair<const char*, const char*> cases[] = {
      {"1.2.3.4", "1.2.3.4"},
      {"{\"ip\": \"1.2.3.4\"}", "1.2.3.4"},
      {"  {\"ip\":\"8.8.4.4\",\"v\":1}\n", "8.8.4.4"},
      {"{\"ip\": \"10.0.0.1\"}", nullptr},
      {"{\"ip\": 16909060}", nullptr},
      {"{\"addr\": \"1.2.3.4\"}", nullptr},
      {"{\"ip\": \"1.2.3.4\"", nullptr},
  };
  for (const auto& [body, expected] : cases) {
    const auto parsed = parse_public_ipv4(body);
    if (expected) {
      ASSERT_TRUE(parsed) << body;
      EXPECT_EQ(ipv4_text(*parsed), expected) << body;
    } else {
      EXPECT_FALSE(parsed) << body;
    }
  }
}

TEST(IpLookup, RequestAndFailureReasons) {
  const auto request = build_ip_lookup_request("https://echo.test/");
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.url, "https://echo.test/api/ip");
  EXPECT_EQ(request.scheme, outgoing_http::Scheme::Https);
  ASSERT_EQ(request.headers.size(), 1u);
  EXPECT_EQ(request.headers[0], (std::pair<std::string, std::string>{"User-Agent", "Korvane/1.1.6"}));

  struct Case {
    std::expected<OutgoingReply, OutgoingError> reply;
    const char* reason;
  };
  const Case cases[] = {
      {failure(OutgoingErrorKind::Transport), "unreachable"},
      {failure(OutgoingErrorKind::BodyTooLarge), "unusable"},
      {reply(503, "1.2.3.4"), "status-503"},
      {reply(200, "10.0.0.1"), "unusable"},
  };
  for (const auto& c : cases) {
    ScriptedSender sender;
    sender.replies = {c.reply};
    auto found = lookup_external_ipv4(sender, kBase);
    ASSERT_FALSE(found) << c.reason;
    EXPECT_EQ(found.error().reason(), c.reason);
  }
}

TEST(RefreshExternalAddress, KeepsTheHeldAddressAndAdoptsUpnpOnlyAfterAFailedLookup) {
  ExternalAddressState state;
  ScriptedSender sender;
  sender.replies = {reply(503, ""), reply(200, "8.8.8.8\n"), reply(200, "8.8.8.8"), failure(OutgoingErrorKind::Transport),
                    failure(OutgoingErrorKind::Transport), failure(OutgoingErrorKind::Transport)};
  struct Step {
    std::optional<Ipv4> upnp_before;
    const char* lines;
    bool adopted;
    const char* current;
  };
  const Step steps[] = {
      {std::nullopt, "KORVANE_EXTERNAL_ADDRESS_UNRESOLVED reason=status-503 keeping=none\n", false, nullptr},
      {std::nullopt, "KORVANE_EXTERNAL_ADDRESS_DETECTED address=8.8.8.8 source=ip-lookup\n", false, "8.8.8.8"},
      {std::nullopt, "", false, "8.8.8.8"},
      {Ipv4{1, 2, 3, 4},
       "KORVANE_EXTERNAL_ADDRESS_UNRESOLVED reason=unreachable keeping=8.8.8.8\n"
       "KORVANE_EXTERNAL_ADDRESS_DETECTED address=1.2.3.4 source=upnp\n",
       true, "1.2.3.4"},
      {Ipv4{1, 2, 3, 4}, "KORVANE_EXTERNAL_ADDRESS_UNRESOLVED reason=unreachable keeping=1.2.3.4\n", false, "1.2.3.4"},
  };
  int index = 0;
  for (const auto& step : steps) {
    if (step.upnp_before) state.upnp_reported = ipv4_cell(*step.upnp_before);
    std::ostringstream diagnostics;
    const auto adoption = refresh_external_address(state, sender, kBase, diagnostics);
    EXPECT_EQ(diagnostics.str(), step.lines) << "step " << index;
    EXPECT_EQ(adoption.adopted, step.adopted) << "step " << index;
    if (step.current) {
      ASSERT_TRUE(state.address()) << "step " << index;
      EXPECT_EQ(ipv4_text(*state.address()), step.current) << "step " << index;
    } else {
      EXPECT_FALSE(state.address()) << "step " << index;
    }
    ++index;
  }
  EXPECT_EQ(state.last_lookup.load(), static_cast<std::uint8_t>(LookupState::Failed));
  EXPECT_EQ(state.source.load(), static_cast<std::uint8_t>(AddressSource::Upnp));
}

TEST(OfferUpnpExternalAddress, StoresAlwaysAndPublishesOnlyWhileTheLookupFails) {
  ExternalAddressState state;
  std::ostringstream diagnostics;
  EXPECT_FALSE(offer_upnp_external_address(state, Ipv4{100, 64, 1, 1}, diagnostics).changed);
  EXPECT_EQ(state.upnp_reported.load(), 0u);

  state.last_lookup = static_cast<std::uint8_t>(LookupState::Succeeded);
  EXPECT_FALSE(offer_upnp_external_address(state, Ipv4{1, 2, 3, 4}, diagnostics).changed);
  EXPECT_EQ(state.upnp_reported.load(), ipv4_cell(Ipv4{1, 2, 3, 4}));
  EXPECT_FALSE(state.address());
  EXPECT_EQ(diagnostics.str(), "");

  state.last_lookup = static_cast<std::uint8_t>(LookupState::Failed);
  EXPECT_TRUE(offer_upnp_external_address(state, Ipv4{1, 2, 3, 4}, diagnostics).changed);
  EXPECT_FALSE(offer_upnp_external_address(state, Ipv4{1, 2, 3, 4}, diagnostics).changed);
  EXPECT_EQ(diagnostics.str(), "KORVANE_EXTERNAL_ADDRESS_DETECTED address=1.2.3.4 source=upnp\n");
  EXPECT_EQ(state.source.load(), static_cast<std::uint8_t>(AddressSource::Upnp));
}

}  // namespace
}  // namespace korvane::external_address
