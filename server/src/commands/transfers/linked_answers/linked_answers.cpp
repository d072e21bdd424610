#include "commands/transfers/linked_answers/linked_answers.hpp"

#include <optional>
#include <stdexcept>
#include <utility>

#include "arguments.hpp"
#include "message_types.hpp"
#include "wire_text.hpp"

namespace korvane::p2p_transfer {

namespace {

using session_registry::SessionSnapshot;

// How the sessions of one kind of transfer answer are chosen.
enum class AnswerChoice : std::uint8_t { RouteTaken, RouteKept, HolderWithoutPort, HolderWithPort };

struct AnswerRule {
  std::uint16_t type;
  std::size_t file_argument;
  AnswerChoice choice;
};

constexpr AnswerRule kAnswerRules[] = {
    {protocol::kDownloadAckType, 3, AnswerChoice::RouteTaken},
    {protocol::kDownloadErrorType, 1, AnswerChoice::RouteTaken},
    {protocol::kAcceptFailedType, 1, AnswerChoice::RouteTaken},
    {protocol::kDirectBrowseErrorType, 0, AnswerChoice::RouteKept},
    {protocol::kAlternateDownloadAckType, 3, AnswerChoice::HolderWithoutPort},
    {protocol::kUploadRequestType, 1, AnswerChoice::HolderWithPort},
};

const AnswerRule* answer_rule_of(std::uint16_t type) {
  for (const auto& rule : kAnswerRules) {
    if (rule.type == type) return &rule;
  }
  return nullptr;
}

}  // namespace

std::expected<std::vector<SessionSnapshot>, session_registry::SessionRegistryError> select_answer_sessions(
    const user_lookup::LookupContext& context, std::string_view recipient_key, bool link_utf8,
    const protocol::WireMessage& message) {
  const auto& registry = *context.registry;
  const AnswerRule* rule = answer_rule_of(message.type);
  if (!rule) return registry.lookup_user_sessions(recipient_key);
  const std::string_view payload = message.payload.view();
  const auto arguments = protocol::split_arguments(payload);
  if (arguments.size() <= rule->file_argument) return registry.lookup_user_sessions(recipient_key);
  auto argument_text = [&](std::size_t n) {
    return protocol::decode_wire_text(payload.substr(arguments[n].start, arguments[n].size()), link_utf8);
  };
  const std::optional<std::string> other_party = argument_text(0);
  const std::optional<std::string> file = argument_text(rule->file_argument);
  if (!other_party || !file) return registry.lookup_user_sessions(recipient_key);

  switch (rule->choice) {
    case AnswerChoice::HolderWithoutPort:
    case AnswerChoice::HolderWithPort: {
      auto holder = registry.choose_holder_session(recipient_key, *file,
                                                   rule->choice == AnswerChoice::HolderWithoutPort);
      if (!holder) return std::unexpected(holder.error());
      std::vector<SessionSnapshot> chosen;
      if (*holder) chosen.push_back(std::move(**holder));
      return chosen;
    }
    case AnswerChoice::RouteTaken:
      return p2p_transfer::resolve_return_route({context.registry, context.return_routes}, recipient_key,
                                                *other_party, std::string_view(*file), true);
    case AnswerChoice::RouteKept:
      // The direct-browse error names only the other party: a pair route.
      return p2p_transfer::resolve_return_route({context.registry, context.return_routes}, recipient_key,
                                                *other_party, std::nullopt, false);
  }
  return registry.lookup_user_sessions(recipient_key);
}

void LinkedBrowseWaits::begin_wait(std::string requester_key, LinkIdentity link,
                                   rt::mpsc::Sender<LinkedBrowseResult> results) {
  (void)waits_.with([&](std::map<std::string, Wait, std::less<>>& waits) {
    waits.insert_or_assign(std::move(requester_key), Wait{link, std::move(results)});
  });
}

void LinkedBrowseWaits::end_waits_of_links(const std::set<LinkIdentity>& links) {
  (void)waits_.with([&](std::map<std::string, Wait, std::less<>>& waits) {
    std::erase_if(waits, [&](const auto& entry) { return links.contains(entry.second.link); });
  });
}

void LinkedBrowseWaits::poison_for_test() {
  try {
    (void)waits_.with([](auto&) { throw std::runtime_error("poisoned for a test"); });
  } catch (const std::runtime_error&) {
  }
}

std::uint8_t forward_linked_browse_response(LinkedBrowseWaits& waits, std::string_view requester_key,
                                            const LinkIdentity& link, bool utf8,
                                            const protocol::WireMessage& message) {
  auto outcome = waits.waits_.with([&](std::map<std::string, LinkedBrowseWaits::Wait, std::less<>>& table) {
    auto at = table.find(requester_key);
    if (at == table.end()) return kBrowseResultNoWait;
    if (at->second.link != link) return kBrowseResultRefused;
    std::optional<std::string> text = protocol::decode_wire_text(message.payload.view(), utf8);
    if (!text) return kBrowseResultRefused;
    auto offered = at->second.results.try_send(LinkedBrowseResult{message.type, std::move(*text)});
    // The end of the browse closes its queue, taken or not.
    if (message.type == protocol::kBrowseEndType) table.erase(at);
    return offered ? kBrowseResultForwarded : kBrowseResultRefused;
  });
  return outcome.value_or(kBrowseResultNoWait);
}

void forget_session_return_routes(p2p_transfer::ReturnRouteTable& routes, std::string_view requester_name,
                                  const session_registry::SessionHandle& session) {
  routes.forget_session(requester_name, session);
}

}  // namespace korvane::p2p_transfer
