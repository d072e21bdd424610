#pragma once
// The guild message record: one variant per guild message type (9000 to 9081), with the type
// table that ties a variant's index to its type, the reason codes and the relay slots. Pure
// data; the encoder and decoder are guild_encoder.hpp and guild_decoder.hpp.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace korvane::guild {

enum class GuildUserLevel : std::uint8_t { Leech = 0, User = 1, Moderator = 2, Admin = 3, Elite = 4 };

// The reason byte of a refusal: codes 1 to 14 are named, every other byte is kept as it came.
enum class GuildReason : std::uint8_t {
  Shutdown = 1,
  Malformed = 2,
  NoCommonVersion = 3,
  NotRegistered = 4,
  ProofMismatch = 5,
  Duplicate = 6,
  Disabled = 7,
  Network = 8,
  Unavailable = 9,
  RegisteredAsLink = 10,
  PeerChanged = 11,
  NameUnusable = 12,
  SameCluster = 13,
  ClusterIneligible = 14,
};

constexpr std::uint8_t guild_reason_code(GuildReason reason) { return static_cast<std::uint8_t>(reason); }

// What the receive side's error reports (9007) say about one message. The bytes are those of the
// reasons above, but each stands for a fault of a single message rather than of the connection
// (6 here is a message that does not decode, not a duplicate connection), so they are named apart.
enum class GuildReportReason : std::uint8_t { Malformed = 6, NotAllowed = 8, UnknownSender = 13, WrongServer = 14 };

constexpr std::uint8_t guild_report_code(GuildReportReason reason) { return static_cast<std::uint8_t>(reason); }

struct RefusalReason {
  std::optional<GuildReason> named;
  std::uint8_t open = 0;  // the byte of the open case (0 and 15 to 255)

  static RefusalReason of_code(std::uint8_t code) {
    if (code >= 1 && code <= 14) return RefusalReason{static_cast<GuildReason>(code), 0};
    return RefusalReason{std::nullopt, code};
  }
  std::uint8_t code() const { return named ? static_cast<std::uint8_t>(*named) : open; }
  friend bool operator==(const RefusalReason&, const RefusalReason&) = default;
};

// The sub-record of a browse entry (9041).
struct BrowseEntryRecord {
  std::string nick, filename, info;  // info: five printable tokens joined by single spaces
  friend bool operator==(const BrowseEntryRecord&, const BrowseEntryRecord&) = default;
};
// The sub-record of a search result (9051).
struct SearchResultRecord {
  std::string filename, info, nick;
  std::uint32_t address = 0;
  std::string tail;
  friend bool operator==(const SearchResultRecord&, const SearchResultRecord&) = default;
};
// The sub-record of a transfer answer (9061, 9064).
struct TransferAnswerRecord {
  std::string target;
  std::uint32_t address = 0;
  std::uint16_t port = 0;
  std::string filename, hash;
  std::uint8_t speed = 0;
  friend bool operator==(const TransferAnswerRecord&, const TransferAnswerRecord&) = default;
};

