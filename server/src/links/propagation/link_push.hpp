#pragma once
// What the consent, points, registered-account and share-count pushers are told: the name of the user or
// account whose state changed, and for an account whether the change was a password notice
// (whose e-mail address travels with it), with the order of the account's password as this server
// holds it. The producers send it without waiting on an unbounded
// queue; a queue that is closed (no links) drops it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "messages/links/ordered_change.hpp"
#include "rt/sync/mpsc.hpp"
#include "storage/points/point_accounts.hpp"

namespace korvane::server_link {

class LinkPush {
 public:
  enum class Kind : std::uint8_t { Change = 0, PasswordNotice = 1 };
  explicit LinkPush(std::string changed_name, Kind change_kind = Kind::Change)
      : name(std::move(changed_name)), kind(change_kind) {}

  std::string name;
  Kind kind = Kind::Change;
  // The order of the password the account holds here, sent to the peers that read it; none when
  // this server holds none for it.
  std::optional<protocol::ChangeOrder> password_order;
};

using LinkPushMessage = std::shared_ptr<const LinkPush>;
using LinkPushSender = rt::mpsc::UnboundedSender<LinkPushMessage>;
using LinkPushReceiver = rt::mpsc::Receiver<LinkPushMessage>;

// Sends the change; a closed queue drops it.
inline void push_link_change(LinkPushSender& sender, std::string name, LinkPush::Kind kind = LinkPush::Kind::Change,
                             std::optional<protocol::ChangeOrder> password_order = std::nullopt) {
  auto push = std::make_shared<LinkPush>(std::move(name), kind);
  push->password_order = std::move(password_order);
  (void)sender.send(std::move(push));
}

// The point store's observer: each account whose balance changed goes to the points pusher.
class LinkBalanceObserver final : public points::BalanceChangeObserver {
 public:
  explicit LinkBalanceObserver(LinkPushSender changes) : changes_(std::move(changes)) {}
  void balance_changed(std::string_view user_name) override {
    LinkPushSender changes = changes_;
    push_link_change(changes, std::string(user_name));
  }

 private:
  const LinkPushSender changes_;
};

}  // namespace korvane::server_link
