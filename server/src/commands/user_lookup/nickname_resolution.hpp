#pragma once
// Nickname resolution: where a named user is. Every resolver folds the nickname, asks the session
// registry first (the user's primary session) and falls back to the remote-user directory; they
// differ in the fields they copy out. One lock at a time, never both; results are copies and may
// be stale by the time they are used (delivery detects an ended session).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "commands/user_lookup/lookup_context.hpp"

namespace korvane::user_lookup {

// The session registry or the directory lock was found poisoned.
enum class ResolveError : std::uint8_t { Unavailable };

// A value: found; none: nobody of that name is known.
template <class T>
using Resolution = std::expected<std::optional<T>, ResolveError>;

inline constexpr std::uint64_t kMsgCategory = 0x20000;
inline constexpr std::uint64_t kSamenicCategory = 0x8000000;
// The text flag of a remote user whose server is not known.
inline constexpr std::uint8_t kTextFlagUnknown = 2;

struct ResolvedUser {
  std::uint64_t level = 0;
  std::string name;  // local: the display name; remote: the nickname as received
  UserTerminal terminal;
};

struct ResolvedUserWithServer {
  std::uint64_t level = 0;
  std::string name;
  UserTerminal terminal;
  std::uint8_t text_flag = 0;  // 1: UTF-8, 0: CP932
};

// A user who is here as a private message reaches it: the primary session's display name and
// every committed session, read without copying their snapshots.
struct LocalRecipient {
  std::string name_key;
  std::string display_name;
  std::vector<session_registry::MessageTerminal> terminals;
};

struct MessageRecipient {
  std::variant<LocalRecipient, RemoteTerminal> terminal;
  std::uint64_t level = 0;
  bool cloaked = false;
  bool msg_off = false;  // local: every open session hides MSG
  std::uint8_t text_flag = 0;
};

struct OperatorTarget {
  UserTerminal terminal;
  std::uint64_t level = 0;
  std::string name;
  std::uint8_t link_speed = 0;
};

struct LoginNickPresence {
  std::uint64_t level = 0;
  bool samenic_off = false;
  std::uint8_t text_flag = 0;  // kTextFlagUnknown for a remote user whose server is unknown
  UserTerminal terminal;
};

struct NickOrConsole {
  std::string name;
  std::uint8_t link_speed = 0;
  bool cloaked = false;  // never the console user
};

[[nodiscard]] Resolution<ResolvedUser> resolve_local_or_remote_user(const LookupContext& context,
                                                                    std::string_view nickname);
// A remote user whose server is not known is absent.
[[nodiscard]] Resolution<ResolvedUserWithServer> resolve_user_with_server(const LookupContext& context,
                                                                          std::string_view nickname);
// A remote user whose server is not known is absent.
[[nodiscard]] Resolution<MessageRecipient> resolve_message_recipient(const LookupContext& context,
                                                                     std::string_view nickname);
[[nodiscard]] Resolution<OperatorTarget> resolve_operator_target(const LookupContext& context,
                                                                 std::string_view nickname);
// A remote user whose server is not known is still found, with the text flag kTextFlagUnknown.
[[nodiscard]] Resolution<LoginNickPresence> resolve_login_nick_presence(const LookupContext& context,
                                                                        std::string_view nickname);
// Also knows the console user, checked first and never looked up in the registry.
[[nodiscard]] Resolution<NickOrConsole> resolve_nick_or_console(const LookupContext& context,
                                                                std::string_view nickname);
// A local terminal for exactly that session; none when it has ended or the registry is poisoned.
std::optional<UserTerminal> terminal_for_session(const LookupContext& context, std::string_view nickname,
                                                 const session_registry::SessionHandle& handle);

}  // namespace korvane::user_lookup
