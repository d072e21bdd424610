#include "app/import/facenap/file_readers/users_file.hpp"

#include <algorithm>
#include <cstring>
#include <span>

#include <fmt/format.h>

#include "app/import/facenap/first_seen_keys.hpp"
#include "huge_pages.hpp"
#include "app/import/facenap/keyed_hash.hpp"
#include "ascii_case.hpp"
#include "cp932.hpp"
#include "name_key.hpp"

namespace korvane::facenap {
namespace {

constexpr std::string_view kVersionHeader = "# version 3";
constexpr std::string_view kVersionPrefix = "# version";
constexpr std::size_t kFaceNapFields = 12;
constexpr std::size_t kSlavaNapFields = 11;
constexpr std::uint64_t kConsoleLevel = 5;

// Whether the eight bytes at `bytes` are all letters 'a' (0x61) to 'p' (0x70), tested at once:
// with no byte at 0x80 or above, no carry or borrow below crosses from one byte to the next.
bool all_letters_a_to_p(const char* bytes) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  std::uint64_t word = 0;
  std::memcpy(&word, bytes, sizeof word);
  if ((word & kHighBits) != 0) return false;
  const std::uint64_t at_least_a = (word | kHighBits) - 0x6161616161616161ULL;  // high bit kept from 0x61
  const std::uint64_t past_p = word + 0x0F0F0F0F0F0F0F0FULL;                   // high bit set from 0x71
  return (at_least_a & kHighBits) == kHighBits && (past_p & kHighBits) == 0;
}

// Whether a name is its own name key, as most are: ASCII without capitals, and characters of
// U+3000 to U+9FFF (CJK punctuation, kana and ideographs, lead bytes 0xE3 to 0xE9), all of which
// the key's fold keeps as they are. The key of any other name is its fold.
bool is_own_name_key(std::string_view name) {
  const auto* at = reinterpret_cast<const unsigned char*>(name.data());
  const auto* end = at + name.size();
  while (at != end) {
    const unsigned char lead = *at;
    if (lead < 0x80) {
      if (lead >= 'A' && lead <= 'Z') return false;
      ++at;
      continue;
    }
    if (lead < 0xE3 || lead > 0xE9 || end - at < 3 || (at[1] & 0xC0) != 0x80 || (at[2] & 0xC0) != 0x80) return false;
    at += 3;
  }
  return true;
}

struct UsersReader {
  FaceNapUsersFile result;
  bool header_seen = false;
  std::uint64_t first_data_line = 0;
  // The name keys of the users kept so far, checked for duplicates once every line is read.
  FirstSeenKeys name_keys;
  KeyedHash hash_name_key;
  std::vector<std::string_view> fields;  // reused from line to line
  std::string_view bytes;  // the whole file
  // The total size of the kept password fields; until the store is built at the end, each
  // record's password offset is its field's place in the file.
  std::size_t password_bytes = 0;

  // Out of the line loop: nearly every line of a large file has no issue.
  [[gnu::noinline, gnu::cold]] void issue(FaceNapUserIssueKind kind, std::uint64_t line, std::string_view field = {}) {
    result.issues.push_back(FaceNapUserIssue{kind, field, std::nullopt, line});
  }

