// SecretBytes owns its buffer and wipes it: an instrumented allocator (release_watch.hpp, the
// global operator new and delete of this test program) checks, when a watched buffer is
// released, that every byte of it is zero, and that no other block released meanwhile holds
// the secret. The decoders of
// password-carrying messages are run through the same check, receive buffer included.

#include "secret.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "messages/channels/channel_mode.hpp"
#include "messages/ghost.hpp"
#include "messages/operator_commands/global_user_list.hpp"
#include "messages/login.hpp"
#include "messages/operator_commands/server_control.hpp"
#include "messages/operator_commands/set_server_passwords.hpp"
#include "release_watch.hpp"

namespace korvane::protocol {
namespace {

using test_support::ReleaseWatch;

constexpr std::string_view kSecret = "correct horse battery staple";
constexpr std::string_view kOtherSecret = "a different secret, just as long";

// Each case makes secrets in several ways and lets them go; every buffer that a secret owned
// on the way is watched.
TEST(SecretBytes, EveryBufferItOwnedIsZeroWhenReleased) {
  struct Case {
    const char* name;
    std::function<void(ReleaseWatch&)> run;
  };
  const std::vector<Case> cases = {
      {"copy of a text, destroyed",
       [](ReleaseWatch& w) {
         SecretBytes secret(kSecret);
         w.own(secret);
       }},
      {"built in place",
       [](ReleaseWatch& w) {
         auto secret = SecretBytes::build(kSecret.size(), [](std::span<char> out) {
           std::copy(kSecret.begin(), kSecret.end(), out.begin());
         });
         w.own(secret);
         EXPECT_EQ(secret.expose(), kSecret);
       }},
      {"copied, and a copy assigned over another secret",
       [](ReleaseWatch& w) {
         SecretBytes first(kSecret);
         w.own(first);
         SecretBytes second(first);
         w.own(second);
         SecretBytes third(kOtherSecret);
         w.own(third);
         third = first;  // the old buffer of `third` goes
         w.own(third);
         third = third;
         EXPECT_EQ(third.expose(), kSecret);
       }},
      {"moved, and moved over another secret",
       [](ReleaseWatch& w) {
         SecretBytes first(kSecret);
         w.own(first);
         SecretBytes second(std::move(first));
         EXPECT_TRUE(first.empty());
         SecretBytes third(kOtherSecret);
         w.own(third);
         third = std::move(second);  // the old buffer of `third` goes
         EXPECT_EQ(third.expose(), kSecret);
       }},
      {"an optional reset and a vector grown",
       [](ReleaseWatch& w) {
         std::optional<SecretBytes> held(SecretBytes{kSecret});
         w.own(*held);
         held.reset();
         std::vector<SecretBytes> list;
         for (int i = 0; i < 5; ++i) {
           list.emplace_back(kSecret);
           w.own(list.back());
         }
       }},
      {"taken from a string and from received bytes",
       [](ReleaseWatch& w) {
         std::string typed(kSecret);
         auto from_text = SecretBytes::take_from(typed);
         w.own(from_text);
         EXPECT_EQ(typed, std::string(kSecret.size(), '\0'));
         const Bytes received = Bytes::copy_of(kSecret);
         auto from_wire = SecretBytes::take_from(received);
         w.own(from_wire);
         EXPECT_EQ(from_wire.expose(), kSecret);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReleaseWatch w{kSecret};
    c.run(w);
    EXPECT_EQ(w.finish(), std::vector<std::string>{});
  }
}

// A password decoded from a message is copied out of the payload and wiped there, so once the
// message and the record are gone no released block holds it.
TEST(SecretBytes, DecodedPasswordsLeaveNothingBehind) {
  struct Case {
    std::uint16_t type;
    std::string_view before;  // the password follows, in double quotes
    std::string_view after;
    std::function<SecretBytes(const WireMessage&)> password;
  };
  const std::vector<Case> cases = {
      {kLoginType, "nick \"", "\" 6699 client 3",
       [](const WireMessage& m) { return decode_login(m)->password; }},
      {kPasswordCheckType, "nick \"", "\"",
       [](const WireMessage& m) { return decode_password_check(m)->password; }},
      {kGhostType, "nick \"", "\"",
       [](const WireMessage& m) { return decode_ghost_command(m)->password; }},
      {kSetServerPasswordsType, "\"", "\"",
       [](const WireMessage& m) { return decode_set_server_passwords(m)->password; }},
      {kChangePasswordType, "\"", "\"",
       [](const WireMessage& m) { return decode_change_password(m)->password; }},
      {kSetUserPasswordType, "nick \"", "\" a reason",
       [](const WireMessage& m) {
         const auto decoded = decode_set_user_password(m);
         // The whole payload, password included, is kept as a secret of its own.
         EXPECT_NE(decoded->payload.expose().view().find(kSecret), std::string_view::npos);
         return decoded->password;
       }},
      {kRegisterUserType, "nick \"", "\" mail@example.com",
       [](const WireMessage& m) { return decode_register_user(m)->password.value(); }},
      {kServerRebootType, "", "",
       [](const WireMessage& m) { return *decode_server_reboot_request(m); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    ReleaseWatch w{kSecret};
    {
      const WireMessage message{c.type, Bytes::joined({c.before, kSecret, c.after})};
      const SecretBytes password = c.password(message);
      w.own(password);
      EXPECT_EQ(password.expose(), kSecret);
      EXPECT_EQ(message.payload.view().find(kSecret), std::string_view::npos);
    }
    EXPECT_EQ(w.finish(), std::vector<std::string>{});
  }
}

TEST(SecretBytes, PrintsRedacted) {
  const SecretBytes secret(kSecret);
  std::ostringstream printed;
  printed << secret;
  EXPECT_EQ(printed.str(), "[REDACTED]");
  EXPECT_EQ(fmt::format("{}", secret), "[REDACTED]");
  EXPECT_EQ(secret, SecretBytes(std::string(kSecret)));
  EXPECT_NE(secret, SecretBytes("other"));
}

}  // namespace
}  // namespace korvane::protocol
