#include "links/transport/change_order.hpp"

#include <algorithm>
#include <charconv>

#include "arguments.hpp"
#include "links/transport/link_text_codec.hpp"
#include "message_types.hpp"

namespace korvane::server_link_transport {
namespace {

// The account update: eight fields, the korvane-ext1 marker, the address slot, then the order.
constexpr std::size_t kBaseFields = 8;
constexpr std::size_t kExt1Marker = 8;
constexpr std::size_t kOrderMarker = 10;
constexpr std::size_t kOrderTime = 11;
constexpr std::size_t kOrderServer = 12;
constexpr std::size_t kOrderedFields = 13;

std::string_view argument(std::string_view payload, const protocol::ArgumentSpans& spans, std::size_t n) {
  return payload.substr(spans[n].start, spans[n].size());
}

bool usable_server_word(std::string_view server) {
  if (server.empty()) return false;
  for (const char c : server) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == '"' || c == 0x7F) return false;
  }
  return true;
}

// The payload before argument n (its opening quote included), as the frame's own bytes.
std::optional<std::string_view> before_argument(std::string_view payload, const protocol::ArgumentSpans& spans,
                                                std::size_t n) {
  std::size_t start = spans[n].start;
  if (start > 0 && payload[start - 1] == '"') --start;
  if (start == 0 || payload[start - 1] != ' ') return std::nullopt;
  return payload.substr(0, start - 1);
}

std::optional<protocol::WireMessage> finished(std::string_view payload, std::string_view tail) {
  LinkMessageBuilder builder;
  builder.buffer().append(payload);
  builder.buffer().append(tail);
  return std::move(builder).finish(protocol::kLinkAccountUpdateType);
}

}  // namespace

bool announces_change_order(std::string_view extra) {
  std::size_t at = 0;
  while (at < extra.size()) {
    const std::size_t end = std::min(extra.find(' ', at), extra.size());
    if (extra.substr(at, end - at) == kChangeOrderMarker) return true;
    at = end + 1;
  }
  return false;
}

std::optional<protocol::WireMessage> with_registration_order(const protocol::WireMessage& account_update,
                                                             const ChangeOrder& order) {
  if (account_update.type != protocol::kLinkAccountUpdateType || !usable_server_word(order.server)) return std::nullopt;
  const std::string_view payload = account_update.payload.view();
  const auto spans = protocol::split_arguments(payload);
  std::string tail;
  if (spans.size() == kBaseFields) {
    tail.append(" ").append(kKorvaneExt1Marker);
  } else if (spans.size() != kExt1Marker + 1 || argument(payload, spans, kExt1Marker) != kKorvaneExt1Marker) {
    return std::nullopt;
  }
  tail.append(" - ").append(kChangeOrderMarker).append(" ");
  tail.append(std::to_string(order.millis)).append(" ").append(order.server);
  return finished(payload, tail);
}

std::optional<ChangeOrder> read_registration_order(const protocol::WireMessage& account_update) {
  if (account_update.type != protocol::kLinkAccountUpdateType) return std::nullopt;
  const std::string_view payload = account_update.payload.view();
  const auto spans = protocol::split_arguments(payload);
  if (spans.size() != kOrderedFields || argument(payload, spans, kExt1Marker) != kKorvaneExt1Marker ||
      argument(payload, spans, kOrderMarker) != kChangeOrderMarker) {
    return std::nullopt;
  }
  const std::string_view time = argument(payload, spans, kOrderTime);
  ChangeOrder order;
  const auto parsed = std::from_chars(time.data(), time.data() + time.size(), order.millis);
  if (parsed.ec != std::errc() || parsed.ptr != time.data() + time.size() || order.millis < 0) return std::nullopt;
  order.server = std::string(argument(payload, spans, kOrderServer));
  if (!usable_server_word(order.server)) return std::nullopt;
  return order;
}

std::optional<protocol::WireMessage> with_account_change_order(const protocol::WireMessage& account_update,
                                                               const ChangeOrder& order, bool held) {
  if (account_update.type != protocol::kLinkAccountUpdateType || !usable_server_word(order.server)) return std::nullopt;
  const std::string_view payload = account_update.payload.view();
  const auto spans = protocol::split_arguments(payload);
  // The tail as the account pusher writes it: the marker, then at most the address slot.
  if (spans.size() < kExt1Marker + 1 || spans.size() > kExt1Marker + 2 ||
      argument(payload, spans, kExt1Marker) != kKorvaneExt1Marker) {
    return std::nullopt;
  }
  std::string tail(" ");
  tail.append(held ? kHeldPasswordOrderMarker : kAccountChangeOrderMarker).append(" ");
  tail.append(std::to_string(order.millis)).append(" ").append(order.server);
  return finished(payload, tail);
}

