#pragma once
// The passwords of the users a reviewed import takes, hashed before anything is written: each
// taken user's password form from the users file, or a placeholder nobody knows when the line
// has none, checked against the password rules and hashed with Argon2id. The hashes are spread
// over at most half of the processors (so that logins, which hash on the same pool, keep the
// rest), and the progress is reported in list order. Blocking; runs on the blocking pool.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <string>

#include "app/import/preparation/import_preparation.hpp"
#include "app/import/review/admin_import_error.hpp"
#include "rt/runtime/blocking_pool.hpp"
#include "secret.hpp"

namespace korvane::import_apply {

using facenap_review::AdminImportError;
using import_preparation::PreparedImport;

struct PreparedPassword {
  protocol::SecretBytes text;  // the users file's password form, or the placeholder
  std::string hash;            // Argon2id, PHC form
};

// By the user's 1-based line in the users file.
using PreparedPasswords = std::map<std::uint64_t, PreparedPassword>;

// Users handled so far (in list order) and how many there are.
using PasswordProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Half of the processors this process may use, at least one.
std::size_t password_workers();

// The hash of one password text; the store's error when it cannot be made.
using PasswordHasher = std::function<std::expected<std::string, db::StoreError>(std::string_view text)>;

// Whether the work is to stop (the server is shutting down); asked before every hash.
using StopCheck = std::function<bool()>;

struct PasswordJobs {
  rt::BlockingPool* pool = nullptr;  // none: every hash on the calling thread
  std::size_t workers = 1;           // hashes at once, the calling thread included
  PasswordHasher hash;               // empty: the full-cost Argon2id of the account store
  StopCheck stopping;                // empty: never stops
};

// Empty without a users part or without accepted users. A text that breaks the password rules
// fails the whole preparation before any hash ("persistence" with InvalidPassword); a failed
// hash fails it too (the first in list order). The progress is called after every user. Once
// `stopping` answers true no further hash starts, and the preparation ends with "stopped" when
// the hashes begun have ended; nothing has been written by then.
[[nodiscard]] std::expected<PreparedPasswords, AdminImportError> prepare_import_passwords(
    const PreparedImport& prepared, const PasswordProgress& progress, const PasswordJobs& jobs = {});

// A store error as an admin import error: TargetNotEmpty as "target-not-empty", any other as
// "persistence" carrying its text.
AdminImportError admin_store_error(const db::StoreError& error);

}  // namespace korvane::import_apply
