#include "shares/runtime/share_session.hpp"

#include <iostream>
#include <utility>

#include "rt/tasks/task.hpp"

namespace korvane::shares {

namespace {

// Reports the outcome of a cleanup nobody else waits for.
rt::Awaitable<void> watch_share_session_cleanup(ShareReplyReceiver reply) {
  auto done = co_await await_share_writer_reply(std::move(reply));
  if (!done) std::cerr << "KORVANE_SHARE_SESSION_CLEANUP_FAILED error_id=" << share_error_id(done.error()) << '\n';
}

}  // namespace

ShareSession::ShareSession(rt::IoContextRef where, std::shared_ptr<const ShareWriterHandle> writer,
                           std::string owner_key, SessionHandle session, ShareSpoolSettings spool_settings)
    : where_(where),
      writer_(std::move(writer)),
      owner_key_(std::move(owner_key)),
      session_(session),
      spool_settings_(spool_settings) {}

ShareSession::~ShareSession() {
  if (registered_) abandon_share_session(*this);
}

bool ShareSession::withdraw() {
  (void)unregister_share_session(*writer_->table, session_);
  registered_ = false;
  // Read after leaving the table: a spool made later has every submit refused as stale.
  auto made = spool();
  if (made) made->discard();
  return made != nullptr;
}

std::shared_ptr<ShareSpool> ShareSession::spool() const {
  std::lock_guard lock(spool_mutex_);
  return spool_;
}

std::shared_ptr<ShareSpool> ShareSession::spool_for_work() const {
  std::shared_ptr<ShareSpool> made;
  {
    std::lock_guard lock(spool_mutex_);
    if (spool_) return spool_;
    spool_ = std::make_shared<ShareSpool>(where_, *writer_, owner_key_, session_, spool_settings_);
    if (spool_holds_ > 0) spool_->close_gate();
    made = spool_;
  }
  // The table's lock is never taken under another lock of the share runtime.
  attach_share_session_spool(*writer_->table, session_, made);
  return made;
}

void ShareSession::hold_spool() const {
  std::lock_guard lock(spool_mutex_);
  ++spool_holds_;
  if (spool_) spool_->close_gate();
}

void ShareSession::release_spool_hold() const {
  std::shared_ptr<ShareSpool> made;
  {
    std::lock_guard lock(spool_mutex_);
    --spool_holds_;
    made = spool_;
  }
  // Opening the gate may start a flush, whose task may run at once on this thread.
  if (!made) return;
  made->open_gate();
  made->flush_now();
}

ShareSpoolHold::ShareSpoolHold(std::shared_ptr<const ShareSession> session) : session_(std::move(session)) {
  if (session_) session_->hold_spool();
}

ShareSpoolHold::~ShareSpoolHold() {
  if (session_) session_->release_spool_hold();
}

std::expected<std::shared_ptr<ShareSession>, ShareError> open_share_session(rt::IoContextRef where,
                                                                           const ShareWriterHandle& writer,
                                                                           std::string owner_key,
                                                                           const SessionHandle& session,
                                                                           const ShareSessionOptions& options) {
  return open_share_session(where, std::make_shared<const ShareWriterHandle>(writer), std::move(owner_key), session,
                            options);
}

std::expected<std::shared_ptr<ShareSession>, ShareError> open_share_session(
    rt::IoContextRef where, std::shared_ptr<const ShareWriterHandle> writer, std::string owner_key,
    const SessionHandle& session, const ShareSessionOptions& options) {
  if (auto available = check_share_writer_available(*writer); !available) return std::unexpected(available.error());
  if (auto registered = register_share_session(*writer->table, session); !registered) {
    return std::unexpected(registered.error());
  }
  return std::make_shared<ShareSession>(
      where, std::move(writer), std::move(owner_key), session,
      ShareSpoolSettings{.delay = options.spool_delay, .chunk_size = options.chunk_size});
}

std::expected<bool, ShareError> end_share_session(ShareSession& session) {
  if (!session.registered_) return false;
  // Without a spool the session never handed the writer a row: it has nothing to remove.
  if (!session.withdraw()) return false;
  if (session.writer_->is_closing()) return false;
  auto reply = submit_end_session(*session.writer_, session.owner_key_, session.session_);
  if (!reply) return std::unexpected(reply.error());
  (void)rt::spawn(session.where_, watch_share_session_cleanup(std::move(*reply)));
  return true;
}

void abandon_share_session(ShareSession& session) {
  if (!session.registered_) return;
  if (!session.withdraw()) return;
  if (session.writer_->is_closing()) return;
  auto reply = submit_end_session(*session.writer_, session.owner_key_, session.session_);
  if (!reply) std::cerr << "KORVANE_SHARE_ABANDONED_CLEANUP_FAILED error_id=" << share_error_id(reply.error()) << '\n';
}

std::optional<ShareStorageFailure> share_writer_health(const ShareSession& session) {
  return session.writer().health->state();
}

std::uint64_t submitted_share_target(ShareSession& session) {
  auto spool = session.spool();
  return spool ? spool->submitted_target() : 0;
}

rt::Awaitable<std::expected<void, std::string>> wait_share_applied(std::shared_ptr<ShareSession> session,
                                                                   std::uint64_t target) {
  auto spool = session->spool();
  if (!spool) co_return std::expected<void, std::string>{};
  co_return co_await spool->wait_for_generation(target);
}

rt::Awaitable<std::expected<void, std::string>> settle_share_session(std::shared_ptr<ShareSession> session) {
  auto spool = session->spool();
  if (!spool) co_return std::expected<void, std::string>{};
  co_return co_await spool->settle();
}

rt::Awaitable<std::expected<ShareSessionTotals, ShareError>> read_share_totals(std::shared_ptr<ShareSession> session) {
  co_return co_await request_share_totals(session->writer(), session->session());
}

SpoolToken take_share_token(const ShareSession& session, bool counted) {
  return SpoolToken(session.spool_for_work(), counted);
}

rt::Awaitable<void> wait_share_commands_idle(std::shared_ptr<ShareSession> session) {
  auto spool = session->spool();
  if (spool) co_await spool->flush_and_wait_idle();
}

rt::Awaitable<void> wait_share_spool_room(std::shared_ptr<ShareSession> session) {
  auto spool = session->spool();
  if (spool) co_await spool->wait_for_room();
}

std::expected<void, ShareError> spool_share_command(ShareSession& session, ShareMutation mutation,
                                                    std::optional<SpoolToken> token) {
  return session.spool_for_work()->spool(std::move(mutation), std::move(token));
}

ShareSpoolHold hold_share_spool(const ShareSession& session) { return ShareSpoolHold(session.weak_from_this().lock()); }

rt::Awaitable<std::expected<std::vector<share_writer::RootStatus>, ShareError>> attach_share_roots(
    std::shared_ptr<ShareSession> session, std::vector<share_writer::RootEntry> entries) {
  auto reply = co_await request_share_root(session->writer(), session->session(),
                                           share_writer::AttachRoots{.entries = std::move(entries)});
  if (!reply) co_return std::unexpected(reply.error());
  auto* statuses = std::get_if<std::vector<share_writer::RootStatus>>(&*reply);
  if (statuses == nullptr) {
    co_return std::unexpected(ShareError::storage("root-answer-missing", ShareStorageFailure::Transaction));
  }
  co_return std::move(*statuses);
}

rt::Awaitable<std::expected<std::optional<share_writer::RootPicked>, ShareError>> pick_proof_target(
    std::shared_ptr<ShareSession> session, std::uint64_t seed) {
  auto reply =
      co_await request_share_root(session->writer(), session->session(), share_writer::PickRoot{.random = seed});
  if (!reply) co_return std::unexpected(reply.error());
  if (auto* picked = std::get_if<share_writer::RootPicked>(&*reply)) {
    co_return std::optional<share_writer::RootPicked>(*picked);
  }
  if (std::holds_alternative<share_writer::RootNone>(*reply)) co_return std::optional<share_writer::RootPicked>();
  co_return std::unexpected(ShareError::storage("root-answer-missing", ShareStorageFailure::Transaction));
}

rt::Awaitable<std::expected<bool, ShareError>> remove_by_root(std::shared_ptr<ShareSession> session,
                                                              share_writer::ContentRoot root) {
  auto reply =
      co_await request_share_root(session->writer(), session->session(), share_writer::RemoveRoot{.root = root});
  if (!reply) co_return std::unexpected(reply.error());
  if (auto* removed = std::get_if<share_writer::RootsRemoved>(&*reply)) co_return removed->count > 0;
  co_return std::unexpected(ShareError::storage("root-answer-missing", ShareStorageFailure::Transaction));
}

}  // namespace korvane::shares
