#pragma once
// AdminHttps: the admin console's HTTPS certificate service. It holds the Dynvale link (its
// database, transport, state and halt reason), the serving state shared with the admin
// listener, whether the listener is bound for external access, the client port's view of the
// installed certificates, the operation log's recorder (optional), the manual-run gate, the operation lock
// around every read-change-write of the stored document and the run lock held for a whole run.
// Every operation is blocking (database and service requests): call it on the blocking pool.
// Lock order: run lock, then operation lock; the operation lock is released before the serving
// state is written, a request is sent or the operation log is written.

#include <cstdint>
#include <expected>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "admin/listener/https/admin_https_document.hpp"
#include "admin/listener/https/admin_https_state.hpp"
#include "admin/listener/https/admin_https_store.hpp"
#include "admin/listener/https/certificate_requests.hpp"
#include "admin/listener/https/https_certificate_store.hpp"
#include "network/dynvale_link/account/credentials.hpp"
#include "network/dynvale_link/account/dynvale_link.hpp"
#include "rt/sync/notify.hpp"
#include "storage/dynvale/dynvale_records.hpp"

namespace korvane::operation_log {
struct AdminCertificate;
}

namespace korvane::admin_https {

inline constexpr std::int64_t kManualRunSpacing = 60;
inline constexpr std::int64_t kQuotaWindowSeconds = 2'592'000;  // 30 days
inline constexpr std::int64_t kQuotaLimit = 5;
inline constexpr std::int64_t kLongestRateLimitWait = 600;  // a longer Retry-After limits the apply

// The Dynvale link's host names and primary name, when it has an account and a primary.
struct LinkedHosts {
  std::vector<std::string> hosts;
  std::string primary;
};
std::optional<LinkedHosts> linked_certificate_hosts(const dynvale_store::StoredLink& state);

// One host's outcome in a run.
struct RunItem {
  std::string host;
  AdminHttpsResult result = AdminHttpsResult::current;
  friend bool operator==(const RunItem&, const RunItem&) = default;
};

// The first code any item carries in the order of severity; not_linked without items.
AdminHttpsResult overall_result(const std::vector<RunItem>& items);

// The status snapshot: the values of the admin status reply, every time as a UTC time text.
struct CertificateSummaryView {
  std::string host;
  std::string not_after;
  std::string received_at;
};
struct RemoteStateView {
  std::string status;
  std::optional<std::string> error;
  std::string at;
};
struct ResultView {
  std::string code;
  std::string at;
};
struct HostRowView {
  std::string host;
  bool primary = false;
  std::optional<CertificateSummaryView> certificate;
  std::optional<RemoteStateView> remote;
  std::optional<ResultView> last_result;
};
struct AdminHttpsStatus {
  std::string service;
  bool linked = false;
  std::optional<std::string> fqdn;
  bool enabled = false;
  std::string serving;  // off, not_external, https, refused
  std::optional<CertificateSummaryView> certificate;
  std::optional<RemoteStateView> remote;
  std::vector<HostRowView> hosts;
  std::optional<ResultView> last_result;
  std::optional<std::string> next_check_at;
  std::optional<std::string> apply_not_before;
  std::int64_t quota_required = 0;
  std::int64_t quota_recent = 0;
};

struct AdminHttpsParts {
  std::shared_ptr<const dynvale_account::DynvaleLink> link;
  std::shared_ptr<AdminHttpsState> serving;
  // Whether the admin listener is bound for external access now.
  std::function<bool()> external_access = [] { return false; };
  // The client port's view of the installed certificates; may be null.
  std::shared_ptr<HttpsCertificateStore> client_store;
  // Records one "system.admin_certificate" operation event; whether it was recorded. Empty: no
  // operation events are recorded.
  std::function<bool(const operation_log::AdminCertificate&)> record_event;
  std::ostream* diagnostics = &std::cerr;
};

class AdminHttps {
 public:
  explicit AdminHttps(AdminHttpsParts parts);
  AdminHttps(const AdminHttps&) = delete;
  AdminHttps& operator=(const AdminHttps&) = delete;

  // Lifecycle.
  [[nodiscard]] std::expected<void, AdminHttpsError> pass_manual_check_gate(std::int64_t now);
  // The gate, then a run (check or apply).
  [[nodiscard]] std::expected<AdminHttpsResult, AdminHttpsError> manual_run(std::int64_t now, bool apply);
  [[nodiscard]] std::expected<AdminHttpsStatus, AdminHttpsError> set_enabled(bool enabled, std::int64_t now);
  // Nothing when no run was due; else the run's overall result.
  [[nodiscard]] std::expected<std::optional<AdminHttpsResult>, AdminHttpsError> tick(std::int64_t now);
  void restore(std::int64_t now);
  void install(const Stored& stored, std::int64_t now);
  [[nodiscard]] std::expected<AdminHttpsStatus, AdminHttpsError> status(std::int64_t now);

  // Runs.
  [[nodiscard]] std::expected<AdminHttpsResult, AdminHttpsError> run_check(std::int64_t now, bool apply);
  void record_remote_state(std::string_view host, RemoteStatus status, std::optional<std::string> error,
                           std::int64_t now);
  [[nodiscard]] std::expected<void, AdminHttpsError> record_run_results(const std::vector<RunItem>& items,
                                                                        AdminHttpsResult overall, std::int64_t now,
                                                                        bool operation_log);

  [[nodiscard]] std::expected<Stored, AdminHttpsError> load() const;
  // Wakes the periodic check task.
  rt::Notify& wake() { return wake_; }
  const dynvale_account::DynvaleLink& link() const { return *parts_.link; }
  // One diagnostic line, flushed.
  void write_line(std::string_view text) const { line(text); }
  // Whether the admin listener is bound for external access; set once the listener's access
  // state exists (until then: not external).
  void set_external_access(std::function<bool()> external_access);
  const std::shared_ptr<AdminHttpsState>& serving() const { return parts_.serving; }
  // The host names of the installed entries, in order.
  std::vector<std::string> served_host_names() const;

 private:
  using Credentials = dynvale_account::AccountCredentials;
  // Under the operation lock: load, change, store.
  std::expected<void, AdminHttpsError> change_document(const std::function<void(Stored&)>& change);
  std::expected<std::optional<LinkedHosts>, AdminHttpsError> load_linked_hosts() const;
  std::vector<RunItem> apply_for_certificates(const LinkedHosts& linked, const Credentials& credentials,
                                              std::int64_t now);
  std::vector<RunItem> check_certificates(const LinkedHosts& linked, const Credentials& credentials, std::int64_t now);
  AdminHttpsResult evaluate_listed_host(const std::string& host, const HostListEntry& listed, const Stored& stored,
                                        const Credentials& credentials, std::int64_t now);
  AdminHttpsResult fetch_host_certificate(const std::string& host, const Credentials& credentials, std::int64_t now);
  void line(std::string_view text) const;

  bool external_access() const;

  AdminHttpsParts parts_;
  mutable std::mutex external_mutex_;
  rt::Notify wake_;
  std::mutex gate_mutex_;
  std::optional<std::int64_t> last_manual_run_;
  std::mutex operation_mutex_;
  std::mutex run_mutex_;
  mutable std::shared_mutex served_mutex_;
  std::vector<std::string> served_host_names_;
};

}  // namespace korvane::admin_https
