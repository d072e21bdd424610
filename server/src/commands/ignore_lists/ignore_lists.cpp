#include "commands/ignore_lists/ignore_lists.hpp"

#include <string_view>
#include <utility>

#include "messages/ignore_list.hpp"
#include "name_key.hpp"
#include "wire_text.hpp"

namespace korvane::ignore_lists {
namespace {

using session_registry::IgnoreListChange;

constexpr std::uint16_t kIgnoreEndType = 320;
constexpr std::uint16_t kIgnoreEntryType = 321;
constexpr std::uint16_t kIgnoreAddedType = 322;
constexpr std::uint16_t kIgnoreRemovedType = 323;
constexpr std::uint16_t kIgnoreUnchangedType = 324;
constexpr std::uint16_t kIgnoreAlreadyListedType = 325;
constexpr std::uint16_t kIgnoreClearedType = 326;
constexpr std::uint8_t kFirstUnlimitedLevel = 2;  // Moderator

std::optional<protocol::Bytes> ignore_text_frame(std::uint16_t type, std::string_view text, std::size_t max_payload) {
  auto frame = protocol::encode_text_message(type, text, max_payload);
  if (!frame) return std::nullopt;
  return std::move(*frame);
}

std::optional<protocol::Bytes> ignore_entry_frame(std::string_view name, bool utf8, std::size_t max_payload) {
  auto encoded = protocol::encode_wire_text(name, utf8);
  if (!encoded) return std::nullopt;
  return ignore_text_frame(kIgnoreEntryType, encoded->view(), max_payload);
}

std::optional<protocol::Bytes> ignore_count_frame(std::size_t count, std::size_t max_payload) {
  return ignore_text_frame(kIgnoreEndType, std::to_string(count), max_payload);
}

std::optional<IgnoreReply> one_frame(std::optional<protocol::Bytes> frame) {
  if (!frame) return std::nullopt;
  return IgnoreReply{std::move(*frame)};
}

std::optional<IgnoreReply> add_ignored(const IgnoreCommandContext& context,
                                       const session_registry::SessionHandle& session, const IgnoreCommand& command,
                                       std::string key) {
  auto profile = context.registry->read_session_profile(session);
  if (!profile || !*profile) return std::nullopt;
  std::optional<std::size_t> limit;
  if ((*profile)->level < kFirstUnlimitedLevel && context.max_entries != 0) limit = context.max_entries;
  auto change = context.registry->add_ignored_name(session, std::move(key), limit);
  if (!change) return std::nullopt;
  const std::uint16_t type = *change == IgnoreListChange::Added           ? kIgnoreAddedType
                             : *change == IgnoreListChange::AlreadyIgnored ? kIgnoreAlreadyListedType
                                                                           : kIgnoreUnchangedType;
  return one_frame(ignore_text_frame(type, command.argument, context.max_payload));
}

std::optional<IgnoreReply> remove_ignored(const IgnoreCommandContext& context,
                                          const session_registry::SessionHandle& session,
                                          const IgnoreCommand& command, std::string_view key) {
  auto change = context.registry->remove_ignored_name(session, key);
  if (!change) return std::nullopt;
  const std::uint16_t type = *change == IgnoreListChange::Removed ? kIgnoreRemovedType : kIgnoreUnchangedType;
  return one_frame(ignore_text_frame(type, command.argument, context.max_payload));
}

std::optional<IgnoreReply> list_ignored(const IgnoreCommandContext& context,
                                        const session_registry::SessionHandle& session, bool utf8) {
  auto list = context.registry->ignore_list_of_session(session);
  if (!list) return std::nullopt;
  auto names = *list ? *list : std::make_shared<const std::vector<std::string>>();
  // The stream never starts unless every frame it will send can be built.
  for (const auto& name : *names) {
    if (!ignore_entry_frame(name, utf8, context.max_payload)) return std::nullopt;
  }
  if (!ignore_count_frame(names->size(), context.max_payload)) return std::nullopt;
  return IgnoreReply{IgnoreListReply{std::move(names)}};
}

}  // namespace

rt::Awaitable<void> stream_ignore_list(IgnoreListStream input) {
  const auto names = std::move(input.names);
  const std::size_t count = names ? names->size() : 0;
  if (names) {
    for (const auto& name : *names) {
      auto frame = ignore_entry_frame(name, input.utf8, input.max_payload);
      if (!frame) {
        auto stopping = input.sink.send(std::nullopt);
        (void)co_await std::move(stopping);
        co_return;
      }
      auto sending = input.sink.send(std::move(*frame));
      const auto sent = co_await std::move(sending);
      if (!sent) co_return;  // the session went away
    }
  }
  auto end = ignore_count_frame(count, input.max_payload);
  auto ending = input.sink.send(std::move(end));
  (void)co_await std::move(ending);
}

std::optional<IgnoreReply> run_ignore_command(const IgnoreCommandContext& context,
                                              const session_registry::SessionHandle& session,
                                              const IgnoreCommand& command, bool utf8) {
  switch (command.kind) {
    case IgnoreCommandKind::Add:
    case IgnoreCommandKind::Remove: {
      const auto name = protocol::decode_wire_text(command.argument, utf8);
      if (!name) return IgnoreReply{EmptyIgnoreReply{}};
      std::string key = encoding::lowercase_chars(*name);
      if (command.kind == IgnoreCommandKind::Add) return add_ignored(context, session, command, std::move(key));
      return remove_ignored(context, session, command, key);
    }
    case IgnoreCommandKind::Clear: {
      auto cleared = context.registry->clear_ignore_list(session);
      if (!cleared) return std::nullopt;
      return one_frame(ignore_text_frame(kIgnoreClearedType, std::to_string(*cleared), context.max_payload));
    }
    case IgnoreCommandKind::List:
      return list_ignored(context, session, utf8);
  }
  return std::nullopt;
}

}  // namespace korvane::ignore_lists