  // Drops every user whose name key an earlier user has, as if it had never been kept: its name
  // and password leave the stores, and its issue (in place of one for its password) goes among
  // the others in line order. The first user of each key stays.
  void drop_duplicate_names() {
    const auto duplicates = name_keys.duplicates([&](std::uint32_t a, std::uint32_t b) {
      return encoding::lowercase_chars(result.name_of(result.users[a])) ==
             encoding::lowercase_chars(result.name_of(result.users[b]));
    });
    if (duplicates.empty()) return;
    // The first users' lines, read before the users move down over them.
    std::vector<std::uint64_t> first_lines;
    first_lines.reserve(duplicates.size());
    for (const auto& duplicate : duplicates) first_lines.push_back(result.users[duplicate.first].line);
    std::vector<FaceNapUserIssue> issues;
    issues.reserve(result.issues.size() + duplicates.size());
    auto next_issue = result.issues.begin();
    auto next_duplicate = duplicates.begin();
    std::size_t kept = 0;
    std::size_t names = 0;
    for (std::size_t index = 0; index < result.users.size(); ++index) {
      FaceNapUserRecord& user = result.users[index];
      const bool duplicate = next_duplicate != duplicates.end() && next_duplicate->index == index;
      if (duplicate) {
        while (next_issue != result.issues.end() && next_issue->line < user.line) issues.push_back(*next_issue++);
        // A duplicate is not also reported for its password.
        if (next_issue != result.issues.end() && next_issue->line == user.line) ++next_issue;
        const std::uint64_t first_line = first_lines[static_cast<std::size_t>(next_duplicate - duplicates.begin())];
        issues.push_back(FaceNapUserIssue{FaceNapUserIssueKind::DuplicateName, {}, first_line, user.line});
        password_bytes -= user.password_size;
        ++next_duplicate;
        continue;
      }
      // The names lie in the users' order, so each kept one moves down, if at all.
      std::memmove(result.name_store.data() + names, result.name_store.data() + user.name.offset, user.name.size);
      user.name.offset = static_cast<std::uint32_t>(names);
      names += user.name.size;
      result.users[kept++] = user;
    }
    issues.insert(issues.end(), next_issue, result.issues.end());
    result.issues = std::move(issues);
    result.users.resize(kept);
    result.name_store.resize(names);
  }

  // Room for `more` bytes after the name store's end, out of the line loop: the store is made
  // as large as the file at the start, which only a file of long non-ASCII names outgrows.
  [[gnu::noinline, gnu::cold]] void grow_name_store(std::size_t more) {
    std::string& store = result.name_store;
    store.reserve(std::max(store.capacity() * 2, store.size() + more));
  }

  // Decodes a name onto the end of the name store (at most three bytes for each of its bytes),
  // without first clearing the room it may take; false, with the store unchanged, when the name
  // is not CP932.
  bool append_decoded_name(std::string_view field) {
    std::string& store = result.name_store;
    const std::size_t kept = store.size();
    if (store.capacity() - kept < field.size() * 3) grow_name_store(field.size() * 3);
    bool decoded = false;
    store.resize_and_overwrite(kept + field.size() * 3, [&](char* data, std::size_t size) {
      const auto written = encoding::decode_cp932_into(field, std::span<char>(data + kept, size - kept));
      decoded = written.has_value();
      return kept + (decoded ? *written : 0);
    });
    return decoded;
  }

  // A line refused after its name was decoded: the name leaves the store, the issue is kept.
  [[gnu::noinline, gnu::cold]] void drop_line(std::size_t name_offset, FaceNapUserIssueKind kind, std::uint64_t line,
                                              std::string_view field) {
    result.name_store.resize(name_offset);
    issue(kind, line, field);
  }

