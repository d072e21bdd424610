#include "links/sessions/initial_sync/initial_sync_run.hpp"

#include <algorithm>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "links/sessions/initial_sync/initial_sync_budget.hpp"
#include "links/sessions/initial_sync/initial_sync_frames.hpp"
#include "links/sessions/initial_sync/initial_sync_lines.hpp"
#include "links/sessions/initial_sync/initial_sync_selection.hpp"
#include "links/sessions/sync_output/link_sync_output.hpp"
#include "links/sessions/sync_output/registered_account_sync.hpp"

namespace korvane::server_link {
namespace {

namespace transport = server_link_transport;
using transport::LinkDialect;


bool has_balance_tail(LinkDialect dialect) { return (static_cast<std::uint8_t>(dialect) & 1) != 0; }
bool takes_block_rules(LinkDialect dialect) {
  return dialect == LinkDialect::SlavaNap24 || dialect == LinkDialect::Korvane;
}
// Bans go to every peer: an accepting server keeps the bans of the server that dialled it, and
// a dialling one keeps its own. Block rules go only to a peer that dialled this server, and only
// to the network build 19 dialects.
bool sends_bans(const InitialSyncRunInputs& in) { return in.options.sync_bans; }
bool sends_blocks(const InitialSyncRunInputs& in) {
  return in.accepted && in.options.sync_blocks && takes_block_rules(in.dialect);
}

struct Prepared {
  std::vector<ServerAnnouncement> servers;
  std::vector<const SyncRemoteUser*> forwarded;
  ForwardedChannelIndex channel_index;
  std::optional<RegisteredAccountSync> registered;
  SyncFramePlan plan;
};

class InitialSyncRun {
 public:
  InitialSyncRun(InitialSyncRunInputs& in, InitialSyncContent& content, Prepared& prepared, LinkSyncOutput& output)
      : in_(in),
        content_(content),
        prepared_(prepared),
        output_(output),
        shape_{.own_link_id = in.own_link_id,
               .max_payload = in.max_payload_length,
               .big_endian = in.big_endian,
               .dialect = in.dialect},
        accounts_by_id_(index_accounts_by_id(content.accounts)),
        accounts_by_name_(has_balance_tail(in.dialect) ? index_accounts_by_folded_name(content.accounts)
                                                       : FoldedAccountIndex{}),
        rows_{.accounts = &accounts_by_id_,
              .credential_key = content.credential_key.get(),
              .point_balances = &content.point_balances,
              .addresses = &content.addresses},
        announce_registered_users_(prepared.plan.announce_registered_users) {}

  // Every co_await result is named before it is tested: g++ 12 was seen to resume a finished
  // frame when a co_await sits inside a condition.
  rt::Awaitable<bool> send_all() {
    bool ok = co_await send_servers();
    if (!ok) co_return false;
    auto own = server_alias_frame(content_.own_name, content_.own_alias, content_.own_alias_flag, shape_);
    ok = co_await send(own);
    if (!ok) co_return false;
    if (sends_bans(in_)) {
      ok = co_await send_bans();
      if (!ok) co_return false;
    }
    if (sends_blocks(in_)) {
      ok = co_await send_blocks();
      if (!ok) co_return false;
    }
    ok = co_await send_registered_block();
    if (!ok) co_return false;
    ok = co_await send_local_users();
    if (!ok) co_return false;
    ok = co_await send_forwarded_users();
    if (!ok) co_return false;
    ok = co_await send_channels();
    if (!ok) co_return false;
    auto statistics = statistics_frame(content_.statistics, shape_);
    ok = co_await send(statistics);
    if (!ok) co_return false;
    ok = co_await send_linked_server_statistics();
    if (!ok) co_return false;
    ok = co_await flush_link_sync_batch(output_);
    co_return ok;
  }

 private:
  rt::Awaitable<bool> send(const std::optional<protocol::Bytes>& frame) {
    if (!frame) co_return false;
    const bool sent = co_await queue_link_sync_frame(output_, frame->view());
    co_return sent;
  }
  rt::Awaitable<bool> send_secret(const protocol::SecretBytes& frame) {
    const bool sent = co_await queue_link_sync_frame(output_, frame.expose().view());
    co_return sent;
  }

