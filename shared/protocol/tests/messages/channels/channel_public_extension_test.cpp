#include "messages/channels/channel_public.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace korvane::protocol {
namespace link_extension_command_testing {

struct ExtensionCase {
  std::string text;
  std::optional<std::pair<std::uint16_t, std::string>> message;  // none: not a command
};

TEST(LinkExtensionCommand, TypeWordOrRawFormThenThePayload) {
  const std::vector<ExtensionCase> cases = {
      {">205 friend hello there", {{205, "friend hello there"}}},
      {">10121", {{10121, ""}}},
      // Two blanks hold an empty argument between them, so the payload starts at the second.
      {">603  spaced", {{603, " spaced"}}},
      {">RAW 205 friend hi", {{205, "friend hi"}}},
      {">raw +617", {{617, ""}}},
      {">65535 x", {{65535, "x"}}},
      {">65536 x", std::nullopt},
      {">0 x", std::nullopt},
      {">raw 0 x", std::nullopt},
      {">raw", std::nullopt},
      {">raw ++5 x", std::nullopt},
      {">+5 x", std::nullopt},
      {">12a x", std::nullopt},
      {"> 205 x", std::nullopt},
      {">", std::nullopt},
      {"205 x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_link_extension_command(Bytes::copy_of(c.text));
    ASSERT_EQ(parsed.has_value(), c.message.has_value());
    if (!parsed) continue;
    EXPECT_EQ(parsed->type, c.message->first);
    EXPECT_EQ(parsed->payload.view(), c.message->second);
  }
}

}  // namespace link_extension_command_testing
}  // namespace korvane::protocol