  // The fields after the layout check; a line that fails records its issue and is dropped.
  void read_fields(const std::vector<std::string_view>& fields, std::uint64_t line) {
    const std::size_t name_offset = result.name_store.size();
    if (!append_decoded_name(fields[0])) return issue(FaceNapUserIssueKind::UndecodableName, line);
    const auto drop = [&](FaceNapUserIssueKind kind, std::string_view field = {}) {
      drop_line(name_offset, kind, line, field);
    };
    const bool password_usable = is_slavanap_password_form(fields[1]);
    const auto level = parse_count_field(fields[2]);
    if (!level) return drop(FaceNapUserIssueKind::InvalidNumber, "level");
    if (*level == kConsoleLevel) return drop(FaceNapUserIssueKind::ConsoleLevel);
    if (*level > kConsoleLevel) return drop(FaceNapUserIssueKind::InvalidLevel);
    const auto downloads = parse_count_field(fields[3]);
    if (!downloads) return drop(FaceNapUserIssueKind::InvalidNumber, "downloads");
    const auto uploads = parse_count_field(fields[4]);
    if (!uploads) return drop(FaceNapUserIssueKind::InvalidNumber, "uploads");
    const auto last_ip = parse_canonical_ipv4(fields[5]);
    if (!last_ip) return drop(FaceNapUserIssueKind::InvalidIpAddress);
    const auto last_seen = parse_count_field(fields[6]);
    if (!last_seen) return drop(FaceNapUserIssueKind::InvalidNumber, "last_seen");
    const auto state_bits = parse_count_field(fields[7]);
    if (!state_bits || *state_bits > 0xFFFFFFFFu) return drop(FaceNapUserIssueKind::InvalidNumber, "state_bits");
    std::optional<std::int64_t> points;
    if (result.layout == FaceNapLayout::FaceNap) {
      points = parse_signed_decimal(fields[8]);
      if (!points) return drop(FaceNapUserIssueKind::InvalidNumber, "points");
    }
    const auto name_size = static_cast<std::uint32_t>(result.name_store.size() - name_offset);
    const std::string_view name(result.name_store.data() + name_offset, name_size);
    const auto index = static_cast<std::uint32_t>(result.users.size());
    const std::uint64_t hash = is_own_name_key(name) ? hash_name_key(name) : hash_name_key(encoding::lowercase_chars(name));
    name_keys.add(static_cast<std::uint32_t>(hash), index);
    if (password_usable) {
      password_bytes += fields[1].size();
    } else {
      issue(FaceNapUserIssueKind::UnusablePassword, line);
    }
    FaceNapUserRecord& record = result.users.emplace_back();
    record.name = TextSpan{static_cast<std::uint32_t>(name_offset), name_size};
    if (password_usable) {
      record.password_offset = static_cast<std::uint32_t>(fields[1].data() - bytes.data());
      record.password_size = static_cast<std::uint8_t>(fields[1].size());
    }
    record.level = static_cast<std::uint8_t>(*level);
    record.downloads = *downloads;
    record.uploads = *uploads;
    record.last_ip = *last_ip;
    record.last_seen = *last_seen;
    record.state_bits = static_cast<std::uint32_t>(*state_bits);
    record.has_points = points.has_value();
    record.points_value = points.value_or(0);
    record.line = static_cast<std::uint32_t>(line);
  }

  // A data line after the header; an error refuses the file.
  std::optional<FaceNapUsersError> read_data_line(std::string_view text, std::uint64_t line) {
    // The rest of the file after the line may be read by the splitter.
    split_facenap_fields_into(text, static_cast<std::size_t>(bytes.data() + bytes.size() - text.data()), fields);
    const std::size_t count = fields.size();
    if (count != kFaceNapFields && count != kSlavaNapFields) {
      return FaceNapUsersError{FaceNapUsersErrorKind::UnknownLayout, line, count, 0, 0};
    }
    const FaceNapLayout layout = count == kFaceNapFields ? FaceNapLayout::FaceNap : FaceNapLayout::SlavaNap;
    if (result.layout == FaceNapLayout::None) {
      result.layout = layout;
      first_data_line = line;
    } else if (result.layout != layout) {
      const std::uint64_t expected = result.layout == FaceNapLayout::FaceNap ? kFaceNapFields : kSlavaNapFields;
      return FaceNapUsersError{FaceNapUsersErrorKind::MixedLayout, line, count, first_data_line, expected};
    }
    read_fields(fields, line);
    return std::nullopt;
  }

  // Copies the kept password fields into the store, in the users' order, and points every
  // record at its copy.
  void build_password_store() {
    result.password_store = protocol::SecretBytes::build(password_bytes, [&](std::span<char> store) {
      std::size_t at = 0;
      for (auto& user : result.users) {
        if (!user.has_password()) continue;
        const std::string_view password = bytes.substr(user.password_offset, user.password_size);
        user.password_offset = static_cast<std::uint32_t>(at);
        std::copy(password.begin(), password.end(), store.begin() + static_cast<std::ptrdiff_t>(at));
        at += password.size();
      }
    });
  }
};

}  // namespace

std::string_view user_issue_reason_id(FaceNapUserIssueKind kind) {
  switch (kind) {
    case FaceNapUserIssueKind::UndecodableName: return "undecodable";
    case FaceNapUserIssueKind::BeforeVersionHeader: return "before-version-header";
    case FaceNapUserIssueKind::InvalidNumber: return "invalid-number";
    case FaceNapUserIssueKind::InvalidIpAddress: return "invalid-ip-address";
    case FaceNapUserIssueKind::InvalidLevel: return "invalid-level";
    case FaceNapUserIssueKind::ConsoleLevel: return "console-level";
    case FaceNapUserIssueKind::DuplicateName: return "duplicate-name";
    case FaceNapUserIssueKind::UnusablePassword: return "";
  }
  return "";
}

