// Decoding of the clients' transfer-state messages.
#include "state/session_registry/operations/transfer_event.hpp"

#include <algorithm>
#include <charconv>

#include "arguments.hpp"

namespace korvane::session_registry {
namespace {

constexpr std::size_t kCounterReportArguments = 4;

// A signed 16-bit decimal number, or the fallback when the text is not one.
std::int16_t signed16_or(std::string_view text, std::int16_t fallback) {
  std::int16_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return fallback;
  return value;
}

std::optional<TransferEvent> decode_counter_report(std::string_view payload) {
  const auto spans = protocol::split_arguments(payload);
  if (spans.size() < kCounterReportArguments) return std::nullopt;
  const auto argument = [&](std::size_t n) { return payload.substr(spans[n].start, spans[n].size()); };
  const auto in_progress = [&](std::size_t n) {
    return static_cast<std::uint64_t>(std::max<std::int16_t>(signed16_or(argument(n), 0), 0));
  };
  const auto limit = [&](std::size_t n) -> std::optional<std::int64_t> {
    const auto value = signed16_or(argument(n), -1);
    if (value < 0) return std::nullopt;
    return value;
  };
  return TransferEvent{.kind = TransferEvent::Kind::CounterReport,
                       .downloads_in_progress = in_progress(0),
                       .uploads_in_progress = in_progress(1),
                       .limit_a = limit(2),
                       .limit_b = limit(3)};
}

}  // namespace

std::optional<TransferEvent> decode_transfer_event(const protocol::WireMessage& message) {
  using Kind = TransferEvent::Kind;
  switch (message.type) {
    case protocol::kDownloadStartedType: return TransferEvent{.kind = Kind::DownloadStarted};
    case protocol::kDownloadFinishedType: return TransferEvent{.kind = Kind::DownloadFinished};
    case protocol::kUploadStartedType: return TransferEvent{.kind = Kind::UploadStarted};
    case protocol::kUploadFinishedType: return TransferEvent{.kind = Kind::UploadFinished};
    case protocol::kTransferCounterReportType: return decode_counter_report(message.payload.view());
    default: return std::nullopt;
  }
}

}  // namespace korvane::session_registry
