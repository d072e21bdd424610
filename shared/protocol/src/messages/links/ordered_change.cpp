#include "messages/links/ordered_change.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "messages/links/link_envelope.hpp"

namespace korvane::protocol {
namespace {

bool canonical_number(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<std::int64_t> parse_millis(std::string_view text) {
  if (!canonical_number(text)) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A name carried as one word: printable ASCII, no space.
bool token(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](char c) { return c > ' ' && c < '\x7f'; });
}

}  // namespace

std::optional<WireMessage> encode_ordered_change(const ChangeOrder& order, const WireMessage& inner,
                                                 std::size_t max_payload) {
  if (order.millis < 0 || order.server.empty() || order.server.find(' ') != std::string::npos) return std::nullopt;
  std::string payload = fmt::format("{} {} {} ", order.millis, order.server, inner.type);
  payload.append(inner.payload.view());
  if (payload.size() > max_payload) return std::nullopt;
  return WireMessage{kLinkOrderedChangeType, Bytes::copy_of(payload)};
}

std::optional<OrderedChange> decode_ordered_change(const WireMessage& message) {
  if (message.type != kLinkOrderedChangeType) return std::nullopt;
  std::string_view rest = message.payload.view();
  const auto millis = split_first_word(rest);
  if (!millis) return std::nullopt;
  const auto server = split_first_word(millis->second);
  if (!server || server->first.empty()) return std::nullopt;
  const auto type = split_first_word(server->second);
  if (!type || !canonical_number(type->first)) return std::nullopt;
  const auto time = parse_millis(millis->first);
  const auto inner_type = parse_decimal_u16(type->first);
  if (!time || !inner_type) return std::nullopt;
  return OrderedChange{ChangeOrder{*time, std::string(server->first)},
                       WireMessage{*inner_type, message.payload.slice_of(type->second)}};
}

std::optional<WireMessage> encode_credited_change(const ChangeCredit& credit, const WireMessage& inner,
                                                  std::size_t max_payload) {
  if (!token(credit.operator_name) || !token(credit.server) || inner.type != kLinkOrderedChangeType) return std::nullopt;
  std::string payload = fmt::format("{} {} {} ", credit.operator_name, credit.server, inner.type);
  payload.append(inner.payload.view());
  if (payload.size() > max_payload) return std::nullopt;
  return WireMessage{kLinkCreditedChangeType, Bytes::copy_of(payload)};
}

std::optional<CreditedChange> decode_credited_change(const WireMessage& message) {
  if (message.type != kLinkCreditedChangeType) return std::nullopt;
  const auto name = split_first_word(message.payload.view());
  if (!name || !token(name->first)) return std::nullopt;
  const auto server = split_first_word(name->second);
  if (!server || !token(server->first)) return std::nullopt;
  const auto type = split_first_word(server->second);
  if (!type || !canonical_number(type->first) || parse_decimal_u16(type->first) != kLinkOrderedChangeType) {
    return std::nullopt;
  }
  return CreditedChange{ChangeCredit{std::string(name->first), std::string(server->first)},
                        WireMessage{kLinkOrderedChangeType, message.payload.slice_of(type->second)}};
}

WireMessage encode_channel_setting(const WireMessage& command) {
  std::string payload = fmt::format("{} ", command.type);
  payload.append(command.payload.view());
  return WireMessage{kLinkChannelSettingType, Bytes::copy_of(payload)};
}

std::optional<WireMessage> decode_channel_setting(const WireMessage& setting) {
  if (setting.type != kLinkChannelSettingType) return std::nullopt;
  const auto type = split_first_word(setting.payload.view());
  if (!type || !canonical_number(type->first)) return std::nullopt;
  const auto command_type = parse_decimal_u16(type->first);
  if (!command_type) return std::nullopt;
  return WireMessage{*command_type, setting.payload.slice_of(type->second)};
}

}  // namespace korvane::protocol
