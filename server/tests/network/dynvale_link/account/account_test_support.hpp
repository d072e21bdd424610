#pragma once
// A Dynvale link over a fresh main database for the account tests: a scripted transport (the
// replies a test lists, the requests it got) or the real HTTPS transport, the link's diagnostic
// lines captured, the machine id chosen by the test, and the stored rows read back.

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../../storage/db/temp_database.hpp"
#include "network/dynvale_link/account/dynvale_link.hpp"
#include "network/dynvale_link/account/link_state.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "storage/db/settings_sections.hpp"

namespace korvane::dynvale_account::testing {

class ScriptedTransport final : public dynvale_client::DynvaleTransport {
 public:
  std::optional<dynvale_client::ServiceReply> send(const dynvale_client::ServiceRequest& request) override {
    sent.push_back(request);
    if (replies.empty()) return std::nullopt;
    auto reply = replies.front();
    if (replies.size() > 1) replies.erase(replies.begin());
    return reply;
  }
  std::vector<std::optional<dynvale_client::ServiceReply>> replies;
  std::vector<dynvale_client::ServiceRequest> sent;
};

inline std::optional<dynvale_client::ServiceReply> reply(std::uint16_t status, std::string body = {},
                                                         std::optional<std::uint64_t> retry_after = std::nullopt) {
  return dynvale_client::ServiceReply{retry_after, std::move(body), status};
}

class LinkFixture : public ::testing::Test {
 protected:
  void SetUp() override { database.emplace(db::schema::open_main_database(temp.path()).value()); }

  // A link over `transport` (the scripted one when none is given).
  DynvaleLink& make_link(std::shared_ptr<dynvale_client::DynvaleTransport> transport = nullptr,
                         dynvale_client::DynvaleEndpoints endpoints = {"https://api.example", "https://v6.example"}) {
    DynvaleLinkOptions options;
    options.machine_id = [this] { return machine_id; };
    options.diagnostics = &diagnostics;
    link.emplace(*database, transport ? std::move(transport) : scripted, std::move(endpoints), std::move(options));
    return *link;
  }
  std::optional<db::SettingsSection> row(std::string_view section) {
    db::Connection c = temp.connect();
    auto read = db::read_settings_section_with_revision(c, section);
    if (!read) return std::nullopt;
    return *read;
  }
  void put(std::string_view section, const std::string& json) {
    db::Connection c = temp.connect();
    ASSERT_TRUE(db::upsert_settings_section_json(c, section, json, "test"));
  }
  StoredLink state() { return load_link_state(*link).value(); }

  db::testing::TempDatabase temp;
  std::optional<db::MainDatabase> database;
  std::shared_ptr<ScriptedTransport> scripted = std::make_shared<ScriptedTransport>();
  std::ostringstream diagnostics;
  std::optional<std::string> machine_id = "0123456789abcdef0123456789abcdef";
  std::optional<DynvaleLink> link;
};

}  // namespace korvane::dynvale_account::testing
