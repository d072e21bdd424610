// The Dynvale link's stored documents over a real main database: the main state's key rules,
// the older single-host layout, the primary repair, the array form and the writer; the IPv6
// document's defaults, its merge into the stored object and its refusals.

#include "storage/dynvale/dynvale_state_store.hpp"

#include <gtest/gtest.h>

#include "../db/temp_database.hpp"
#include "base/json/record_reader.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "storage/db/settings_sections.hpp"

namespace korvane::dynvale_store {
namespace {

class DynvaleStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { database.emplace(db::schema::open_main_database(temp.path()).value()); }
  void put(std::string_view section, const std::string& json) {
    db::Connection c = temp.connect();
    ASSERT_TRUE(db::upsert_settings_section_json(c, section, json, "test"));
  }
  db::SettingsSection stored(std::string_view section) {
    db::Connection c = temp.connect();
    return db::read_settings_section_with_revision(c, section).value_or(db::SettingsSection{});
  }
  std::string updated_by(std::string_view section) {
    db::Connection c = temp.connect();
    return db::query_single_row(c, "SELECT updated_by FROM app_settings WHERE section = ?1", {section},
                                [](const db::Row& row) { return row.text(0); })
        .value_or("");
  }
  db::testing::TempDatabase temp;
  std::optional<db::MainDatabase> database;
};

StoredHost host(std::string fqdn) { return StoredHost{std::move(fqdn), std::nullopt, std::nullopt}; }

TEST_F(DynvaleStoreTest, MainStateReadsItsLayouts) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> hosts;
    std::optional<std::string> primary;
    std::optional<std::string> seed;
  };
  const Case cases[] = {
      {"empty object", "{}", {}, std::nullopt, std::nullopt},
      {"legacy host alone", R"({"fqdn":"a.example"})", {"a.example"}, "a.example", std::nullopt},
      {"legacy host beside hosts", R"({"fqdn":"a.example","hosts":[{"fqdn":"b.example"}]})", {"b.example"},
       "b.example", std::nullopt},
      {"legacy host replaces primary", R"({"fqdn":"a.example","primary":"z.example"})", {"a.example"}, "a.example",
       std::nullopt},
      {"primary without hosts", R"({"primary":"a.example"})", {}, std::nullopt, std::nullopt},
      {"primary in another case", R"({"hosts":[{"fqdn":"a.example"},{"fqdn":"b.example"}],"primary":"B.example"})",
       {"a.example", "b.example"}, "a.example", std::nullopt},
      {"primary kept", R"({"hosts":[{"fqdn":"a.example"},{"fqdn":"b.example"}],"primary":"b.example"})",
       {"a.example", "b.example"}, "b.example", std::nullopt},
      {"nulls as absent", R"({"deviceSeed":null,"hosts":[{"fqdn":"a.example","result":null,"halted":null}]})",
       {"a.example"}, "a.example", std::nullopt},
      {"array of three", R"(["seed",null,null])", {}, std::nullopt, "seed"},
      {"host as a one-element array", R"({"hosts":[["a.example"]]})", {"a.example"}, "a.example", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = decode_link_state(c.text);
    ASSERT_TRUE(state) << state.error().message;
    std::vector<std::string> names;
    for (const auto& h : state->hosts) names.push_back(h.fqdn);
    EXPECT_EQ(names, c.hosts);
    EXPECT_EQ(state->primary, c.primary);
    EXPECT_EQ(state->device_seed, c.seed);
    EXPECT_FALSE(state->fqdn);
  }
}

TEST_F(DynvaleStoreTest, MainStateRefusals) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", "EOF while parsing a value"},
      {"null", "invalid type"},
      {R"({"Hosts":[]})",
       "unknown field `Hosts`, expected one of `deviceSeed`, `account`, `fqdn`, `hosts`, `primary`, `lastSuccess`, "
       "`lastResult`, `halted`, `registration`, `registrationOutcome`"},
      {R"({"halted":"badauth","halted":"abuse"})", "duplicate field `halted`"},
      {R"({"hosts":null})", "invalid type"},
      {R"({"hosts":[{"result":null}]})", "missing field `fqdn`"},
      {R"({"hosts":[{"fqdn":"a","x":1}]})", "unknown field `x`, expected one of `fqdn`, `result`, `halted`"},
      {R"({"hosts":[{"fqdn":null}]})", "invalid type"},
      {R"({"hosts":[{"fqdn":"a","halted":3}]})", "invalid type"},
      {R"({"hosts":[[]]})", "invalid length 0, expected struct StoredHost with 3 elements"},
      {R"({"account":{"email":"a@b.c"}})", "missing field `password`"},
      {R"([null,null,null,[],null,null,null,null,null,null,null])", "trailing"},
      {R"({} x)", "trailing"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    auto state = decode_link_state(text);
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().kind, DynvaleStoreErrorKind::Unreadable);
    EXPECT_NE(state.error().message.find(message), std::string::npos) << state.error().message;
    EXPECT_NE(state.error().message.find(" at line "), std::string::npos) << state.error().message;
  }
}

