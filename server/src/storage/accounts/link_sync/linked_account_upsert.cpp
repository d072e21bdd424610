#include "storage/accounts/link_sync/linked_account_upsert.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "storage/accounts/credentials/recovery_email.hpp"
#include "storage/accounts/link_sync/account_link_sync.hpp"

namespace korvane::accounts {
namespace {

void write_line(const LinkAccountLineSink& lines, std::string_view line) {
  if (lines) {
    lines(line);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
}

}  // namespace

std::expected<LinkedAccountSyncAnswer, db::StoreError> upsert_linked_account(const db::MainDatabase& database,
                                                                             LinkedRegisteredAccount record,
                                                                             const LinkedAccountGate& gate,
                                                                             const LinkAccountLineSink& lines) {
  LinkedAccountSyncAnswer answer;
  // Every record waits for the gate, with or without a recovery address: a peer must not
  // rewrite accounts here that the operator chose not to synchronise.
  if (!gate.sync_registered) {
    answer.ignored = true;
    return answer;
  }
  record.account.level = std::clamp<std::int64_t>(record.account.level, 0, kHighestLinkedLevel);

  auto outcome = sync_account_from_link(database, record.account, gate.accept_remote_users || record.registration,
                                        record.prevails, record.credential_ordered, record.keep_level,
                                        record.level_ordered, record.keep_password);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  answer.applied = outcome->accepted;
  if (outcome->has_account) answer.account = outcome->account_id;
  answer.sessions_affected = (outcome->accepted || outcome->level_replaced) && outcome->has_account;
  answer.level_replaced = outcome->level_replaced;
  answer.credential_changed = outcome->credential_replaced;
  answer.relay = std::move(outcome->echo);

  if (answer.applied && answer.account && record.recovery_address) {
    std::optional<std::string> wanted = std::move(*record.recovery_address);
    if (wanted && wanted->empty()) wanted.reset();
    auto changed = update_recovery_email(database, *answer.account, wanted, record.origin_server);
    if (changed) {
      answer.recovery_address_changed = *changed;
    } else {
      write_line(lines, kRecoveryAddressDegraded);
    }
  }
  return answer;
}

}  // namespace korvane::accounts
