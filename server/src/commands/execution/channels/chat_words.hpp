#pragma once
// The in-chat words that stand for another client message or answer in the channel themselves:
// the speech words (">me", ">opsay", ">opme", ">wallop", ">announce"), the channel-ban words,
// the channel words (">topic", ">op", ">kick", ">part", ...), the user and server words
// (">whois", ">lf", ">msg", ">version", ...), and the translated ">admin" and ">server"
// sub-verbs. A translated word checks only what the typed line adds (the channel decodes, the
// sender is a member, a speech word's level, the usage line of a command typed without its
// arguments); then the message it stands for runs nested (translated_message.hpp) with the
// channel as its notice target, so every other check and every answer is that message's own.
// Called by the channel public message arm and the ">admin"/">server" families.

#include <cstdint>
#include <string>
#include <string_view>

#include "commands/execution/command_arms.hpp"
#include "commands/operator_notices/chat_commands.hpp"
#include "secret.hpp"
#include "state/session_registry/snapshots.hpp"

namespace korvane::command_execution {

// How a translated word's payload is made.
enum class ChatPayload : std::uint8_t {
  Arguments,            // the typed arguments alone
  ChannelAndArguments,  // the channel's display name, then a space and the arguments when there are any
};

// One typed command that stands for a client message.
struct ChatTranslation {
  std::uint16_t type = 0;
  // The typed arguments, from the first one on; held as a secret, since some carry a password.
  protocol::SecretBytes arguments;
  ChatPayload payload = ChatPayload::Arguments;
  bool checks_usage = false;  // no argument word answers the type's usage line in the channel
  std::uint8_t level = 0;     // the sender's level the line needs before anything runs
};

// The common steps of a translated word, then its nested message. The answer is the nested
// command's; the empty list for a channel that does not decode or a sender who is no member;
// none (abort) for a failed channel registry.
ExecutionAnswer run_chat_translation(ExecutionFrame frame, SessionCommand command, std::string channel,
                                     ChatTranslation translation, std::uint8_t sender_level);

// A parsed ">admin" or ">server" sub-verb run as its message, with its arguments alone as the
// payload, for a Moderator or above (below: permission denied in the channel): the arguments
// leave the parsed text for a secret, and the typed line (which may hold a password), here and
// as received in the command, is left holding zeros before anything runs.
ExecutionAnswer run_chat_sub_verb(const ExecutionFrame& frame, SessionCommand command, std::string channel,
                                  std::string& typed_line, operator_notices::ChatCommand parsed, bool checks_usage,
                                  std::uint8_t sender_level);

// The invite alias: a text whose command word (decoded in the sender's encoding) equals the
// alias under Unicode lower case becomes ">invite" and the rest from the first space on; any
// other text, and every text while the alias is empty, stays as it is.
std::string rewrite_invite_alias(std::string text, std::string_view alias, bool utf8);

// Whether the word (ASCII lower-cased) is one of the words answered by run_chat_word.
bool is_chat_family_word(std::string_view word);

// Runs the in-chat word of the working text (">word ..."), typed in `channel` (as sent).
ExecutionAnswer run_chat_word(ExecutionFrame frame, SessionCommand command, session_registry::SessionSnapshot sender,
                              std::string channel, std::string working, std::string word);

// The rest of the text from its argument `index` to the end, as find_argument_span gives it;
// empty when there is none.
std::string_view chat_text_from_argument(std::string_view text, std::size_t index);

}  // namespace korvane::command_execution
