// One configuration file with a key of every group, read through the INI reader and every key
// reader, for the values they give; and one with a bad key in every group, for the refusals.

#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "app/import/facenap/config_keys/block_keys.hpp"
#include "app/import/facenap/config_keys/channel_keys.hpp"
#include "app/import/facenap/config_keys/console_search_keys.hpp"
#include "app/import/facenap/config_keys/redirect_log_keys.hpp"
#include "app/import/facenap/config_keys/server_keys.hpp"
#include "app/import/facenap/config_keys/share_keys.hpp"
#include "app/import/facenap/config_keys/stats_link_keys.hpp"

namespace korvane::facenap {
namespace {

using open_nap_settings::OpenNapSettings;

// Each reader of the groups over one document: its value rendered as a short text, or the text
// of its refusal.
struct GroupReader {
  const char* group;
  std::function<std::string(const FaceNapConfig&)> read;
};

template <class Result, class Show>
std::string shown(const Result& result, Show show) {
  if (!result) return config_value_error_text(result.error());
  return show(*result);
}

const std::vector<GroupReader>& group_readers() {
  static const std::vector<GroupReader> readers = {
      {"share", [](const FaceNapConfig& c) {
         return shown(read_share_keys(c, OpenNapSettings{}, {}), [](const ShareKeys& k) {
           return "cap " + std::to_string(k.share_per_user_cap.value) + ", rules " + std::to_string(k.filename_block_rules);
         });
       }},
      {"rating", [](const FaceNapConfig& c) {
         return shown(read_rating_keys(c, open_nap_settings::PointSettings{}),
                      [](const RatingKeys& k) { return "up " + std::to_string(k.transfer_sharer_reward); });
       }},
      {"attest", [](const FaceNapConfig& c) {
         return shown(read_attest_keys(c, open_nap_settings::ConsentSettings{}, std::nullopt),
                      [](const AttestKeys& k) { return "days " + std::to_string(k.consent.retention_days); });
       }},
      {"force enter", [](const FaceNapConfig& c) {
         return shown(read_force_enter_channel(c, kFirstForceEnterKeys, true, 100, std::nullopt),
                      [](const std::optional<ForceEnterChannel>& ch) { return ch ? ch->registered.name : "none"; });
       }},
      {"blocked clients", [](const FaceNapConfig& c) {
         return shown(read_blocked_client_rules(c), [](const BlockedClientRules& r) {
           return r.rules.empty() ? "none" : r.rules.front().pattern + " " + r.rules.front().comment;
         });
       }},
      {"channels", [](const FaceNapConfig& c) {
         return shown(read_channel_keys(c, OpenNapSettings{}, channel::ChannelRuntimePolicy{}, {100, std::nullopt, {8888}}),
                      [](const ChannelKeys& k) { return "per user " + std::to_string(k.max_channels_per_user); });
       }},
      {"block lists", [](const FaceNapConfig& c) {
         return shown(read_block_keys(c, OpenNapSettings{}, {}, {}),
                      [](const BlockKeys& k) { return "length " + std::to_string(k.password_minimum_length); });
       }},
      {"redirect", [](const FaceNapConfig& c) {
         const std::vector<std::uint16_t> ports = {8888};
         return shown(read_redirect_keys(c, RedirectBase{{8875}, false}, ports, false, 1228),
                      [](const RedirectKeys& k) { return "ports " + std::to_string(k.meta_ports.size()); });
       }},
      {"log", [](const FaceNapConfig& c) {
         return shown(read_log_keys(c, json::StoredLogOutputSettings{}), [](const LogKeys& k) {
           return k.hidden_notice_modes.empty() ? "none" : k.hidden_notice_modes.front();
         });
       }},
      {"listener", [](const FaceNapConfig& c) {
         return shown(read_listener_keys(c),
                      [](const ListenerKeys& k) { return "ports " + std::to_string(k.ports ? k.ports->size() : 0); });
       }},
      {"login", [](const FaceNapConfig& c) {
         return shown(read_login_keys(c), [](const LoginKeys& k) {
           return std::string(k.login_password ? "password" : "no password");
         });
       }},
      {"console", [](const FaceNapConfig& c) {
         return shown(read_console_keys(c, OpenNapSettings{}), [](const ConsoleKeys& k) { return k.console_username; });
       }},
      {"search", [](const FaceNapConfig& c) {
         return shown(read_search_keys(c, OpenNapSettings{}),
                      [](const SearchKeys& k) { return "default " + std::to_string(k.search_default_results); });
       }},
      {"stats", [](const FaceNapConfig& c) {
         std::ostringstream diagnostics;
         return shown(read_stats_keys(c, OpenNapSettings{}, diagnostics),
                      [](const StatsKeys& k) { return "push " + std::to_string(k.stats_push_secs); });
       }},
      {"links", [](const FaceNapConfig& c) {
         return shown(read_link_switches(c, std::nullopt),
                      [](const LinkSwitches& s) { return std::string(s.sync_bans ? "sync bans" : "no ban sync"); });
       }},
      {"cryptid", [](const FaceNapConfig& c) {
         return shown(read_cryptid_key(c), [](const std::optional<protocol::SecretBytes>& key) {
           return key ? "key of " + std::to_string(key->size()) + " bytes" : std::string("no key");
         });
       }},
  };
  return readers;
}

FaceNapConfig read_file(const std::string& bytes) {
  auto parsed = parse_facenap_config(bytes);
  EXPECT_TRUE(parsed.has_value()) << config_error_text(parsed.error());
  return parsed ? std::move(*parsed) : FaceNapConfig{};
}

void expect_group_results(const FaceNapConfig& config, const std::vector<std::pair<std::string, std::string>>& expected) {
  ASSERT_EQ(expected.size(), group_readers().size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(group_readers()[i].group);
    EXPECT_EQ(group_readers()[i].group, expected[i].first);
    EXPECT_EQ(group_readers()[i].read(config), expected[i].second);
  }
}

TEST(EveryKeyGroup, ReadsOneKeyOfEachGroup) {
  const auto config = read_file(
      "; written by the test from the key descriptions\r\n"  // line 1
      "[Server]\r\n"                                          // line 2
      "Ports=8888 8889\r\n"                                   // line 3: listener
      "LoginPass=letmein\r\n"                                 // line 4: login
      "DefSearchResults=250\r\n"                              // line 5: search
      "Stats=120000\r\n"                                      // line 6: stats, two minutes
      "SyncBans=0\r\n"                                        // line 7: links
      "[Share]\r\n"                                           // line 8
      "MaxShare=500\r\n"                                      // line 9: share
      "AutoBanByFilenameText=\x83\x65\x83\x58\x83\x67|mp3x\r\n"  // line 10: share, katakana TESUTO and mp3x
      "[Other5]\r\n"                                          // line 11
      "RatingUp=4\r\n"                                        // line 12: rating
      "[NewReport]\r\n"                                       // line 13
      "Attest_Day=14\r\n"                                     // line 14: attest
      "[Channels]\r\n"                                        // line 15
      "ForceEnterChannel=\x8d\x4c\x8f\xea\r\n"                // line 16: force enter, kanji HIROBA
      "ForceEnter_0=0\r\nForceEnter_1=1\r\nForceEnter_2=0\r\nForceEnter_3=0\r\nForceEnter_4=0\r\n"  // 17-21
      "MaxChannels=3\r\n"                                     // line 22: channels
      "[Blocked]\r\n"                                         // line 23
      "CustomClient2=BadClient\r\n"                           // line 24: blocked clients
      "[Other6]\r\n"                                          // line 25
      "BlockPasswordLength=8\r\n"                             // line 26: block lists
      "[Other2]\r\n"                                          // line 27
      "RedirectPort=9000 9001\r\n"                            // line 28: redirect
      "[Console]\r\n"                                         // line 29
      "User=Operator\r\n"                                     // line 30: console
      "UserMode=512\r\n"                                      // line 31: log, KILL hidden
      "[Other7]\r\n"                                          // line 32
      "CryptID_Key=k3y\r\n");                                 // line 33: cryptid
  expect_group_results(config, {
                                   {"share", "cap 500, rules 2"},
                                   {"rating", "up 4"},
                                   {"attest", "days 14"},
                                   {"force enter", "#\xe5\xba\x83\xe5\xa0\xb4"},  // "#" put before the kanji
                                   {"blocked clients", "BadClient FaceNap [Blocked] CustomClient2"},
                                   {"channels", "per user 3"},
                                   {"block lists", "length 8"},
                                   {"redirect", "ports 2"},
                                   {"log", "KILL"},
                                   {"listener", "ports 2"},
                                   {"login", "password"},
                                   {"console", "Operator"},
                                   {"search", "default 250"},
                                   {"stats", "push 120"},
                                   {"links", "no ban sync"},
                                   {"cryptid", "key of 3 bytes"},
                               });
}

TEST(EveryKeyGroup, RefusesOneBadKeyOfEachGroup) {
  const auto config = read_file(
      "[server]\r\n"                                   // line 1: a section in another letter case
      "ports=0\r\n"                                    // line 2: listener
      "LoginPass=a b\r\n"                              // line 3: login
      "DefSearchResults=0\r\n"                         // line 4: search
      "MaxAccept=-1\r\n"                               // line 5: stats
      "SyncRegistered=yes\r\n"                         // line 6: links
      "[Share]\r\n"                                    // line 7
      "MinShareDelay=1500\r\n"                         // line 8: share
      "SearchDomShare=-2\r\n"                          // line 9: rating
      "[NewReport]\r\n"                                // line 10
      "Attest_Day=0\r\n"                               // line 11: attest
      "[Channels]\r\n"                                 // line 12
      "ForceEnterChannel=a b\r\n"                      // line 13: force enter, cleaned to "#ab"
      "ForceEnter_0=1\r\nForceEnter_1=1\r\nForceEnter_2=1\r\nForceEnter_3=1\r\nForceEnter_4=1\r\n"  // 14-18
      "ShowOperators=2\r\n"                            // line 19: channels
      "[Blocked]\r\n"                                  // line 20
      "Floodster=on\r\n"                               // line 21: blocked clients
      "[Other5]\r\n"                                   // line 22
      "BlockIdName=a|b\r\n"                            // line 23: block lists
      "[Other2]\r\n"                                   // line 24
      "RedirectedServer=Hub:1\r\n"                     // line 25: redirect
      "[Console]\r\n"                                  // line 26
      "User=\r\n"                                      // line 27: console
      "UserMode=524288\r\n"                            // line 28: log
      "[Other7]\r\n"                                   // line 29
      "CryptID_Key=\x81\x40s3\tcr3t\r\n");             // line 30: cryptid, an ideographic space and a tab inside
  expect_group_results(
      config,
      {
          {"share", "FaceNap config [Share] MinShareDelay (line 8) is not a whole number of seconds"},
          {"rating", "FaceNap config [Share] SearchDomShare (line 9) is out of range"},
          {"attest", "FaceNap config [NewReport] Attest_Day (line 11) is out of range"},
          {"force enter", "FaceNap config [Channels] ForceEnterChannel (line 13) changes when normalized as a channel name"},
          {"blocked clients", "FaceNap config [Blocked] Floodster (line 21) is neither 0 nor 1"},
          {"channels", "FaceNap config [Channels] ShowOperators (line 19) is neither 0 nor 1"},
          {"block lists", "FaceNap config [Other5] BlockIdName (line 23) contains a separator character"},
          {"redirect", "FaceNap config [Other2] RedirectedServer (line 25) item 1 can never match a lowercase host:port"},
          {"log", "FaceNap config [Console] UserMode (line 28) sets bits with no known meaning"},
          {"listener", "FaceNap config [Server] Ports (line 2) the first port word is 0 or has no digit"},
          {"login", "FaceNap config [Server] LoginPass (line 3) is not graphic ASCII (0x21-0x7E)"},
          {"console", "FaceNap config [Console] User (line 27) is not an acceptable username"},
          {"search", "FaceNap config [Server] DefSearchResults (line 4) is out of range"},
          {"stats", "FaceNap config [Server] MaxAccept (line 5) is out of range"},
          {"links", "FaceNap config [Server] SyncRegistered (line 6) is neither 0 nor 1"},
          {"cryptid", "FaceNap config [Other7] CryptID_Key (line 30) contains a control character"},
      });
}

}  // namespace
}  // namespace korvane::facenap