  rt::Awaitable<bool> send_servers() {
    for (const auto& announcement : prepared_.servers) {
      auto pair = server_pair_frames(announcement, shape_);
      if (!pair) co_return false;
      const bool announced = co_await queue_link_sync_frame(output_, pair->first.view());
      if (!announced) co_return false;
      const bool aliased = co_await queue_link_sync_frame(output_, pair->second.view());
      if (!aliased) co_return false;
    }
    co_return true;
  }

  rt::Awaitable<bool> send_bans() {
    auto opener = sync_list_start_frame(kLinkBanListType, shape_);
    bool ok = co_await send(opener);
    if (!ok) co_return false;
    for (const auto& ban : content_.bans) {
      if (in_.dialect != LinkDialect::Korvane && ban.ip_address && has_valid_ban_address(*ban.ip_address)) continue;
      auto row = ban_row_frame(ban, shape_);
      ok = co_await send(row);
      if (!ok) co_return false;
    }
    co_return true;
  }

  rt::Awaitable<bool> send_blocks() {
    auto opener = sync_list_start_frame(kLinkBlockListType, shape_);
    bool ok = co_await send(opener);
    if (!ok) co_return false;
    for (const auto& rule : content_.filename_blocks) {
      auto frame = block_rule_frame(rule, shape_);
      ok = co_await send(frame);
      if (!ok) co_return false;
    }
    co_return true;
  }

  rt::Awaitable<bool> send_registered_block() {
    if (!prepared_.plan.keep_registered_block || !prepared_.registered) co_return true;
    const RegisteredAccountSync& block = *prepared_.registered;
    const std::uint64_t used = output_.running_total();
    if (block.running_total > in_.options.byte_limit || used > in_.options.byte_limit - block.running_total) {
      in_.log(kRegisteredPreflightLine);
      prepared_.registered.reset();
      announce_registered_users_ = false;
      co_return true;
    }
    bool ok = co_await send_secret(block.list_frame);
    if (!ok) co_return false;
    for (const auto& frame : block.account_frames) {
      ok = co_await send_secret(frame);
      if (!ok) co_return false;
    }
    co_return true;
  }

  rt::Awaitable<bool> send_local_users() {
    for (const auto& user : content_.local_users) {
      if (user.registered && !announce_registered_users_) continue;
      auto row = local_user_row(user, rows_, shape_);
      if (!row) {
        if (row.error() == UserRowError::Unsynchronizable) in_.log(kOnlineAccountUnsynchronizableLine);
        co_return false;
      }
      const bool ok = co_await send_secret(*row);
      if (!ok) co_return false;
    }
    co_return true;
  }

  rt::Awaitable<bool> send_forwarded_users() {
    for (const SyncRemoteUser* user : prepared_.forwarded) {
      const auto row = remote_user_row(*user, forwarded_user_balance(*user, accounts_by_name_, rows_), shape_);
      if (!row) co_return false;
      const bool ok = co_await send_secret(*row);
      if (!ok) co_return false;
    }
    co_return true;
  }

  // After the statistics that close the state, so that the peer has taken the servers behind
  // this one: what each of those last reported, in its name. Otherwise the peer would count
  // them only at their next report, up to a minute later, and its users would be told a network
  // without them. A Korvane peer only; a server unknown to the peer is not named.
  rt::Awaitable<bool> send_linked_server_statistics() {
    if (in_.dialect != LinkDialect::Korvane) co_return true;
    for (const auto& statistics : content_.server_statistics) {
      const bool announced = std::ranges::any_of(
          prepared_.servers, [&](const ServerAnnouncement& server) { return server.link_id == statistics.server_id; });
      if (!announced) continue;
      auto frame = linked_server_statistics_frame(statistics, shape_);
      const bool ok = co_await send(frame);
      if (!ok) co_return false;
    }
    co_return true;
  }

  rt::Awaitable<bool> send_channels() {
    for (const auto& channel : content_.channels) {
      auto definition = channel_definition_frame(channel, in_.accepted, shape_);
      bool ok = co_await send(definition);
      if (!ok) co_return false;
      const std::vector<SyncMemberEntry> members = build_channel_member_list(channel, prepared_.channel_index);
      for (const auto& member : members) {
        auto frames = channel_member_frames(channel.name, member, shape_);
        if (!frames) co_return false;
        for (const auto& frame : *frames) {
          ok = co_await queue_link_sync_frame(output_, frame.view());
          if (!ok) co_return false;
        }
      }
    }
    co_return true;
  }

