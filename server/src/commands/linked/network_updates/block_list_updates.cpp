#include "commands/linked/network_updates/block_list_updates.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "commands/linked/network_updates/link_settings_read.hpp"
#include "rt/runtime/blocking.hpp"
#include "shares/filename_blocklist/filename_block_store.hpp"
#include "wire_text.hpp"

namespace korvane::linked_commands {

using filename_blocklist::FilenameBlockListError;
using link_events::LinkEvent;
using link_events::LinkEventDisposition;

namespace {

// What one change did: nothing to report, or a refusal or error to log.
using BlockChange = std::expected<void, FilenameBlockListError>;

BlockChange clear_rules(const filename_blocklist::FilenameBlockList& list) {
  return filename_blocklist::clear_filename_block_rules(list);
}

// A rule that is no rule once normalised (or is there already) changes nothing.
BlockChange add_rule(const filename_blocklist::FilenameBlockList& list, const std::string& text) {
  auto added = filename_blocklist::add_filename_block_rule(list, text);
  if (!added && added.error().kind == FilenameBlockListError::Kind::InvalidRule) return {};
  if (!added) return std::unexpected(std::move(added.error()));
  return {};
}

}  // namespace

rt::Awaitable<LinkEventDisposition> apply_linked_block_list_update(const LinkedCommandContext& context,
                                                                 const LinkEvent& event) {
  if (event.route == link_events::LinkEventRoute::Relayed) co_return LinkEventDisposition::Consumed;
  const LinkEventDisposition done = event.route == link_events::LinkEventRoute::Broadcast
                                        ? LinkEventDisposition::Applied
                                        : LinkEventDisposition::Consumed;
  const std::optional<server_link_persistence::ServerLinkSettings> settings = co_await read_stored_link_settings(context);
  if (!settings || !settings->sync_blocks || !context.server.filename_blocklist) co_return done;

  std::function<BlockChange()> change;
  if (event.message.type == kLinkedBlockListClearType) {
    change = [list = context.server.filename_blocklist] { return clear_rules(*list); };
  } else {
    std::optional<std::string> rule =
        protocol::decode_wire_text(event.message.payload.view(), link_events::is_utf8(event));
    // A rule that does not read is skipped, so that the rules after it still arrive.
    if (!rule || rule->empty()) co_return done;
    change = [list = context.server.filename_blocklist, rule = std::move(*rule)] { return add_rule(*list, rule); };
  }
  const BlockChange changed = co_await rt::run_blocking(std::move(change));
  if (changed) co_return done;
  if (changed.error().kind == FilenameBlockListError::Kind::RuleTooShort) {
    write_link_line(context, std::string(kLinkedBlockRuleTooShort) + "\n");
    co_return done;
  }
  write_link_line(context, std::string(kLinkedBlockListDegraded) + changed.error().display() + "\n");
  co_return LinkEventDisposition::Rejected;
}

}  // namespace korvane::linked_commands
