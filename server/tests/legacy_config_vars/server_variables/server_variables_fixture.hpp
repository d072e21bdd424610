#pragma once
// A migrated main database with bootstrapped settings, and the context of the server-variable
// operations over it.

#include <atomic>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "../../persistence/temp_database.hpp"
#include "legacy_config_vars/server_variables/server_variable_operations.hpp"
#include "open_nap_settings/store/settings_sections_store.hpp"

namespace korvane::legacy_config_vars::testing {

class ServerVariablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto database = persistence::open_main_database(db_.path());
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

  void exec(std::string_view sql) { persistence::testing::exec(c_, sql); }
  std::string text(std::string_view sql) {
    return persistence::query_single_row(c_, sql, {}, persistence::read_text_column).value_or("<none>");
  }
  open_nap_settings::OpenNapSettings stored_settings() {
    return open_nap_settings::load_open_nap_settings(context_->database).value().settings;
  }

  persistence::testing::TempDatabase db_;
  persistence::Connection c_;
  std::shared_ptr<std::atomic<bool>> leech_identity_ = std::make_shared<std::atomic<bool>>(true);
  std::optional<ServerVariableContext> context_;
};

}  // namespace korvane::legacy_config_vars::testing
