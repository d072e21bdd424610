#include "state/channels/list/channel_list_reply.hpp"

#include <algorithm>
#include <cstdint>

#include "messages/channels/channel_list.hpp"
#include "rt/runtime/blocking.hpp"
#include "state/channels/membership/command_queries.hpp"
#include "state/channels/membership/member_levels.hpp"
#include "wire_text.hpp"

namespace korvane::channel_list {

std::expected<std::vector<ChannelSummaryLine>, channel::ChannelStoreError> list_channel_summaries(
    const ChannelListService& service, std::uint64_t level) {
  if (auto synced = resync_registry_from_store(service); !synced) return std::unexpected(std::move(synced.error()));
  auto rows = channel_membership::snapshot_channel_list_entries(service.registry);
  if (!rows) return std::unexpected(channel::ChannelStoreError(channel::ChannelStoreErrorKind::InvalidStoredChannel));
  std::vector<ChannelSummaryLine> out;
  for (auto& row : *rows) {
    if (row.min_level > level || (row.is_private && level < channel_membership::kModeratorLevel)) continue;
    out.push_back(ChannelSummaryLine{std::move(row.name), row.member_total});
  }
  return out;
}

std::expected<std::vector<FullChannelListRecord>, channel_membership::ChannelMembershipError>
snapshot_full_channel_list(const channel_membership::ChannelRegistry& registry) {
  auto rows = channel_membership::snapshot_channel_list_entries(registry);
  if (!rows) return std::unexpected(rows.error());
  std::vector<FullChannelListRecord> out;
  out.reserve(rows->size());
  for (auto& row : *rows) {
    const auto level = static_cast<std::uint8_t>(std::min<std::uint64_t>(row.min_level, UINT8_MAX));
    out.push_back(FullChannelListRecord{std::move(row.name), std::move(row.topic), row.member_total,
                                        static_cast<std::uint8_t>(row.registered ? 1 : 0), level, row.member_limit});
  }
  return out;
}

std::expected<std::vector<protocol::Bytes>, channel_membership::ChannelMembershipError> render_full_channel_list(
    const channel_membership::ChannelRegistry& registry, bool utf8, std::size_t max_payload) {
  using channel_membership::ChannelMembershipError;
  auto records = snapshot_full_channel_list(registry);
  if (!records) return std::unexpected(records.error());
  std::vector<protocol::Bytes> frames;
  frames.reserve(records->size() + 1);
  for (const auto& record : *records) {
    const auto name = protocol::encode_client_text_owned(record.name, utf8);
    const auto topic = protocol::encode_client_text_owned(record.topic, utf8);
    if (!name || !topic) return std::unexpected(ChannelMembershipError::Encoding);
    auto frame = protocol::encode_all_channels_list_entry(
        protocol::AllChannelsEntry{*name, record.member_total, record.registered, record.level, record.member_limit,
                                   *topic},
        max_payload);
    if (!frame) return std::unexpected(ChannelMembershipError::Encoding);
    frames.push_back(std::move(*frame));
  }
  auto end = protocol::encode_all_channels_list_end(max_payload);
  if (!end) return std::unexpected(ChannelMembershipError::Encoding);
  frames.push_back(std::move(*end));
  return frames;
}

std::vector<protocol::Bytes> channel_summary_notices(const std::vector<ChannelSummaryLine>& summaries,
                                                     const protocol::NoticeRecipient& recipient,
                                                     const std::optional<protocol::NoticeTarget>& target,
                                                     bool hides_error) {
  std::vector<protocol::Bytes> out;
  if (!target && hides_error) return out;
  out.reserve(summaries.size() + 1);
  const auto add = [&](std::string_view line) {
    const auto encoded = protocol::encode_client_text_owned(line, recipient.utf8);
    if (!encoded) return;
    if (auto notice = protocol::build_notice_message(recipient, false, target, *encoded)) out.push_back(std::move(*notice));
  };
  for (const auto& summary : summaries) add("[" + std::to_string(summary.member_total) + "] " + summary.name);
  add(".");
  return out;
}

rt::Awaitable<std::optional<std::vector<protocol::Bytes>>> send_channel_list_reply(
    ChannelListService service, std::uint64_t level, std::optional<protocol::NoticeTarget> target,
    protocol::NoticeRecipient recipient, bool hides_error) {
  if (!target) {
    auto build = [service, level, utf8 = recipient.utf8] { return build_channel_list_reply(service, level, utf8); };
    auto frames = co_await rt::run_blocking(std::move(build));
    if (!frames) co_return std::nullopt;
    co_return std::move(*frames);
  }
  auto gather = [service, level] { return list_channel_summaries(service, level); };
  auto summaries = co_await rt::run_blocking(std::move(gather));
  co_return channel_summary_notices(summaries ? *summaries : std::vector<ChannelSummaryLine>{}, recipient, target,
                                    hides_error);
}

}  // namespace korvane::channel_list
