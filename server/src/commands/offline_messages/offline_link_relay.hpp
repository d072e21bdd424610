#pragma once
// The linked servers' side of the offline-message service: every server of the network keeps a
// copy of every mailbox, so a local write (10502), delete (10503) or clear (10504) goes to every
// linked server as that message, "<user> <argument text>", which each applies to its own copy.
// Start-up installs it in the service's link relay slot over the link broadcaster's slot, which
// the link layer fills while it runs; without a broadcaster nothing is sent, which counts as done.

#include <memory>
#include <string>

#include "commands/offline_messages/offline_message_commands.hpp"
#include "links/privileged_broadcast/link_handover.hpp"
#include "rt/awaitable.hpp"

namespace korvane::offline_messages {

class LinkOfflineRelay final : public OfflineOperationRelay {
 public:
  explicit LinkOfflineRelay(std::shared_ptr<privileged_link_broadcast::LinkBroadcasterSlot> links)
      : links_(std::move(links)) {}

  // False when the link layer refused the message (a text without a CP932 form, or too long).
  rt::Awaitable<bool> relay_operation(std::string user_name, OfflineOperation operation,
                                      std::string argument_text) override;

 private:
  std::shared_ptr<privileged_link_broadcast::LinkBroadcasterSlot> links_;
};

}  // namespace korvane::offline_messages
