// The small management bodies: the channel name to remove, a channel's MOTD, the start-up
// registration switch and the console settings, each in both forms, with their refusals (which
// keys are refused and which skipped).

#include "admin/operations/request_documents/management_documents.hpp"

#include <gtest/gtest.h>

#include "document_cases.hpp"

namespace korvane::admin {
namespace {

using testing::expect_reads;
using testing::expect_refusals;

TEST(ManagementDocuments, Reads) {
  expect_reads<RegisteredChannelNameDocument>(read_registered_channel_name_document,
                                              {{R"({"name":"lobby"})", {"lobby"}}, {R"(["x"])", {"x"}}});
  expect_reads<ChannelMotdDocument>(read_channel_motd_document,
                                    {{R"({"motd":"hi\nthere"})", {"hi\nthere"}}, {R"({"motd":"","extra":1})", {""}},
                                     {R"([""])", {""}}});
  expect_reads<StartupRegistrationDocument>(read_startup_registration_document,
                                            {{R"({"enabled":true})", {true}}, {R"([false])", {false}}});
  expect_reads<ConsoleSettingsDocument>(read_console_settings_document,
                                        {{R"({"consoleUsername":"Console","consoleSpeed":10})", {"Console", 10}},
                                         {R"(["Op",0])", {"Op", 0}}});
}

TEST(ManagementDocuments, Refusals) {
  expect_refusals(read_registered_channel_name_document,
                  {
                      {"{}", "missing field `name` at line 1 column 2"},
                      {R"({"name":"x","topic":"t"})", "topic: unknown field `topic`, expected `name` at line 1 column 19"},
                      {"[]", "invalid length 0, expected struct RegisteredChannelNameDocument with 1 element at line 1 column 2"},
                  });
  expect_refusals(read_channel_motd_document, {{"{}", "missing field `motd` at line 1 column 2"}});
  expect_refusals(read_startup_registration_document,
                  {
                      {"{}", "missing field `enabled` at line 1 column 2"},
                      {R"({"enabled":true,"x":1})", "x: unknown field `x`, expected `enabled` at line 1 column 19"},
                  });
  expect_refusals(read_console_settings_document,
                  {
                      {"{}", "missing field `consoleUsername` at line 1 column 2"},
                      {R"({"consoleUsername":"c","consoleSpeed":256})",
                       "consoleSpeed: invalid value: integer `256`, expected u8 at line 1 column 41"},
                      {R"({"consoleUsername":"c","consoleSpeed":1,"level":1})",
                       "level: unknown field `level`, expected `consoleUsername` or `consoleSpeed` at line 1 column 47"},
                      {R"(["c"])", "invalid length 1, expected struct ConsoleSettingsDocument with 2 elements at line 1 column 5"},
                  });
}

}  // namespace
}  // namespace korvane::admin
