#include "links/propagation/state_pushers.hpp"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "links/propagation/user_publication.hpp"
#include "links/propagation/user_state_frames.hpp"
#include "links/runtime/pushed_state_broadcast.hpp"
#include "links/sync/link_sync_rows.hpp"
#include "links/transport/change_order.hpp"
#include "links/transport/link_ban_account_messages.hpp"
#include "links/transport/link_user_records.hpp"
#include "rt/runtime/blocking.hpp"

namespace korvane::server_link {
namespace {

namespace transport = server_link_transport;
using transport::LinkDialect;

constexpr std::string_view kRegisteredSyncLine = "KORVANE_SERVER_LINK_REGISTERED_SYNC_DEGRADED error_id=";

void write(const transport::LinkLogSink& log, std::string_view prefix, std::string_view id) {
  log(std::string(prefix) + std::string(id) + "\n");
}

constexpr std::uint8_t bit_of(LinkDialect dialect) { return static_cast<std::uint8_t>(1u << static_cast<unsigned>(dialect)); }
constexpr std::uint8_t kKorvaneLinks = bit_of(LinkDialect::Korvane);
constexpr std::uint8_t kPointLinks = bit_of(LinkDialect::Korvane) | bit_of(LinkDialect::FaceNap);

// Whether some session of a dialect in the mask could be sent a frame.
rt::Awaitable<bool> any_link_of(LinkRuntime& runtime, std::uint8_t dialects) {
  auto state = co_await runtime.link_state().lock();
  for (const auto& [name, session] : state->sessions) {
    if (session.outbound && session.dialect < 8 && (dialects & (1u << session.dialect)) != 0) co_return true;
  }
  co_return false;
}

// A blocking read of the link sync source; none when there is no source or the job failed.
template <class Read>
rt::Awaitable<std::optional<std::invoke_result_t<Read&, LinkSyncSource&>>> read_source(LinkRuntime& runtime, Read read) {
  using Result = std::invoke_result_t<Read&, LinkSyncSource&>;
  std::shared_ptr<LinkSyncSource> source = runtime.sync_source();
  if (!source) co_return std::nullopt;
  auto job = [source, read = std::move(read)]() mutable { return read(*source); };
  std::optional<Result> result;
  try {
    result.emplace(co_await rt::run_blocking(std::move(job)));
  } catch (const std::exception&) {
    result.reset();
  }
  co_return result;
}

// One consent change: true when it was published or there was nothing to publish.
rt::Awaitable<bool> push_consent(LinkRuntime& runtime, const LinkPush& change, const transport::LinkLogSink& log) {
  auto serialized = co_await runtime.user_sync_lock().lock();
  const bool wanted = co_await any_link_of(runtime, kKorvaneLinks);
  if (!wanted) co_return true;
  auto read = co_await read_online_user_record(runtime, change.name, log);
  if (read.outcome == OnlineUserRead::NotOnline) co_return true;
  if (read.outcome != OnlineUserRead::Found) co_return false;
  const std::int32_t origin = runtime.own_link_id();
  auto frame = encode_online_user_frame(*read.record, origin, LinkDialect::Korvane);
  if (!frame) {
    write(log, kUserSyncLine, "consent-encode");
    co_return false;
  }
  auto state = co_await runtime.link_state().lock();
  co_return broadcast_to_korvane_links(*state, origin, std::move(*frame)) == kLinkBroadcastQueued;
}

// The points update of a user that a link knows, with the balance this server holds for it.
rt::Awaitable<bool> push_remote_points(LinkRuntime& runtime, const LinkPush& change,
                                       remote_user_directory::RemoteUserDirectory* directory,
                                       const transport::LinkLogSink& log) {
  if (!runtime.identity() || directory == nullptr) co_return true;
  auto found = directory->find_remote_user(change.name);
  if (!found) {
    write(log, kUserSyncLine, "remote-points-lookup");
    co_return false;
  }
  if (!*found) co_return true;
  const remote_user_directory::RemoteUser user = std::move(**found);
  std::string presented = user.credential ? *user.credential : std::string();
  auto read_balance = [name = change.name, presented = std::move(presented)](LinkSyncSource& source) {
    return source.read_registered_balance(name, presented);
  };
  auto balance = co_await read_source(runtime, std::move(read_balance));
  if (!balance) {
    write(log, kUserSyncLine, "remote-points-task");
    co_return false;
  }
  if (!*balance) {
    write(log, kUserSyncLine, balance->error());
    co_return false;
  }
  if (!**balance) co_return true;
  const std::int64_t points = (**balance)->balance;
  transport::LinkUserFields fields;
  fields.name = user.nickname;
  fields.level = static_cast<std::int64_t>(user.level);
  fields.value6 = static_cast<std::uint64_t>(user.update_values[0]);
  fields.value7 = static_cast<std::uint64_t>(user.update_values[1]);
  fields.value8 = static_cast<std::uint64_t>(user.update_values[2]);
  fields.value9 = static_cast<std::uint64_t>(user.update_values[3]);
  fields.value10 = user.update_values[4];
  fields.value11 = user.update_values[5];
  fields.value12 = user.speed;
  fields.value13 = static_cast<std::uint64_t>(user.update_values[6]);
  auto facenap = transport::encode_points_update(fields, points, LinkDialect::FaceNap);
  auto korvane = transport::encode_points_update(fields, points, LinkDialect::Korvane);
  if (!facenap || !korvane) {
    write(log, kUserSyncLine, "remote-points-encode");
    co_return false;
  }
  auto shown = directory->set_remote_user_point_balance(user.nickname, user.link, user.server_id, points);
  if (!shown) write(log, kUserSyncLine, "remote-points-display");
  const std::int32_t origin = runtime.own_link_id();
  auto state = co_await runtime.link_state().lock();
  co_return broadcast_points_variants(*state, origin, PointsVariants{std::move(*korvane), std::move(*facenap)}) ==
            kLinkBroadcastQueued;
}

rt::Awaitable<bool> push_points(LinkRuntime& runtime, const LinkPush& change,
                                remote_user_directory::RemoteUserDirectory* directory,
                                const transport::LinkLogSink& log) {
  auto serialized = co_await runtime.user_sync_lock().lock();
  const bool wanted = co_await any_link_of(runtime, kPointLinks);
  if (!wanted) co_return true;
  auto read = co_await read_online_user_record(runtime, change.name, log);
  if (read.outcome == OnlineUserRead::NotOnline) co_return co_await push_remote_points(runtime, change, directory, log);
  if (read.outcome != OnlineUserRead::Found) co_return false;
  const std::int32_t origin = runtime.own_link_id();
  auto facenap = encode_online_user_frame(*read.record, origin, LinkDialect::FaceNap);
  auto korvane = encode_online_user_frame(*read.record, origin, LinkDialect::Korvane);
  if (!facenap || !korvane) {
    write(log, kUserSyncLine, "points-encode");
    co_return false;
  }
  auto state = co_await runtime.link_state().lock();
  co_return broadcast_points_variants(*state, origin, PointsVariants{std::move(*korvane), std::move(*facenap)}) ==
            kLinkBroadcastQueued;
}

// The account as the account update carries it.

rt::Awaitable<bool> push_registered_account(LinkRuntime& runtime, const LinkPush& change,
                                            const transport::LinkLogSink& log) {
  if (!runtime.identity()) co_return true;
  std::shared_ptr<LinkSyncHook> hook = runtime.sync_hook();
  if (!hook) co_return true;
  auto read_limits = [&hook] { return hook->link_sync_limits(); };
  const LinkSyncLimits limits = co_await rt::run_in_place(std::move(read_limits));
  if (limits.registered_sync != 1) co_return true;
  const bool wanted = co_await any_link_of(runtime, kKorvaneLinks);
  if (!wanted) co_return true;
  auto read_notice = [name = change.name](LinkSyncSource& source) { return source.read_registered_notice(name); };
  auto notice = co_await read_source(runtime, std::move(read_notice));
  if (!notice) {
    write(log, kRegisteredSyncLine, "registered-read-task");
    co_return false;
  }
  if (!*notice) {
    write(log, kRegisteredSyncLine, notice->error());
    co_return false;
  }
  if (!**notice) co_return true;
  const bool password = change.kind == LinkPush::Kind::PasswordNotice;
  const std::optional<std::string> email = password ? (**notice)->recovery_address : std::nullopt;
  const transport::LinkAccountRecord record = wire_account_of(***notice);
  auto frame = transport::encode_account_update_ext1(
      record, password ? transport::AccountNoticeKind::Password : transport::AccountNoticeKind::Other, email);
  if (!frame) {
    write(log, kRegisteredSyncLine, "registered-encode");
    co_return false;
  }
  // The password's order goes to the peers that read it; the others are sent the update without.
  std::optional<protocol::WireMessage> ordered;
  if (change.password_order) ordered = transport::with_account_change_order(*frame, *change.password_order);
  const std::int32_t origin = runtime.own_link_id();
  auto state = co_await runtime.link_state().lock();
  if (ordered) co_return broadcast_to_korvane_links_ordered(*state, origin, *frame, *ordered) == kLinkBroadcastQueued;
  co_return broadcast_to_korvane_links(*state, origin, std::move(*frame)) == kLinkBroadcastQueued;
}

}  // namespace

rt::Awaitable<void> run_consent_pusher(LinkPushReceiver changes, std::weak_ptr<LinkRuntime> runtime,
                                       transport::LinkLogSink log) {
  while (auto change = co_await changes.recv()) {
    auto held = runtime.lock();
    if (!held) co_return;
    const bool pushed = co_await push_consent(*held, **change, log);
    if (!pushed) log("KORVANE_SERVER_LINK_CONSENT_DEGRADED\n");
  }
}

rt::Awaitable<void> run_points_pusher(LinkPushReceiver changes, std::weak_ptr<LinkRuntime> runtime,
                                      std::shared_ptr<remote_user_directory::RemoteUserDirectory> directory,
                                      transport::LinkLogSink log) {
  while (auto change = co_await changes.recv()) {
    auto held = runtime.lock();
    if (!held) co_return;
    const bool pushed = co_await push_points(*held, **change, directory.get(), log);
    if (!pushed) log("KORVANE_SERVER_LINK_POINTS_DEGRADED\n");
  }
}

rt::Awaitable<void> run_share_count_pusher(LinkPushReceiver changes, std::weak_ptr<LinkRuntime> runtime,
                                           transport::LinkLogSink log) {
  while (auto change = co_await changes.recv()) {
    // A user sharing a directory changes its count once a batch: the names already waiting are
    // taken too and each is published once, since its record is read afresh anyway.
    std::vector<std::string> names{(*change)->name};
    while (auto more = changes.try_recv()) {
      if (std::ranges::find(names, (*more)->name) == names.end()) names.push_back((*more)->name);
    }
    auto held = runtime.lock();
    if (!held) co_return;
    for (auto& name : names) {
      const bool pushed = co_await republish_online_user(*held, std::move(name), log);
      if (!pushed) log("KORVANE_SERVER_LINK_SHARE_COUNT_DEGRADED\n");
    }
  }
}

rt::Awaitable<void> run_registered_account_pusher(LinkPushReceiver changes, std::weak_ptr<LinkRuntime> runtime,
                                                  transport::LinkLogSink log) {
  while (auto change = co_await changes.recv()) {
    auto held = runtime.lock();
    if (!held) co_return;
    const bool pushed = co_await push_registered_account(*held, **change, log);
    if (!pushed) log("KORVANE_SERVER_LINK_REGISTERED_SYNC_DEGRADED\n");
  }
}

}  // namespace korvane::server_link