namespace {

// Where the level's order starts: the last three arguments, after the korvane-ext1 tail (with
// the address slot and the password's order or without); none without one.
std::optional<std::size_t> level_change_order_at(std::string_view payload, const protocol::ArgumentSpans& spans) {
  if (spans.size() < kExt1Marker + 4 || spans.size() > kExt1Marker + 8 ||
      argument(payload, spans, kExt1Marker) != kKorvaneExt1Marker) {
    return std::nullopt;
  }
  const std::size_t at = spans.size() - 3;
  if (argument(payload, spans, at) != kLevelChangeOrderMarker) return std::nullopt;
  return at;
}

// Where an account change's order starts: three arguments from the end (before a level's order
// when one follows), after the korvane-ext1 tail; none without one.
std::optional<std::size_t> account_change_order_at(std::string_view payload, const protocol::ArgumentSpans& spans) {
  const std::size_t level_fields = level_change_order_at(payload, spans) ? 3 : 0;
  const std::size_t size = spans.size() - level_fields;
  if (size < kExt1Marker + 4 || size > kExt1Marker + 5 || argument(payload, spans, kExt1Marker) != kKorvaneExt1Marker) {
    return std::nullopt;
  }
  const std::size_t at = size - 3;
  const std::string_view marker = argument(payload, spans, at);
  if (marker != kAccountChangeOrderMarker && marker != kHeldPasswordOrderMarker) return std::nullopt;
  return at;
}

// The order of three arguments from `at` (marker, time, server name).
std::optional<ChangeOrder> order_from(std::string_view payload, const protocol::ArgumentSpans& spans, std::size_t at) {
  const std::string_view time = argument(payload, spans, at + 1);
  ChangeOrder order;
  const auto parsed = std::from_chars(time.data(), time.data() + time.size(), order.millis);
  if (parsed.ec != std::errc() || parsed.ptr != time.data() + time.size() || order.millis < 0) return std::nullopt;
  order.server = std::string(argument(payload, spans, at + 2));
  if (!usable_server_word(order.server)) return std::nullopt;
  return order;
}

}  // namespace

std::optional<ChangeOrder> read_account_change_order(const protocol::WireMessage& account_update) {
  if (account_update.type != protocol::kLinkAccountUpdateType) return std::nullopt;
  const std::string_view payload = account_update.payload.view();
  const auto spans = protocol::split_arguments(payload);
  const auto at = account_change_order_at(payload, spans);
  if (!at) return std::nullopt;
  return order_from(payload, spans, *at);
}

bool is_exchanged_account_update(const protocol::WireMessage& account_update) {
  if (account_update.type != protocol::kLinkAccountUpdateType) return false;
  const std::string_view payload = account_update.payload.view();
  const auto spans = protocol::split_arguments(payload);
  if (level_change_order_at(payload, spans)) return true;
  const auto at = account_change_order_at(payload, spans);
  return at && argument(payload, spans, *at) == kHeldPasswordOrderMarker;
}

std::optional<protocol::WireMessage> with_level_change_order(const protocol::WireMessage& account_update,
                                                             const ChangeOrder& order) {
  if (account_update.type != protocol::kLinkAccountUpdateType || !usable_server_word(order.server)) return std::nullopt;
  const std::string_view payload = account_update.payload.view();
  const auto spans = protocol::split_arguments(payload);
  const bool password_order = account_change_order_at(payload, spans).has_value();
  const std::size_t plain = spans.size() - (password_order ? 3 : 0);
  if (level_change_order_at(payload, spans) || plain < kExt1Marker + 1 || plain > kExt1Marker + 2 ||
      argument(payload, spans, kExt1Marker) != kKorvaneExt1Marker) {
    return std::nullopt;
  }
  std::string tail(" ");
  tail.append(kLevelChangeOrderMarker).append(" ");
  tail.append(std::to_string(order.millis)).append(" ").append(order.server);
  return finished(payload, tail);
}

std::optional<ChangeOrder> read_level_change_order(const protocol::WireMessage& account_update) {
  if (account_update.type != protocol::kLinkAccountUpdateType) return std::nullopt;
  const std::string_view payload = account_update.payload.view();
  const auto spans = protocol::split_arguments(payload);
  const auto at = level_change_order_at(payload, spans);
  if (!at) return std::nullopt;
  return order_from(payload, spans, *at);
}

std::optional<protocol::WireMessage> without_registration_order(const protocol::WireMessage& account_update) {
  std::optional<std::size_t> order_at;
  const std::string_view payload = account_update.payload.view();
  const auto spans = protocol::split_arguments(payload);
  if (read_registration_order(account_update)) {
    order_at = kOrderMarker;
  } else if (read_account_change_order(account_update)) {
    order_at = account_change_order_at(payload, spans);
  } else if (read_level_change_order(account_update)) {
    order_at = level_change_order_at(payload, spans);
  }
  if (!order_at) return std::nullopt;
  const auto kept = before_argument(payload, spans, *order_at);
  if (!kept) return std::nullopt;
  return finished(*kept, {});
}

}  // namespace korvane::server_link_transport
