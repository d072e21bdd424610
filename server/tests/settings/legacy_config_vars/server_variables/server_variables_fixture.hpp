#pragma once
// A migrated main database with bootstrapped settings, and the context of the server-variable
// operations over it.

#include <atomic>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "../../../storage/db/temp_database.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "settings/legacy_config_vars/server_variables/server_variable_operations.hpp"
#include "settings/store/settings_sections_store.hpp"

namespace korvane::legacy_config_vars::testing {

class ServerVariablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto database = db::schema::open_main_database(db_.path());
    ASSERT_TRUE(database.has_value()) << database.error().debug_string();
    ASSERT_TRUE(open_nap_settings::load_or_bootstrap_open_nap_settings(*database, "nap.example"));
    c_ = db_.connect();
    context_.emplace(ServerVariableContext{
        *database,
        channel::ChannelRuntimePolicyControl(channel::ChannelRuntimePolicy{}, leech_identity_),
        std::nullopt, std::nullopt});
  }

  void with_link_settings() {
    context_->link_settings = server_link_persistence::LinkedServerRepository{context_->database, nullptr};
  }

  void exec(std::string_view sql) { db::testing::exec(c_, sql); }
  std::string text(std::string_view sql) {
    return db::query_single_row(c_, sql, {}, db::read_text_column).value_or("<none>");
  }
  open_nap_settings::OpenNapSettings stored_settings() {
    return open_nap_settings::load_open_nap_settings(context_->database).value().settings;
  }

  db::testing::TempDatabase db_;
  db::Connection c_;
  std::shared_ptr<std::atomic<bool>> leech_identity_ = std::make_shared<std::atomic<bool>>(true);
  std::optional<ServerVariableContext> context_;
};

}  // namespace korvane::legacy_config_vars::testing
