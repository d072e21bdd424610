#include "messages/login.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "messages/message_decoding.hpp"

namespace korvane::protocol {
namespace {

constexpr std::size_t kLoginArguments = 5;

// One or more ASCII digits with a value of at most `max`; none otherwise.
std::optional<std::uint32_t> parse_bounded_digits(std::string_view text, std::uint32_t max) {
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > max) return std::nullopt;  // stops before the accumulator could overflow
  }
  return value;
}

LoginRefusal refuse(LoginRefusalKind kind, std::size_t argument = 0) {
  return {kind, static_cast<std::uint8_t>(argument)};
}

}  // namespace

Decoded<LoginRequest, LoginRefusal> decode_login(const WireMessage& message) {
  if (message.type != kLoginType) return NotThisMessage{};
  const std::string_view p = message.payload.view();
  const std::size_t n = p.size();
  if (p.find('\0') != std::string_view::npos) return refuse(LoginRefusalKind::NulByte);

  std::array<ArgumentSpan, kLoginArguments> spans;
  std::size_t pos = 0;
  for (std::size_t k = 0; k < kLoginArguments; ++k) {
    const std::size_t number = k + 1;
    while (pos < n && p[pos] == ' ') ++pos;
    if (pos == n) return refuse(LoginRefusalKind::MissingArgument, number);
    if (p[pos] == '"') {
      const std::size_t close = p.find('"', pos + 1);
      if (close == std::string_view::npos || (close + 1 < n && p[close + 1] != ' ')) {
        return refuse(LoginRefusalKind::BadQuoting, number);
      }
      spans[k] = {pos + 1, close};
      pos = close + 1;
    } else {
      const std::size_t end = std::min(p.find(' ', pos), n);
      if (p.substr(pos, end - pos).find('"') != std::string_view::npos) {
        return refuse(LoginRefusalKind::BadQuoting, number);
      }
      spans[k] = {pos, end};
      pos = end;
    }
  }

  const auto text = [&](std::size_t k) { return p.substr(spans[k].start, spans[k].size()); };
  const auto slice = [&](std::size_t k) {
    return message.payload.slice(spans[k].start, spans[k].size());
  };
  const auto port = parse_bounded_digits(text(2), 65535);
  if (!port) return refuse(LoginRefusalKind::BadPort);
  const auto speed = parse_bounded_digits(text(4), 10);
  if (!speed) return refuse(LoginRefusalKind::BadSpeed);

  LoginRequest request{.nick = Bytes::copy_of(text(0)),
                       .port = static_cast<std::uint16_t>(*port),
                       .client = Bytes::copy_of(text(3)),
                       .speed = static_cast<std::uint8_t>(*speed),
                       .rest = message.payload.slice(pos)};
  request.password = SecretBytes::take_from(slice(1));
  return request;
}

Decoded<PasswordCheck> decode_password_check(const WireMessage& message) {
  return decode_arguments(message, kPasswordCheckType, 2, [](const Arguments& arguments) {
    return PasswordCheck{.user_name = arguments[0],
                         .password = SecretBytes::take_from(arguments[1])};
  });
}

std::expected<Bytes, FrameError> encode_password_ok(std::size_t max_payload) {
  return encode_frame(WireMessage{.type = kPasswordOkType}, max_payload);
}

}  // namespace korvane::protocol
