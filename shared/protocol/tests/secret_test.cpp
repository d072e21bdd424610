// SecretBytes owns its buffer and wipes it: an instrumented allocator (the global operator new
// and delete of this test program) checks, when a watched buffer is released, that every byte
// of it is zero, and that no other block released meanwhile holds the secret. The decoders of
// password-carrying messages are run through the same check, receive buffer included.

#include "secret.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "messages/channel_mode.hpp"
#include "messages/ghost.hpp"
#include "messages/global_user_list.hpp"
#include "messages/login.hpp"
#include "messages/server_control.hpp"
#include "messages/set_server_passwords.hpp"

namespace {

// Every block carries its size in a header in front of it, so a release can look at all of it.
constexpr std::size_t kHeader = 16;

struct Watch {
  std::mutex lock;
  bool on = false;
  std::string secret;              // no released block may contain it
  std::vector<const void*> owned;  // SecretBytes buffers: released all zero
  std::vector<const void*> released_owned;
  std::vector<std::string> faults;
};

Watch& watch() {
  static Watch* instance = new Watch;  // never released: it outlives every static
  return *instance;
}
std::atomic<bool> g_watching{false};
thread_local bool t_inside = false;  // the watch's own allocations are not looked at

void* allocate(std::size_t size) {
  auto* block = static_cast<unsigned char*>(std::malloc(kHeader + size));
  if (block == nullptr) throw std::bad_alloc();
  std::memcpy(block, &size, sizeof size);
  return block + kHeader;
}

void inspect(const unsigned char* data, std::size_t size) {
  Watch& w = watch();
  std::lock_guard guard(w.lock);
  t_inside = true;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (const void* owned : w.owned) {
    if (owned != data) continue;
    w.released_owned.push_back(data);
    for (std::size_t i = 0; i < size; ++i) {
      if (data[i] != 0) {
        w.faults.push_back(
            fmt::format("a SecretBytes buffer of {} bytes was released with byte "
                        "{} not zero",
                        size, i));
        break;
      }
    }
  }
  if (!w.secret.empty() && bytes.find(w.secret) != std::string_view::npos) {
    w.faults.push_back(fmt::format("a block of {} bytes was released holding the secret", size));
  }
  t_inside = false;
}

void release(void* pointer) {
  if (pointer == nullptr) return;
  auto* block = static_cast<unsigned char*>(pointer) - kHeader;
  std::size_t size = 0;
  std::memcpy(&size, block, sizeof size);
  if (g_watching.load(std::memory_order_relaxed) && !t_inside) {
    inspect(static_cast<unsigned char*>(pointer), size);
  }
  std::free(block);
}

}  // namespace

// Every form of the plain operators, so that each block passes through allocate and release.
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* pointer) noexcept { release(pointer); }
void operator delete[](void* pointer) noexcept { release(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { release(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { release(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { release(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { release(pointer); }

namespace korvane::protocol {
namespace {

// Watches the releases made while it lives; the secret text may appear in no released block.
class ReleaseWatch {
 public:
  explicit ReleaseWatch(std::string secret) {
    Watch& w = watch();
    std::lock_guard guard(w.lock);
    t_inside = true;
    w.secret = std::move(secret);
    w.owned.clear();
    w.released_owned.clear();
    w.faults.clear();
    t_inside = false;
    g_watching = true;
  }
  ~ReleaseWatch() { g_watching = false; }

  // The buffer a SecretBytes owns now; it must be all zero when it is released.
  void own(const SecretBytes& secret) {
    if (secret.empty()) return;
    Watch& w = watch();
    std::lock_guard guard(w.lock);
    t_inside = true;
    w.owned.push_back(secret.expose().data());
    t_inside = false;
  }

  // Stops watching and reports what went wrong, and which owned buffers were never released.
  std::vector<std::string> finish() {
    g_watching = false;
    Watch& w = watch();
    std::lock_guard guard(w.lock);
    std::vector<std::string> faults = w.faults;
    for (const void* owned : w.owned) {
      if (std::find(w.released_owned.begin(), w.released_owned.end(), owned) ==
          w.released_owned.end()) {
        faults.push_back("a watched SecretBytes buffer was not released");
      }
    }
    return faults;
  }
};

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
    ReleaseWatch w{std::string(kSecret)};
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
    ReleaseWatch w{std::string(kSecret)};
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
