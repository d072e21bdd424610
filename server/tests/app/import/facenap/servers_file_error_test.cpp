// Texts and lookups of the FaceNap import: servers-file faults, warnings, channel MOTD entries.

#include "app/import/facenap/file_readers/servers_file_error.hpp"

#include <gtest/gtest.h>

#include <map>

#include "app/import/facenap/import_warnings.hpp"

namespace korvane::facenap {
namespace {

TEST(FaceNapServersErrorText, NamesTheLineAndFieldWhenKnown) {
  EXPECT_EQ(facenap_servers_error_text({3, ServersFileField::Port, ServersFileFault::OutOfRange}),
            "FaceNap servers line 3 (port) is out of range");
  EXPECT_EQ(facenap_servers_error_text({std::nullopt, std::nullopt, ServersFileFault::MissingVersionHeader}),
            "FaceNap servers does not start with '# Version 2'");
  EXPECT_EQ(facenap_servers_error_text({7, std::nullopt, ServersFileFault::LineFeedWithoutCarriageReturn}),
            "FaceNap servers line 7 ends with LF without CR");
  EXPECT_EQ(facenap_servers_error_text({std::nullopt, ServersFileField::ForcedIp, ServersFileFault::NotIpv4Address}),
            "FaceNap servers (forced-ip) is not an IPv4 address");
}

TEST(ImportWarnings, AppendsTheAskedNumberOfChannelLimitWarnings) {
  std::vector<ImportWarning> warnings{{"config_warning", "other"}};
  push_channel_limit_warnings(warnings, 0);
  EXPECT_EQ(warnings.size(), 1u);
  push_channel_limit_warnings(warnings, 2);
  const ImportWarning limit{"config_warning", "max-channels-total-at-most-registered-channels"};
  EXPECT_EQ(warnings, (std::vector<ImportWarning>{{"config_warning", "other"}, limit, limit}));
}

TEST(ChannelMotdEntry, TheFirstNameWithTheExactPrefix) {
  const std::map<std::string, std::string> entries{
      {"Chmotd.x", "capital"}, {"chmotd", "no point"}, {"chmotd.", "bare"}, {"chmotd.lobby", "welcome"}};
  EXPECT_EQ(find_channel_motd_entry(entries.begin(), entries.end()),
            (std::optional<std::pair<std::string, std::string>>{{"chmotd.", "bare"}}));
  const std::map<std::string, std::string> none{{"Chmotd.x", "capital"}, {"chmotd", "no point"}};
  EXPECT_EQ(find_channel_motd_entry(none.begin(), none.end()), std::nullopt);
}

}  // namespace
}  // namespace korvane::facenap