 private:
  InitialSyncRunInputs& in_;
  InitialSyncContent& content_;
  Prepared& prepared_;
  LinkSyncOutput& output_;
  SyncFrameShape shape_;
  AccountsById accounts_by_id_;
  FoldedAccountIndex accounts_by_name_;
  LocalRowContext rows_;
  bool announce_registered_users_;
};

std::uint64_t count_unregistered(std::span<const SyncLocalUser> users) {
  std::uint64_t count = 0;
  for (const auto& user : users) count += user.registered ? 0 : 1;
  return count;
}

}  // namespace

rt::Awaitable<bool> send_initial_sync_content(InitialSyncRunInputs in, InitialSyncContent content) {
  merge_supplementary_users(content, in.peer_runs_korvane_server);
  if (in.shutdown.borrow()) {
    in.log(kInitialSyncUnavailableLogLine);
    co_return false;
  }
  const std::int32_t own_link_id = in.own_link_id;
  Prepared prepared;
  // Registered accounts go both ways, as bans do: the accepting side keeps what it is sent.
  const bool registered_sync = in.options.sync_registered;
  if (registered_sync) {
    const RegisteredAccountSyncInputs block{.accounts = content.accounts,
                                            .application_key = content.credential_key.get(),
                                            .dialect = in.dialect,
                                            .balances = &content.point_balances,
                                            .own_link_id = own_link_id,
                                            .max_payload = in.max_payload_length,
                                            .byte_budget = in.options.byte_limit,
                                            .big_endian = in.big_endian};
    prepared.registered = build_registered_account_sync(block);
    if (!prepared.registered) in.log(kRegisteredPreflightLine);
  }
  {
    auto directory = co_await in.directory.lock();
    prepared.servers = collect_link_server_records(*directory, in.peer_link_name, in.generation);
  }
  std::set<std::int32_t> announced;
  for (const auto& server : prepared.servers) announced.insert(server.link_id);
  prepared.forwarded = select_forwarded_remote_users(content.remote_users, in.generation, announced);
  auto index = index_forwarded_channels(prepared.forwarded);
  if (!index) co_return false;
  prepared.channel_index = std::move(*index);
  const auto channel_frames = count_channel_sync_frames(content.channels, prepared.channel_index);
  if (!channel_frames) {
    in.log(kInitialSyncFrameOverflowLine);
    co_return false;
  }

  SyncFrameCounts counts{.servers = prepared.servers.size(),
                         .channel_frames = *channel_frames,
                         .bans = content.bans.size(),
                         .block_rules = content.filename_blocks.size(),
                         .send_bans = sends_bans(in),
                         .send_blocks = sends_blocks(in),
                         .registered_sync = registered_sync,
                         .local_users = content.local_users.size(),
                         .local_unregistered_users = count_unregistered(content.local_users),
                         .forwarded_users = prepared.forwarded.size()};
  if (prepared.registered) counts.registered_rows = prepared.registered->account_frames.size();
  auto plan = plan_sync_frames(counts, in.options.frame_limit);
  if (!plan) {
    in.log(plan.error() == SyncFrameBudgetError::Overflow ? kInitialSyncFrameOverflowLine : kInitialSyncFrameLimitLine);
    co_return false;
  }
  if (plan->registered_block_dropped) {
    in.log(kRegisteredPreflightLine);
    prepared.registered.reset();
  }
  prepared.plan = *plan;

  LinkSyncOutput output(LinkSyncOutputParts{.stream = in.writer,
                                            .deadline = in.deadline,
                                            .byte_budget = in.options.byte_limit,
                                            .max_payload = in.max_payload_length,
                                            .compress = in.compress,
                                            .stop = in.shutdown,
                                            .sent_bytes = in.sent_bytes});
  InitialSyncRun run(in, content, prepared, output);
  const bool sent = co_await run.send_all();
  co_return sent;
}

}  // namespace korvane::server_link
