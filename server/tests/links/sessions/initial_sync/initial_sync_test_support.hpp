#pragma once
// What the initial-synchronisation tests share: a sealing key, accounts sealed with it, local
// users, and readers of the frames a run wrote (the inner message of a broadcast envelope, the
// frames of a run in order with containers opened).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/security/sealed_value.hpp"
#include "egress/writer_harness.hpp"
#include "links/sessions/initial_sync/initial_sync_content.hpp"
#include "message_types.hpp"

namespace korvane::server_link::testing {

inline constexpr std::int32_t kOwnLinkId = 77;

inline security::ApplicationKey key_of(std::uint8_t seed) {
  std::array<std::uint8_t, 32> bytes{};
  bytes.fill(seed);
  return std::move(*security::ApplicationKey::from_bytes(bytes));
}

inline accounts::LinkSyncAccount sealed_account(const security::ApplicationKey& key, std::string name,
                                                std::uint8_t id, std::string_view password,
                                                bool slavanap_encoded = false) {
  accounts::LinkSyncAccount account;
  account.id.fill(id);
  account.username = std::move(name);
  account.level = 1;
  const auto value = security::seal_with_application_key(key, password);
  EXPECT_TRUE(value.has_value());
  if (value) account.password_ciphertext = value->bytes();
  account.slavanap_encoded = slavanap_encoded;
  return account;
}

// An unregistered user whose credential is ready in its link form.
inline SyncLocalUser local_user(std::string name, std::string_view credential = "encoded-pw") {
  SyncLocalUser user;
  user.record.name = std::move(name);
  user.record.third_text = "client 1.0";
  user.link_credential = protocol::SecretBytes(credential);
  return user;
}

inline SyncLocalUser registered_user(std::string name, std::uint8_t account) {
  SyncLocalUser user = local_user(std::move(name));
  user.registered = true;
  user.account_id.fill(account);
  return user;
}

// The type and payload an envelope from this server carries, or the frame itself when it is
// not an envelope.
inline Frame unwrapped(const Frame& frame) {
  if (frame.type != protocol::kLinkRoutedType) return frame;
  const auto first = frame.payload.find(' ');
  const auto second = frame.payload.find(' ', first + 1);
  EXPECT_EQ(frame.payload.substr(first + 1, second - first - 1), std::to_string(kOwnLinkId));
  const auto type = static_cast<std::uint16_t>(std::stoi(frame.payload.substr(0, first)));
  return Frame{type, second == std::string::npos ? std::string() : frame.payload.substr(second + 1)};
}

inline Frame one_frame(std::string_view bytes, bool big_endian = true) {
  const auto frames = split_frames(bytes, big_endian);
  EXPECT_EQ(frames.size(), 1u);
  return frames.empty() ? Frame{} : frames.front();
}

// Every frame written, containers opened, envelopes unwrapped, in order.
inline std::vector<Frame> written_messages(std::string_view bytes, bool big_endian = true) {
  std::vector<Frame> messages;
  for (const Frame& frame : split_frames(bytes, big_endian)) {
    if (frame.type == protocol::kLinkCompressedType) {
      for (const Frame& inner : inner_frames(frame)) messages.push_back(unwrapped(inner));
    } else {
      messages.push_back(unwrapped(frame));
    }
  }
  return messages;
}

inline std::vector<std::uint16_t> types_of(const std::vector<Frame>& frames) {
  std::vector<std::uint16_t> types;
  for (const Frame& frame : frames) types.push_back(frame.type);
  return types;
}

}  // namespace korvane::server_link::testing