std::string users_error_text(const FaceNapUsersError& error) {
  switch (error.kind) {
    case FaceNapUsersErrorKind::MissingVersionHeader: return "FaceNap users file has no '# version 3' header";
    case FaceNapUsersErrorKind::UnsupportedVersion: return "FaceNap users file declares an unverified version";
    case FaceNapUsersErrorKind::UnknownLayout:
      return fmt::format("FaceNap users line {} has {} fields, which is neither the FaceNap nor the SlavaNap layout",
                         error.line, error.fields);
    case FaceNapUsersErrorKind::MixedLayout:
      return fmt::format("FaceNap users line {} has {} fields but line {} has {}", error.line, error.fields,
                         error.first_line, error.expected);
  }
  return {};
}

std::string_view users_error_id(FaceNapUsersErrorKind kind) {
  switch (kind) {
    case FaceNapUsersErrorKind::MissingVersionHeader: return "users-missing-version-3-header";
    case FaceNapUsersErrorKind::UnsupportedVersion: return "users-unsupported-version";
    case FaceNapUsersErrorKind::UnknownLayout: return "users-unknown-layout";
    case FaceNapUsersErrorKind::MixedLayout: return "users-mixed-layout";
  }
  return "users-unknown-layout";
}

std::string_view FaceNapUsersFile::name_of(const FaceNapUserRecord& user) const {
  return std::string_view(name_store).substr(user.name.offset, user.name.size);
}

std::optional<std::string_view> FaceNapUsersFile::password_of(const FaceNapUserRecord& user) const {
  if (!user.has_password()) return std::nullopt;
  return password_store.expose().view().substr(user.password_offset, user.password_size);
}

bool is_slavanap_password_form(std::string_view field) {
  if (field.size() < 15 || field.size() > 24) return false;
  // Eight bytes at a time: the first eight, the next eight when there are sixteen, and the last
  // eight, which overlap the others and so cover every byte of 15 to 24.
  const char* bytes = field.data();
  const std::size_t size = field.size();
  return all_letters_a_to_p(bytes) && all_letters_a_to_p(bytes + size - 8) &&
         (size < 16 || all_letters_a_to_p(bytes + 8));
}

std::expected<FaceNapUsersFile, FaceNapUsersError> parse_facenap_users(std::string_view bytes) {
  UsersReader reader;
  // Nearly every line of a large file is a user: room for all of them at once.
  const std::size_t lines = count_line_feeds(bytes) + 1;
  reader.result.users.reserve(lines);
  os_memory::advise_huge_pages(reader.result.users.data(), reader.result.users.capacity() * sizeof(FaceNapUserRecord));
  reader.name_keys.reserve(lines);
  reader.bytes = bytes;
  // Room for names as long as the file: more only for a file of long non-ASCII names.
  reader.result.name_store.reserve(bytes.size());
  os_memory::advise_huge_pages(reader.result.name_store.data(), reader.result.name_store.capacity());
  std::uint64_t line = 0;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t feed = bytes.find('\n', start);
    const std::size_t end = feed == std::string_view::npos ? bytes.size() : feed;
    std::string_view text = bytes.substr(start, end - start);
    start = end + 1;
    ++line;
    if (text.ends_with('\r')) text.remove_suffix(1);
    if (text.size() < 2) continue;
    if (text.front() == '#') {
      if (text.size() >= kVersionPrefix.size() &&
          encoding::equal_ignoring_ascii_case(text.substr(0, kVersionPrefix.size()), kVersionPrefix)) {
        if (!encoding::equal_ignoring_ascii_case(text, kVersionHeader)) {
          return std::unexpected(FaceNapUsersError{FaceNapUsersErrorKind::UnsupportedVersion});
        }
        reader.header_seen = true;
      }
      continue;
    }
    if (!reader.header_seen) {
      reader.issue(FaceNapUserIssueKind::BeforeVersionHeader, line);
      continue;
    }
    if (auto error = reader.read_data_line(text, line)) return std::unexpected(*error);
  }
  if (!reader.header_seen) return std::unexpected(FaceNapUsersError{FaceNapUsersErrorKind::MissingVersionHeader});
  reader.drop_duplicate_names();
  reader.build_password_store();
  return std::move(reader.result);
}

}  // namespace korvane::facenap
