#include "messages/ncp/ncp_texts.hpp"

#include "cp932.hpp"
#include "messages/links/link_envelope.hpp"
#include "messages/message_encoding.hpp"
#include "messages/shares/share_tokens.hpp"

namespace korvane::protocol {
namespace {

constexpr std::string_view kWithdraw = "withdraw";
constexpr std::string_view kDeclare = "declare ";
constexpr std::string_view kFind = "find ";
constexpr std::string_view kAttach = "attach ";
constexpr std::size_t kHexRootSize = 64;
constexpr std::uint64_t kMaxFileSize = 0x7FFFFFFFFFFFFFFF;
constexpr std::size_t kAttachGroup = 3;

}  // namespace

std::optional<NumberList> parse_number_list(std::string_view text) {
  NumberList list;
  const auto space = text.find(' ');
  const auto first = parse_decimal_u16(text.substr(0, space));
  if (!first) return std::nullopt;
  list.first = *first;
  if (space == std::string_view::npos) return list;
  std::string_view rest = text.substr(space + 1);
  while (true) {
    const auto next = rest.find(' ');
    const auto type = parse_decimal_u16(rest.substr(0, next));
    if (!type) return std::nullopt;
    list.types.push_back(*type);
    if (next == std::string_view::npos) return list;
    rest.remove_prefix(next + 1);
  }
}

std::string format_number_list(const NumberList& list) {
  return format_name_and_types(join_fields({Field::number(list.first)}), list.types);
}

std::string format_name_and_types(std::string_view name, std::span<const std::uint16_t> types) {
  std::string text(name);
  for (const auto type : types) text += " " + join_fields({Field::number(type)});
  return text;
}

std::optional<RootDeclaration> parse_root_declaration(std::string_view payload) {
  if (payload == kWithdraw) return WithdrawRoot{};
  if (payload.size() != kDeclare.size() + kHexRootSize || !payload.starts_with(kDeclare)) {
    return std::nullopt;
  }
  const auto root = parse_hex_digest(payload.substr(kDeclare.size()));
  if (!root) return std::nullopt;
  return DeclareRoot{*root};
}

std::string format_name_and_root(std::string_view name, const RootHash& root) {
  return join_fields({Field::text(name), Field::text(hex_digest(root))});
}

std::optional<AttachEntry> parse_attach_entry(std::string_view file_name, std::string_view size,
                                              std::string_view root) {
  if (!encoding::is_canonical_cp932(file_name)) return std::nullopt;
  const auto file_size = parse_decimal_u64(size);
  if (!file_size || *file_size == 0 || *file_size > kMaxFileSize) return std::nullopt;
  const auto root_hash = parse_hex_digest(root);
  if (!root_hash) return std::nullopt;
  return AttachEntry{Bytes::copy_of(file_name), *file_size, *root_hash};
}

std::optional<std::vector<AttachEntry>> collect_attach_entries(
    std::span<const std::string_view> arguments) {
  std::vector<AttachEntry> entries;
  for (std::size_t i = 0; i + kAttachGroup <= arguments.size(); i += kAttachGroup) {
    auto entry = parse_attach_entry(arguments[i], arguments[i + 1], arguments[i + 2]);
    if (!entry) return std::nullopt;
    entries.push_back(std::move(*entry));
  }
  return entries;
}

std::optional<HashCommand> parse_hash_command(const Bytes& payload) {
  const auto text = payload.view();
  if (text.size() < kFind.size()) return std::nullopt;
  if (text.starts_with(kFind)) {
    if (text.size() != kFind.size() + kHexRootSize) return std::nullopt;
    const auto root = parse_hex_digest(text.substr(kFind.size()));
    if (!root) return std::nullopt;
    return FindRoot{*root};
  }
  if (!text.starts_with(kAttach)) return std::nullopt;
  const auto arguments = tokenize_share_payload(text.substr(kAttach.size()));
  if (!arguments || arguments->empty() || arguments->size() % kAttachGroup != 0) {
    return std::nullopt;
  }
  auto entries = collect_attach_entries(*arguments);
  if (!entries) return std::nullopt;
  return AttachFiles{std::move(*entries)};
}

}  // namespace korvane::protocol
