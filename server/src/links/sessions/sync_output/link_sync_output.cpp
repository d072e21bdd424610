#include "links/sessions/sync_output/link_sync_output.hpp"

#include <utility>

#include <openssl/crypto.h>

#include "links/sessions/egress/link_write_step.hpp"
#include "links/sessions/sync_output/link_sync_budget.hpp"

namespace korvane::server_link {
namespace {

using server_link_transport::kCompressedLinkBatchLimit;

// The buffers the output made are heap memory of its own, so they are wiped where they are.
void wipe_bytes(const protocol::Bytes& bytes) {
  if (!bytes.empty()) OPENSSL_cleanse(const_cast<char*>(bytes.data()), bytes.size());
}

void wipe_string(std::string& text) {
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

}  // namespace

LinkSyncOutput::LinkSyncOutput(LinkSyncOutputParts parts) : parts_(std::move(parts)) {
  // Room for a whole batch, so that appending never leaves an unwiped copy behind.
  batch_.reserve(kCompressedLinkBatchLimit);
}

LinkSyncOutput::~LinkSyncOutput() { wipe_string(batch_); }

rt::Awaitable<bool> send_link_frame_with_deadline(LinkEgressStream& stream, protocol::Bytes frame,
                                                  std::optional<LinkSyncClock::time_point> deadline,
                                                  std::shared_ptr<std::atomic<std::uint64_t>> sent_bytes) {
  if (!deadline) co_return false;
  const auto now = LinkSyncClock::now();
  if (*deadline <= now) co_return false;
  // No stop or overflow watch here: the run reads its stop flag before each frame, and the one
  // limit of this write is what is left of the run's time.
  LinkWriteStep step{&stream, std::move(frame), 0, nullptr, std::move(sent_bytes)};
  const LinkWriteWatches watches{.wait_limit = std::chrono::duration_cast<std::chrono::nanoseconds>(*deadline - now)};
  const LinkWriteOutcome outcome = co_await write_link_batch_or_stop(step, watches);
  co_return outcome.end == LinkWriteEnd::Written;
}

rt::Awaitable<bool> flush_link_sync_batch(LinkSyncOutput& output) {
  if (output.batch_.empty()) co_return true;
  auto container = output.compressor_.compress(output.batch_, output.parts_.max_payload);
  if (!container) co_return false;
  const protocol::Bytes written = *container;
  const bool sent = co_await send_link_frame_with_deadline(*output.parts_.stream, std::move(*container),
                                                           output.parts_.deadline, output.parts_.sent_bytes);
  // Deflate keeps short inputs nearly literal, so the container is as secret as the batch.
  wipe_bytes(written);
  if (sent) wipe_string(output.batch_);
  co_return sent;
}

rt::Awaitable<bool> queue_link_sync_frame(LinkSyncOutput& output, std::string_view frame) {
  const auto total = link_sync_total_with(output.total_, frame.size(), output.parts_.byte_budget);
  if (!total) co_return false;
  if (output.parts_.stop.borrow()) co_return false;
  if (!output.parts_.compress) {
    const protocol::Bytes copy = protocol::Bytes::copy_of(frame);
    const bool sent =
        co_await send_link_frame_with_deadline(*output.parts_.stream, copy, output.parts_.deadline, output.parts_.sent_bytes);
    wipe_bytes(copy);
    if (!sent) co_return false;
    output.total_ = *total;
    co_return true;
  }
  if (frame.size() > kCompressedLinkBatchLimit) co_return false;
  if (output.batch_.size() + frame.size() > kCompressedLinkBatchLimit) {
    if (!co_await flush_link_sync_batch(output)) co_return false;
  }
  output.batch_.append(frame);
  output.total_ = *total;
  co_return true;
}

}  // namespace korvane::server_link