TEST_F(DynvaleStoreTest, MainStateWritesPresentKeysInOrder) {
  EXPECT_EQ(encode_link_state(StoredLink{}).value(), "{}");
  StoredLink state;
  state.device_seed = "seed";
  state.account = StoredAccount{"a@ex.com", "c2VhbGVk"};
  state.fqdn = "legacy.example";
  state.hosts = {StoredHost{"a.example", StoredResult{"good", 5}, std::nullopt}, StoredHost{"b.example", std::nullopt, "nohost"}};
  state.primary = "a.example";
  state.last_success = StoredSuccess{"192.0.2.1", 6};
  state.last_result = StoredResult{"nohost", 7};
  state.halted = "badauth";
  state.registration = StoredRegistration{"r1", "dG9r", "a2V5", "a@ex.com", 100, 10};
  state.registration_outcome = "lost";
  EXPECT_EQ(encode_link_state(state).value(),
            R"({"deviceSeed":"seed","account":{"email":"a@ex.com","password":"c2VhbGVk"},)"
            R"("hosts":[{"fqdn":"a.example","result":{"code":"good","at":5}},{"fqdn":"b.example","halted":"nohost"}],)"
            R"("primary":"a.example","lastSuccess":{"ip":"192.0.2.1","at":6},"lastResult":{"code":"nohost","at":7},)"
            R"("halted":"badauth","registration":{"id":"r1","pollToken":"dG9r","privateKey":"a2V5","email":"a@ex.com",)"
            R"("expiresAt":100,"pollInterval":10},"registrationOutcome":"lost"})");
  StoredLink account_only;
  account_only.account = StoredAccount{"a@ex.com", "c2VhbGVk"};
  EXPECT_EQ(encode_link_state(account_only).value(), R"({"account":{"email":"a@ex.com","password":"c2VhbGVk"}})");
}

TEST_F(DynvaleStoreTest, MainStateRowIsCreatedThenRevised) {
  auto empty = read_link_state(*database);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, StoredLink{});
  StoredLink state;
  state.hosts = {host("a.example")};
  state.primary = "a.example";
  ASSERT_TRUE(write_link_state(*database, state));
  EXPECT_EQ(stored(kLinkSection).revision, 1);
  ASSERT_TRUE(write_link_state(*database, state));
  EXPECT_EQ(stored(kLinkSection).revision, 2);
  EXPECT_EQ(updated_by(kLinkSection), "dynvale-link");
  EXPECT_EQ(stored(kLinkSection).json, R"({"hosts":[{"fqdn":"a.example"}],"primary":"a.example"})");
  EXPECT_EQ(read_link_state(*database).value(), state);

  put(kLinkSection, R"({"unknown":1})");
  auto unreadable = read_link_state(*database);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().kind, DynvaleStoreErrorKind::Unreadable);
  EXPECT_EQ(stored(kLinkSection).json, R"({"unknown":1})");
}