struct Hello {
  std::uint16_t min_version = 0, max_version = 0;
  std::string srv, nonce, capabilities, abbr;
  friend bool operator==(const Hello&, const Hello&) = default;
};
struct HelloReply {
  std::uint16_t version = 0;
  std::string srv, nonce, capabilities, abbr;
  friend bool operator==(const HelloReply&, const HelloReply&) = default;
};
struct InitiatorProof {
  std::string proof;
  friend bool operator==(const InitiatorProof&, const InitiatorProof&) = default;
};
struct AcceptorProof {
  std::string proof;
  friend bool operator==(const AcceptorProof&, const AcceptorProof&) = default;
};
struct Ping {
  std::string cookie;
  friend bool operator==(const Ping&, const Ping&) = default;
};
struct Pong {
  std::string cookie;
  friend bool operator==(const Pong&, const Pong&) = default;
};
struct Refusal {
  RefusalReason reason;
  std::string description;
  friend bool operator==(const Refusal&, const Refusal&) = default;
};
struct ErrorReport {
  std::uint16_t target_type = 0;
  std::uint8_t reason = 0;
  std::string detail;
  friend bool operator==(const ErrorReport&, const ErrorReport&) = default;
};
struct ServerList {
  std::string srv;
  std::vector<std::string> servers;
  friend bool operator==(const ServerList&, const ServerList&) = default;
};
struct UserOnline {
  std::string srv, nick;
  std::int64_t login_time = 0;
  GuildUserLevel level = GuildUserLevel::User;
  std::uint32_t shared = 0;
  std::uint8_t speed = 0;
  std::string client;
  std::uint32_t flags = 0;
  friend bool operator==(const UserOnline&, const UserOnline&) = default;
};
struct UserOffline {
  std::string srv, nick;
  friend bool operator==(const UserOffline&, const UserOffline&) = default;
};
struct UserCount {
  std::string srv;
  std::uint32_t announced = 0;
  friend bool operator==(const UserCount&, const UserCount&) = default;
};
struct ChannelMemberFields {
  std::string srv, ch, nick;
  std::uint32_t shared = 0;
  std::uint8_t speed = 0;
  friend bool operator==(const ChannelMemberFields&, const ChannelMemberFields&) = default;
};
struct ChannelJoin : ChannelMemberFields {};
struct ChannelPart : ChannelMemberFields {};
struct ChannelTextFields {
  std::string srv, ch, nick, text;
  friend bool operator==(const ChannelTextFields&, const ChannelTextFields&) = default;
};
struct ChannelText : ChannelTextFields {};
struct ChannelEmote : ChannelTextFields {};
struct ChannelNotice {
  std::string srv, ch, text;
  friend bool operator==(const ChannelNotice&, const ChannelNotice&) = default;
};
struct PrivateMessage {
  std::string srv, nick, target, text;
  friend bool operator==(const PrivateMessage&, const PrivateMessage&) = default;
};
struct PrivateMessageFailure {
  std::string srv, nick, target;
  std::uint8_t reason = 0;
  friend bool operator==(const PrivateMessageFailure&, const PrivateMessageFailure&) = default;
};
struct BrowseRequest {
  std::string srv;
  std::uint32_t request_id = 0;
  std::string nick;
  std::uint32_t max_count = 0;
  std::string target;
  friend bool operator==(const BrowseRequest&, const BrowseRequest&) = default;
};
struct BrowseEntry {
  std::string srv;
  std::uint32_t request_id = 0;
  BrowseEntryRecord entry;
  friend bool operator==(const BrowseEntry&, const BrowseEntry&) = default;
};
struct BrowseEnd {
  std::string srv;
  std::uint32_t request_id = 0;
  std::uint8_t status = 0;
  std::string nick;
  std::uint32_t count = 0;
  friend bool operator==(const BrowseEnd&, const BrowseEnd&) = default;
};
struct RequestCancel {
  std::string srv;
  std::uint32_t request_id = 0;
  friend bool operator==(const RequestCancel&, const RequestCancel&) = default;
};
struct SearchRequest {
  std::string srv;
  std::uint32_t request_id = 0;
  std::string nick;
  std::uint32_t max_count = 0;
  std::string query;
  friend bool operator==(const SearchRequest&, const SearchRequest&) = default;
};
struct SearchResult {
  std::string srv;
  std::uint32_t request_id = 0;
  SearchResultRecord result;
  friend bool operator==(const SearchResult&, const SearchResult&) = default;
};
struct SearchEnd {
  std::string srv;
  std::uint32_t request_id = 0;
  std::uint8_t status = 0;
  std::uint32_t count = 0;
  friend bool operator==(const SearchEnd&, const SearchEnd&) = default;
};
struct TransferFileFields {
  std::string srv, nick, target, filename;
  friend bool operator==(const TransferFileFields&, const TransferFileFields&) = default;
};
struct TransferRequest : TransferFileFields {};
struct TransferRequestAlternate : TransferFileFields {};
struct TransferError : TransferFileFields {};
struct TransferAnswerFields {
  std::string srv, nick;
  TransferAnswerRecord answer;
  friend bool operator==(const TransferAnswerFields&, const TransferAnswerFields&) = default;
};
struct TransferAnswer : TransferAnswerFields {};
struct TransferAnswerAlternate : TransferAnswerFields {};
struct TransferFailure {
  std::string srv, nick;
  std::uint8_t reason = 0;
  std::string target, filename;
  friend bool operator==(const TransferFailure&, const TransferFailure&) = default;
};
struct RelayedMessage {
  std::string srv;
  std::uint16_t code = 0;
  std::string nick;
  std::uint32_t address = 0;
  std::uint16_t port = 0;
  std::string body;
  friend bool operator==(const RelayedMessage&, const RelayedMessage&) = default;
};
struct RelayFailure {
  std::string srv;
  std::uint16_t code = 0;
  std::string nick, target;
  std::uint8_t reason = 0;
  friend bool operator==(const RelayFailure&, const RelayFailure&) = default;
};

