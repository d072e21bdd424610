#pragma once
// The login message (2) with its own tokenizer and refusal kinds, the password check (11) and
// its acknowledgement (12). Pure codecs; the client session calls them during admission.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <ostream>

#include "bytes.hpp"
#include "decoded.hpp"
#include "frame.hpp"
#include "secret.hpp"
#include "wire_message.hpp"

namespace korvane::protocol {


// Text fields are in the wire encoding. The nick and the client name stay with the session for
// its whole life, so they are copies; the password is taken out of the payload (wiped there).
struct LoginRequest {
  Bytes nick;  // a copy
  SecretBytes password;
  std::uint16_t port = 0;
  Bytes client;  // a copy
  std::uint8_t speed = 0;
  // Everything after the fifth argument, starting with the byte that follows it (usually a
  // space); possibly empty. A slice of the payload.
  Bytes rest;
};

enum class LoginRefusalKind : std::uint8_t {
  NulByte = 0,          // the payload contains a NUL byte
  MissingArgument = 1,  // the payload ends before the argument starts
  BadQuoting = 2,       // the argument is badly quoted
  BadPort = 3,          // not a decimal number from 0 to 65535
  BadSpeed = 4,         // not a decimal number from 0 to 10
};

struct LoginRefusal {
  LoginRefusalKind kind = LoginRefusalKind::NulByte;
  // The 1-based number of the argument concerned, for MissingArgument and BadQuoting; else 0.
  std::uint8_t argument = 0;

  friend bool operator==(const LoginRefusal&, const LoginRefusal&) = default;
  friend std::ostream& operator<<(std::ostream& out, const LoginRefusal& refusal) {
    return out << "LoginRefusal{kind " << static_cast<int>(refusal.kind) << ", argument "
               << static_cast<int>(refusal.argument) << "}";
  }
};

// "nick password port client speed [rest]". Unlike split_arguments, runs of spaces before an
// argument are skipped, and the exact rest of the line after the fifth argument is kept.
Decoded<LoginRequest, LoginRefusal> decode_login(const WireMessage& message);

struct PasswordCheck {
  Bytes user_name;
  SecretBytes password;  // taken out of the payload (wiped there)
};

// Two arguments, user name and password; fewer is refused.
Decoded<PasswordCheck> decode_password_check(const WireMessage& message);

// The framed acknowledgement of a correct password: type 12, empty payload.
[[nodiscard]] std::expected<Bytes, FrameError> encode_password_ok(std::size_t max_payload);

}  // namespace korvane::protocol
