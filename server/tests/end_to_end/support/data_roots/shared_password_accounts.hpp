#pragma once
// Many registered accounts written into a data root at once, all with one password: its
// SlavaNap form is hashed and sealed once and every row stores that credential, so thousands of
// accounts cost one Argon2id hash rather than one each. The rows are written by the account
// store's own insert of a prepared credential, in one transaction. Failures are test failures.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/security/application_secret.hpp"
#include "base/security/credential_form.hpp"
#include "storage/accounts/account_import.hpp"
#include "storage/accounts/account_write.hpp"
#include "storage/accounts/credentials/account_credential_store.hpp"
#include "storage/db/main_database.hpp"
#include "name_key.hpp"

namespace korvane::test_helpers {

inline void store_accounts_with_one_password(const db::MainDatabase& database, const std::vector<std::string>& names,
                                             std::string_view password, std::int64_t level = 1) {
  auto key = security::load_or_create_application_secret(database);
  ASSERT_TRUE(key) << key.error().debug_string();
  auto credential = accounts::prepare_credential(*key, security::slavanap_encode_password(password).expose().view());
  ASSERT_TRUE(credential) << credential.error().debug_string();
  auto written = accounts::run_account_write(
      database, accounts::AuthClock::Taken, [&](db::Connection& connection) -> std::expected<void, db::StoreError> {
        for (const std::string& name : names) {
          const std::string name_key = encoding::lowercase_chars(name);
          accounts::NewImportedAccount account{.name = name,
                                               .name_key = name_key,
                                               .password_hash = credential->password_hash,
                                               .level = level,
                                               .sealed_credential = credential->sealed.view()};
          if (auto inserted = accounts::insert_imported_account(connection, account); !inserted) return inserted;
        }
        return {};
      });
  ASSERT_TRUE(written) << written.error().debug_string();
}

}  // namespace korvane::test_helpers
