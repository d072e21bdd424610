#include "links/queries/linked_share_query_context.hpp"

#include <random>
#include <utility>

#include "links/queries/link_query_worker.hpp"
#include "links/queries/remote_query_start.hpp"
#include "name_key.hpp"
#include "rt/tasks/task.hpp"
#include "sip_hash.hpp"

namespace korvane::link_queries {
namespace {

// Drawn once per process, so that nobody can pick names whose hashes all meet.
const std::array<std::uint64_t, 2>& search_key_seed() {
  static const std::array<std::uint64_t, 2> seed = [] {
    std::random_device device;
    return std::array<std::uint64_t, 2>{(std::uint64_t{device()} << 32) ^ device(),
                                        (std::uint64_t{device()} << 32) ^ device()};
  }();
  return seed;
}

}  // namespace

std::size_t SearchKeyHash::operator()(const SearchKey& key) const noexcept {
  auto state = protocol::SipHashState::keyed(search_key_seed());
  state.absorb_text<1>(key.name);
  state.v2 ^= 0xFF;
  std::uint64_t hash = state.squeeze<3>();
  for (const std::uint64_t word : key.session) hash ^= word + 0x9E3779B97F4A7C15ull + (hash << 6) + (hash >> 2);
  return static_cast<std::size_t>(hash);
}

SearchKey make_search_key(std::string name_key, const session_registry::SessionHandle& session) {
  return SearchKey{std::move(name_key), {session.id.high(), session.id.low(), session.generation}};
}

ActiveSearch* find_active_search(ActiveSearchMap& searches, const SearchKey& key) {
  const auto found = searches.find(key);
  return found == searches.end() ? nullptr : &found->second;
}

LinkedShareQueryContext::LinkedShareQueryContext(LinkedQueryServices services, std::uint64_t max_payload,
                                                 rt::mpsc::Sender<LinkQueryJob> link_queries)
    : services_(std::move(services)), link_queries_(std::move(link_queries)), max_payload_(max_payload) {}

rt::Awaitable<std::optional<shares::RemoteQueryStream>> LinkedShareQueryContext::start_remote_share_query(
    shares::RemoteQueryStart start) {
  std::shared_ptr<LinkedShareQueryContext> self = shared_from_this();
  co_return co_await link_queries::start_remote_share_query(std::move(self), std::move(start));
}

void LinkedShareQueryContext::set_link_runtime(std::weak_ptr<server_link::LinkRuntime> runtime) {
  (void)link_runtime_.with([&](std::weak_ptr<server_link::LinkRuntime>& held) { held = std::move(runtime); });
}

std::shared_ptr<server_link::LinkRuntime> LinkedShareQueryContext::upgrade_link_runtime() const {
  auto held = link_runtime_.with([](const std::weak_ptr<server_link::LinkRuntime>& runtime) { return runtime.lock(); });
  return held ? std::move(*held) : nullptr;
}

LinkQueryOffer LinkedShareQueryContext::offer_link_query_job(LinkQueryJob job) {
  auto sent = link_queries_.try_send(std::move(job));
  if (sent) return LinkQueryOffer::Queued;
  return sent.error().kind == rt::mpsc::TrySendErrorKind::Full ? LinkQueryOffer::Full : LinkQueryOffer::Closed;
}

std::shared_ptr<LinkedShareQueryContext> build_linked_share_query_context(LinkedQueryServices services,
                                                                          std::uint64_t max_payload) {
  auto [sender, receiver] = rt::mpsc::bounded<LinkQueryJob>(kLinkQueryQueueCapacity);
  const rt::IoContextRef where = services.launch.where;
  auto context = std::make_shared<LinkedShareQueryContext>(std::move(services), max_payload, std::move(sender));
  rt::spawn(where, run_link_query_worker(context, std::move(receiver)));  // holds the context weakly
  return context;
}

std::shared_ptr<LinkedShareQueryContext> linked_query_context(const std::shared_ptr<shares::LinkedShareQuery>& slot) {
  return std::dynamic_pointer_cast<LinkedShareQueryContext>(slot);
}

std::optional<rt::mpsc::Receiver<protocol::Bytes>> open_inbound_browse(LinkedShareQueryContext& context,
                                                                       std::string_view nickname,
                                                                       std::uint64_t identity, std::uint32_t value,
                                                                       std::size_t capacity) {
  std::string key = encoding::lowercase_chars(nickname);
  auto opened = context.inbound_browses().with(
      [&](std::unordered_map<std::string, InboundBrowse>& table) -> std::optional<rt::mpsc::Receiver<protocol::Bytes>> {
        if (table.contains(key)) return std::nullopt;
        auto [sender, receiver] = rt::mpsc::bounded<protocol::Bytes>(capacity == 0 ? 1 : capacity);
        table.emplace(std::move(key), InboundBrowse{std::move(sender), identity, value});
        return std::move(receiver);
      });
  if (!opened) return std::nullopt;
  return std::move(*opened);
}

void close_inbound_browse(LinkedShareQueryContext& context, std::string_view nickname) {
  const std::string key = encoding::lowercase_chars(nickname);
  std::optional<InboundBrowse> removed;  // its sender is dropped after the lock is released
  (void)context.inbound_browses().with([&](std::unordered_map<std::string, InboundBrowse>& table) {
    const auto found = table.find(key);
    if (found == table.end()) return;
    removed.emplace(std::move(found->second));
    table.erase(found);
  });
}

rt::Awaitable<bool> offer_inbound_browse_answer(LinkedShareQueryContext& context, std::string_view nickname,
                                                std::uint64_t identity, std::uint32_t value, protocol::Bytes frame) {
  const std::string key = encoding::lowercase_chars(nickname);
  // A copy of the sender, so that the wait for a free place holds no lock.
  auto found = context.inbound_browses().with(
      [&](std::unordered_map<std::string, InboundBrowse>& table) -> std::optional<rt::mpsc::Sender<protocol::Bytes>> {
        const auto at = table.find(key);
        if (at == table.end() || at->second.identity != identity || at->second.value != value) return std::nullopt;
        return at->second.answers;
      });
  if (!found || !*found) co_return false;
  rt::mpsc::Sender<protocol::Bytes> answers = std::move(**found);
  auto sent = co_await answers.send(std::move(frame));
  co_return sent.has_value();
}

}  // namespace korvane::link_queries
