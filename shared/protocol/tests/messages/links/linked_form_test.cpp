#include "messages/links/linked_form.hpp"

#include <gtest/gtest.h>

#include "messages/message_test_support.hpp"

namespace korvane::protocol {
namespace {

using testing::msg;

struct LinkedSplitCase {
  std::string payload;
  std::optional<std::pair<std::string, std::string>> first_space;
  std::optional<std::pair<std::string, std::string>> first_argument;
};

TEST(LinkedForm, TheTwoWaysOfCuttingTheOrigin) {
  const std::vector<LinkedSplitCase> cases = {
      {"srv bob x", {{"srv", "bob x"}}, {{"srv", "bob x"}}},
      {"srv ", {{"srv", ""}}, std::nullopt},
      {"srv", std::nullopt, std::nullopt},
      {" bob", std::nullopt, std::nullopt},
      {"Qs rQ bob", {{"Qs", "rQ bob"}}, {{"s r", "bob"}}},
      {"srv Qa bQ", {{"srv", "Qa bQ"}}, {{"srv", "a b"}}},
  };
  for (const auto& c : cases) {
    const auto message = msg(9, c.payload);
    const auto space = split_origin_at_first_space(message);
    const auto argument = split_origin_argument(message);
    ASSERT_EQ(space.has_value(), c.first_space.has_value()) << c.payload;
    ASSERT_EQ(argument.has_value(), c.first_argument.has_value()) << c.payload;
    if (space) {
      EXPECT_EQ(space->origin, testing::q(c.first_space->first));
      EXPECT_EQ(space->inner, msg(9, c.first_space->second));
    }
    if (argument) {
      EXPECT_EQ(argument->origin, c.first_argument->first);
      EXPECT_EQ(argument->inner, msg(9, c.first_argument->second));
    }
  }
}

}  // namespace
}  // namespace korvane::protocol