// In the order of kGuildMessageTypes.
using GuildMessage =
    std::variant<Hello, HelloReply, InitiatorProof, AcceptorProof, Ping, Pong, Refusal, ErrorReport, ServerList,
                 UserOnline, UserOffline, UserCount, ChannelJoin, ChannelPart, ChannelText, ChannelEmote,
                 ChannelNotice, PrivateMessage, PrivateMessageFailure, BrowseRequest, BrowseEntry, BrowseEnd,
                 RequestCancel, SearchRequest, SearchResult, SearchEnd, TransferRequest, TransferAnswer,
                 TransferRequestAlternate, TransferError, TransferAnswerAlternate, TransferFailure, RelayedMessage,
                 RelayFailure>;

inline constexpr std::array<std::uint16_t, 34> kGuildMessageTypes{
    9000, 9001, 9002, 9003, 9004, 9005, 9006, 9007, 9008, 9010, 9011, 9012, 9020, 9021, 9022, 9023, 9024,
    9030, 9031, 9040, 9041, 9042, 9043, 9050, 9051, 9052, 9060, 9061, 9062, 9063, 9064, 9065, 9080, 9081};
static_assert(kGuildMessageTypes.size() == std::variant_size_v<GuildMessage>);

inline constexpr std::uint16_t kGuildHelloType = 9000;
inline constexpr std::uint16_t kGuildHelloReplyType = 9001;
inline constexpr std::uint16_t kGuildInitiatorProofType = 9002;
inline constexpr std::uint16_t kGuildAcceptorProofType = 9003;
inline constexpr std::uint16_t kGuildRefusalType = 9006;
// Every guild payload fits this; every guild sender frames with it.
inline constexpr std::size_t kGuildMaxPayload = 65535;

inline std::uint16_t guild_message_type(const GuildMessage& message) { return kGuildMessageTypes[message.index()]; }

// The variant index of a type among the 34; none for any other type.
std::optional<std::size_t> guild_type_index(std::uint16_t type);

// The capability words by number: 0 chat, 1 im, 2 browse, 3 search, 4 xfer, and this server's
// own 5 msgserv. A peer ignores a word it does not know, so only a peer of this software
// announces msgserv back: it keeps offline messages relayed with code 10502.
inline constexpr std::array<std::string_view, 6> kGuildCapabilityWords{"chat",   "im",   "browse",
                                                                        "search", "xfer", "msgserv"};
// The words every guild peer may know; the others are shown to nobody outside the guild.
inline constexpr std::size_t kGuildCommonCapabilityCount = 5;
// The numbers of the capabilities that the dispatch and the relays check, as in the words above.
inline constexpr std::uint8_t kChatCapability = 0;
inline constexpr std::uint8_t kXferCapability = 4;
inline constexpr std::uint8_t kMsgservCapability = 5;

// The client messages a RelayedMessage may carry, by slot (0 to 7). Slot 7 (10502) is an offline
// message for the receiving server to keep in its user's mailbox, never delivered as it comes.
inline constexpr std::array<std::uint16_t, 8> kGuildRelayCodes{430, 619, 626, 640, 641, 751, 752, 10502};
inline constexpr std::uint8_t kGuildOfflineMessageSlot = 7;
std::optional<std::uint8_t> map_guild_relay_code(std::uint16_t code);

// The body of a relayed client message.
struct RelayedChannelInvite {
  std::string target, channel;
  friend bool operator==(const RelayedChannelInvite&, const RelayedChannelInvite&) = default;
};
struct RelayedQueueLimit {
  std::string target, filename;
  std::optional<std::uint64_t> limit;
  friend bool operator==(const RelayedQueueLimit&, const RelayedQueueLimit&) = default;
};
struct RelayedUserNotice {
  std::string target;
  std::optional<std::string> text;
  friend bool operator==(const RelayedUserNotice&, const RelayedUserNotice&) = default;
};
struct RelayedDirectBrowse {
  std::string target;
  friend bool operator==(const RelayedDirectBrowse&, const RelayedDirectBrowse&) = default;
};
using RelayedBody = std::variant<RelayedChannelInvite, RelayedQueueLimit, RelayedUserNotice, RelayedDirectBrowse>;

}  // namespace korvane::guild