TEST_F(DynvaleStoreTest, Ipv6StateDefaultsAndReading) {
  EXPECT_EQ(read_ipv6_state(*database).value(), StoredIpv6{});
  struct Case {
    std::string text;
    std::optional<StoredIpv6> state;
  };
  StoredIpv6 pending;
  pending.delete_pending = true;
  StoredIpv6 full{false, "2001:db8::1", 86400, true, {"a.example"}, StoredIpv6Result{"removed", 9}};
  const Case cases[] = {
      {"{}", StoredIpv6{}},
      {R"({"deletePending":true,"note":"kept"})", pending},
      {R"([false,"2001:db8::1",86400,true,["a.example"],{"code":"removed","at":9,"extra":1}])", full},
      {R"({"registerIpv6":"yes"})", std::nullopt},
      {R"({"registerIpv6":true,"registerIpv6":false})", std::nullopt},
      {R"({} [])", std::nullopt},
      {R"([true,null,0,false,[],null,1])", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    put(kIpv6Section, c.text);
    auto state = read_ipv6_state(*database);
    if (c.state) {
      ASSERT_TRUE(state) << state.error().message;
      EXPECT_EQ(*state, *c.state);
    } else {
      ASSERT_FALSE(state);
      EXPECT_EQ(state.error().kind, DynvaleStoreErrorKind::Unreadable);
    }
  }
}

TEST_F(DynvaleStoreTest, Ipv6StateIsMergedIntoTheStoredObject) {
  ASSERT_TRUE(write_ipv6_state(*database, StoredIpv6{}));
  EXPECT_EQ(stored(kIpv6Section).json,
            R"({"deletePending":false,"lastDelete":null,"lastSentAt":0,"lastSentIpv6":null,"pendingHosts":[],"registerIpv6":true})");
  EXPECT_EQ(stored(kIpv6Section).revision, 1);
  ASSERT_TRUE(write_ipv6_state(*database, StoredIpv6{}));
  EXPECT_EQ(stored(kIpv6Section).revision, 2);
  EXPECT_EQ(updated_by(kIpv6Section), "dynvale-link");

  put(kIpv6Section, R"({"note":"kept","registerIpv6":true})");
  StoredIpv6 state{false, "2001:db8::1", 5, false, {"a.example"}, StoredIpv6Result{"removed", 9}};
  ASSERT_TRUE(write_ipv6_state(*database, state));
  EXPECT_EQ(stored(kIpv6Section).json,
            R"({"deletePending":false,"lastDelete":{"at":9,"code":"removed"},"lastSentAt":5,"lastSentIpv6":"2001:db8::1",)"
            R"("note":"kept","pendingHosts":["a.example"],"registerIpv6":false})");

  for (const std::string text : {"[1,2]", "7", "not json"}) {
    SCOPED_TRACE(text);
    put(kIpv6Section, text);
    ASSERT_TRUE(write_ipv6_state(*database, StoredIpv6{}));
    EXPECT_EQ(stored(kIpv6Section).json,
              R"({"deletePending":false,"lastDelete":null,"lastSentAt":0,"lastSentIpv6":null,"pendingHosts":[],"registerIpv6":true})");
  }
}

TEST_F(DynvaleStoreTest, ServiceHostAndDomainRecords) {
  struct Case {
    std::string text;
    std::optional<std::string> error;
  };
  const Case remote[] = {
      {R"({"fqdn":"a.example","status":"active","other":{"x":[1]}})", std::nullopt},
      {R"({"fqdn":"a.example","ipv4":"not an address","status":"active"})", std::nullopt},
      {R"({"fqdn":"a.example"})", "missing field `status`"},
      {R"({"status":"active"})", "missing field `fqdn`"},
      {R"({"fqdn":"a.example","ipv4":4,"status":"active"})", "invalid type"},
      {R"(["a.example","a",null,null])", "invalid length 4, expected struct RemoteHost with 6 elements"},
      {R"(["a.example"])", "invalid length 4, expected struct RemoteHost with 6 elements"},
      {R"([])", "invalid length 0, expected struct RemoteHost with 6 elements"},
      {R"(["a.example","a",null,null,"active"])", std::nullopt},
  };
  for (const auto& c : remote) {
    SCOPED_TRACE(c.text);
    auto read = json::read_stored<RemoteHost>(c.text);
    EXPECT_EQ(read.has_value(), !c.error);
    if (c.error && !read) {
      EXPECT_NE(read.error().text().find(*c.error), std::string::npos) << read.error().text();
    }
  }
  EXPECT_FALSE(json::read_stored<RemoteHost>(R"(["a.example","a",null,null,"active"])")->updated_at);
  EXPECT_FALSE(json::read_stored<HostList>(R"({"hosts":[]})"));
  EXPECT_EQ(json::read_stored<HostList>(R"({"hosts":[],"limit":5,"x":0})")->limit, 5u);
  EXPECT_EQ(json::read_stored<Domain>(R"({"domain":"example.net"})").value(), Domain{"example.net"});
  EXPECT_EQ(json::read_stored<Domain>(R"(["example.net"])").value(), Domain{"example.net"});
  EXPECT_NE(json::read_stored<Domain>("{}").error().text().find("missing field `domain`"), std::string::npos);
  EXPECT_NE(json::read_stored<Domain>(R"({"domain":"a","domain":"b"})").error().text().find("duplicate field"),
            std::string::npos);
}

}  // namespace
}  // namespace korvane::dynvale_store
