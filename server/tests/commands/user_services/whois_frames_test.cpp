// The whois frames: the client class that picks the size line, the 604 in its short and
// extended forms, the 605 and the 10121, and the escaped quote of quoted fields.

#include <gtest/gtest.h>

#include "commands/user_services/whois/whois_frames.hpp"

namespace korvane::user_services {
namespace whois_frames_tests {

std::string payload_of(const std::optional<protocol::Bytes>& frame) {
  if (!frame) return "<none>";
  return std::string(frame->view().substr(4));
}

WhoisFields alice_fields() {
  return WhoisFields{.nickname = "Alice",
                     .level_text = "User",
                     .online_seconds = 65,
                     .channels = {},
                     .status = "Active",
                     .shared = 12,
                     .downloads = 1,
                     .uploads = 2,
                     .link_type = 4,
                     .client = "nap v1.0",
                     .extended = false,
                     .total_downloads = 7,
                     .total_uploads = 8,
                     .address = "192.0.2.9",
                     .port = "6699",
                     .data_port = "6700",
                     .mail_host = "hub",
                     .server = "hub.example"};
}

TEST(WhoisFrames, ClientSoftwareClasses) {
  const struct {
    std::string_view client;
    ClientSoftwareClass expected;
  } cases[] = {
      {" NapChan 2.1", ClientSoftwareClass::Napchan},
      {"napchan", ClientSoftwareClass::Napchan},   // exactly seven bytes
      {"napchanx", ClientSoftwareClass::Napchan},  // only the first seven count
      {"UTATANE\x01" "3", ClientSoftwareClass::Utatane},
      {"utatan", ClientSoftwareClass::Other},      // six bytes: always Other
      {"nap\xE7han", ClientSoftwareClass::Other},  // a non-ASCII byte becomes a blank
      {"", ClientSoftwareClass::Other},
      {"WinMX 3.31", ClientSoftwareClass::Other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.client));
    EXPECT_EQ(classify_client_software(c.client), c.expected);
  }
}

TEST(WhoisFrames, ShortAndExtendedForms) {
  auto fields = alice_fields();
  EXPECT_EQ(payload_of(build_whois_response(fields, false, 2048)),
            "Alice \"User\" 65 \"\" \"Active\" 12 1 2 4 \"nap v1.0\"");
  fields.extended = true;
  fields.channels = {"a", "b"};
  EXPECT_EQ(payload_of(build_whois_response(fields, false, 2048)),
            "Alice \"User\" 65 \"a b \" \"Active\" 12 1 2 4 \"nap v1.0\" 7 8 192.0.2.9 6699 6700 anon@hub hub.example");
}

TEST(WhoisFrames, AQuoteInsideAQuotedFieldCannotShiftTheFields) {
  auto fields = alice_fields();
  fields.client = "x\" 1 2 10.0.0.1 \"";
  fields.status = "Active \"Friend\"";
  EXPECT_EQ(payload_of(build_whois_response(fields, false, 2048)),
            "Alice \"User\" 65 \"\" \"Active `Friend`\" 12 1 2 4 \"x` 1 2 10.0.0.1 `\"");
}

TEST(WhoisFrames, UnencodableTextOrTooLongPayloadGivesNoFrame) {
  auto fields = alice_fields();
  fields.status = "Active \xF0\x9F\x98\x80";  // an emoji has no CP932 form
  EXPECT_FALSE(build_whois_response(fields, false, 2048));
  EXPECT_TRUE(build_whois_response(fields, true, 2048));
  EXPECT_FALSE(build_whois_response(alice_fields(), false, 20));
}

TEST(WhoisFrames, OfflineAndLookupLines) {
  EXPECT_EQ(payload_of(build_offline_whois_response("bob", "Moderator", 1700000000, false, 2048)),
            "bob \"Moderator\" 1700000000");
  EXPECT_EQ(payload_of(build_whowas_response(
                WhowasFields{.name = "bob", .address = 67305985, .server = "hub", .time_value = 5, .client = "n/a"},
                false, 2048)),
            "bob 67305985 hub 5 \"n/a\"");
  EXPECT_EQ(payload_of(build_whowas_response(WhowasFields{.name = "bob", .server = "hub", .client = "say \"hi\""}, false, 2048)),
            "bob 0 hub 0 \"say `hi`\"");
}

}  // namespace whois_frames_tests
}  // namespace korvane::user_services
