#pragma once
// The addresses that the host names of the host-name rules resolved to, by rule id, kept in one
// shared cache: the hourly refresh writes it, the rule evaluation reads it (as its
// HostAddressResolver), so that no connection waits for a name lookup. A reader sees either the
// old or the new list of a rule, never a part of one (addresses_of_rule).

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "settings/access_rules/access_rule_match.hpp"
#include "storage/db/main_database.hpp"
#include "rt/sync/sync.hpp"

namespace korvane::access_rules {

class ResolvedRuleAddresses {
 public:
  // Replaces the rule's list; an empty list changes nothing. A poisoned lock leaves the cache as
  // it was.
  void store_resolved_rule_addresses(std::int64_t rule_id, std::vector<PeerAddress> addresses);
  // Drops the lists of every rule not in `seen`. A poisoned lock leaves the cache as it was.
  void retain_resolved_rules(const std::set<std::int64_t>& seen);
  // The rule's list; empty when none is known or the lock is poisoned.
  std::vector<PeerAddress> addresses_of_rule(std::int64_t rule_id) const;

  // Held only to copy, insert or remove one list, never across a lookup.
 private:
  mutable rt::Mutex<std::map<std::int64_t, std::vector<PeerAddress>>> lists_;
};

}  // namespace korvane::access_rules

namespace korvane::access_control {

// What the access-rule refresh holds: the database of the rules and the cache it keeps.
class AccessRuleDatabase {
 public:
  AccessRuleDatabase(db::MainDatabase rules_database, std::shared_ptr<access_rules::ResolvedRuleAddresses> cache)
      : database(std::move(rules_database)), resolved(std::move(cache)) {}
  db::MainDatabase database;
  std::shared_ptr<access_rules::ResolvedRuleAddresses> resolved;
};

}  // namespace korvane::access_control
