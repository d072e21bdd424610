#include "shares/search/search_reader.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "storage/db/statement.hpp"
#include "shares/repository/share_keyword_index.hpp"
#include "shares/search/search_rows.hpp"
#include "shares/search/search_word_variants.hpp"
#include "shares/search/share_command_replies.hpp"

namespace korvane::shares {
namespace {

using protocol::SearchClause;
using protocol::SearchClauseKind;

constexpr std::uint64_t kSearchSignedMaximum = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
constexpr std::int64_t kGenericFileBitrate = 24;
constexpr std::int64_t kGenericFileFrequency = 16000;

ShareError search_request_error(std::string_view stage) {
  return ShareError::storage(stage, ShareStorageFailure::Transaction);
}

// Pushes the value and answers its parameter number.
std::size_t push_search_parameter(SearchStatement& statement, SearchParameter value) {
  statement.parameters.push_back(std::move(value));
  return statement.parameters.size();
}

// The media class a TYPE word selects; none for a word that selects no class.
std::optional<std::int64_t> search_media_class(std::string_view word) {
  std::string raised(word);
  for (auto& c : raised) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  static constexpr std::array<std::pair<std::string_view, std::int64_t>, 8> kClasses = {{
      {"AUDIO", 1}, {"VIDEO", 2}, {"IMAGE", 3}, {"TEXT", 4}, {"APP", 5}, {"APPLICATION", 5}, {"CD", 6}, {"OTHER", 7},
  }};
  for (const auto& [name, media] : kClasses) {
    if (raised == name) return media;
  }
  return std::nullopt;
}

bool is_mp3_type_word(std::string_view word) {
  return word.size() == 3 && (word[0] == 'm' || word[0] == 'M') && (word[1] == 'p' || word[1] == 'P') && word[2] == '3';
}

void push_filename_group(SearchStatement& statement, const SearchClause& term) {
  std::string conditions;
  for (const auto& variant : search_word_variants(term.text)) {
    const auto number = push_search_parameter(statement, search_like_pattern(variant));
    if (!conditions.empty()) conditions += " OR ";
    conditions += fmt::format("s.filename LIKE ?{} ESCAPE '\\'", number);
  }
  statement.sql += term.kind == SearchClauseKind::FilenameContains ? " AND (" : " AND NOT (";
  statement.sql += conditions;
  statement.sql += ')';
}

std::vector<db::SqlValue> search_sql_values(const std::vector<SearchParameter>& parameters) {
  std::vector<db::SqlValue> values;
  values.reserve(parameters.size());
  for (const auto& parameter : parameters) {
    if (const auto* integer = std::get_if<std::int64_t>(&parameter)) {
      values.emplace_back(*integer);
    } else if (const auto* text = std::get_if<std::string>(&parameter)) {
      values.emplace_back(std::string_view(*text));
    } else {
      const auto& owner = std::get<SearchOwnerKey>(parameter).bytes;
      values.emplace_back(db::BlobView{std::span(reinterpret_cast<const std::uint8_t*>(owner.data()), owner.size())});
    }
  }
  return values;
}

}  // namespace

void push_media_class_marker_clause(SearchStatement& statement, bool mp3) {
  const auto bitrate = push_search_parameter(statement, kGenericFileBitrate);
  const auto frequency = push_search_parameter(statement, kGenericFileFrequency);
  const auto marker = fmt::format("(s.bitrate IS ?{} AND s.frequency IS ?{})", bitrate, frequency);
  if (mp3) {
    statement.sql += " AND s.media_class=0 AND NOT " + marker;
  } else {
    statement.sql += " AND (s.media_class<>0 OR " + marker + ")";
  }
}

std::expected<void, ShareError> push_numeric_comparison(SearchStatement& statement, std::string_view column,
                                                        protocol::SearchOperator comparison, std::uint64_t value) {
  std::string_view op;
  switch (comparison) {
    case protocol::SearchOperator::None:
      return {};
    case protocol::SearchOperator::AtLeast:
      op = ">=";
      break;
    case protocol::SearchOperator::Equal:
      op = "=";
      break;
    case protocol::SearchOperator::Best:
      op = "<=";
      break;
  }
  if (value > kSearchSignedMaximum) return std::unexpected(search_request_error("convert-search-comparison"));
  const auto number = push_search_parameter(statement, static_cast<std::int64_t>(value));
  statement.sql += fmt::format(" AND {}{}?{}", column, op, number);
  return {};
}

std::optional<ShareError> search_terms_refusal(std::span<const SearchClause> terms) {
  if (search_exceeds_keyword_limits(terms)) return search_request_error("check-search-keywords");
  for (const auto& term : terms) {
    switch (term.kind) {
      case SearchClauseKind::Bitrate:
      case SearchClauseKind::Frequency:
      case SearchClauseKind::Size:
      case SearchClauseKind::Duration:
        if (term.op != protocol::SearchOperator::None && term.number > kSearchSignedMaximum) {
          return search_request_error("convert-search-comparison");
        }
        break;
      default:
        break;
    }
  }
  return std::nullopt;
}

std::expected<SearchStatement, ShareError> build_search_statement(std::string_view owner_key,
                                                                  std::span<const SearchClause> terms,
                                                                  std::uint64_t cursor, std::uint64_t watermark,
                                                                  std::uint64_t limit) {
  if (auto refused = search_terms_refusal(terms)) return std::unexpected(std::move(*refused));
  if (watermark > kSearchSignedMaximum) return std::unexpected(search_request_error("convert-search-watermark"));
  SearchStatement statement;
  statement.sql = share_schema_statements()->search_base();
  push_search_parameter(statement, static_cast<std::int64_t>(watermark));
  push_search_parameter(statement, SearchOwnerKey{std::string(owner_key)});
  if (cursor > kSearchSignedMaximum) return std::unexpected(search_request_error("convert-search-cursor"));
  statement.sql += fmt::format(" AND s.created_sequence>?{}", push_search_parameter(statement, static_cast<std::int64_t>(cursor)));
  const bool typed = std::any_of(terms.begin(), terms.end(), [](const SearchClause& term) {
    return term.kind == SearchClauseKind::Type || term.kind == SearchClauseKind::WmaHint;
  });
  if (!typed) push_media_class_marker_clause(statement, true);
  for (const auto& term : terms) {
    switch (term.kind) {
      case SearchClauseKind::FilenameContains:
      case SearchClauseKind::FilenameExcludes:
        push_filename_group(statement, term);
        break;
      case SearchClauseKind::Type:
        if (auto media = search_media_class(term.text)) {
          statement.sql += fmt::format(" AND s.media_class=?{}", push_search_parameter(statement, *media));
        } else if (is_mp3_type_word(term.text)) {
          push_media_class_marker_clause(statement, true);
        }
        break;
      case SearchClauseKind::Bitrate:
      case SearchClauseKind::Frequency:
      case SearchClauseKind::Size:
      case SearchClauseKind::Duration: {
        static constexpr std::array<std::string_view, 4> kColumns = {"s.bitrate", "s.frequency", "s.size", "s.duration"};
        const auto column = kColumns[static_cast<std::size_t>(term.kind) - static_cast<std::size_t>(SearchClauseKind::Bitrate)];
        if (auto pushed = push_numeric_comparison(statement, column, term.op, term.number); !pushed) {
          return std::unexpected(pushed.error());
        }
        break;
      }
      case SearchClauseKind::WmaHint:
        push_media_class_marker_clause(statement, false);
        break;
      default:
        break;
    }
  }
  if (limit > kSearchSignedMaximum) return std::unexpected(search_request_error("convert-search-limit"));
  statement.sql += fmt::format(" ORDER BY s.created_sequence LIMIT ?{}",
                               push_search_parameter(statement, static_cast<std::int64_t>(limit)));
  return statement;
}

std::expected<SearchPage, ShareError> search_shares(const ShareRepository& repository, std::string_view owner_key,
                                                    std::span<const SearchClause> terms, std::uint64_t cursor,
                                                    std::uint64_t watermark, std::uint64_t limit,
                                                    SearchKeywordIndex index) {
  SearchPage page;
  auto visited = visit_search_shares(repository, owner_key, terms, cursor, watermark, limit,
                                     [&](const SearchRowView& row) { page.rows.push_back(search_row_of(row)); }, index);
  if (!visited) return std::unexpected(std::move(visited.error()));
  page.next_cursor = visited->next_cursor;
  return page;
}

std::expected<SearchPageExtent, ShareError> visit_search_shares(const ShareRepository& repository,
                                                                std::string_view owner_key,
                                                                std::span<const SearchClause> terms,
                                                                std::uint64_t cursor, std::uint64_t watermark,
                                                                std::uint64_t limit, const SearchRowVisit& visit,
                                                                SearchKeywordIndex index) {
  auto reader = open_share_reader(repository);
  if (!reader) return std::unexpected(reader.error());
  auto built = build_search_statement(owner_key, terms, cursor, watermark, search_page_size(limit));
  if (!built) return std::unexpected(built.error());
  SearchStatement& statement = *built;
  if (index == SearchKeywordIndex::Use) {
    std::vector<KeywordSpellings> groups;
    for (const auto& term : terms) {
      if (term.kind == SearchClauseKind::FilenameContains) groups.push_back(search_word_variants(term.text));
    }
    if (auto match = share_keyword_match(groups)) {
      if (auto narrowed = narrow_share_search(repository.schema(), statement.sql, statement.parameters.size() + 1)) {
        statement.sql = std::move(*narrowed);
        push_search_parameter(statement, std::move(*match));
      }
    }
  }
  auto& health = repository.health();
  auto& connection = reader->connection();
  // With the plan fixed at prepare time, binding a new LIKE pattern does not make the kept
  // statement prepare itself again on its next step (the patterns start with a wildcard, so the
  // plan never depended on them).
  sqlite3_db_config(connection.get(), SQLITE_DBCONFIG_ENABLE_QPSG, 1, static_cast<int*>(nullptr));
  auto prepared = connection.statement(statement.sql);
  if (!prepared) {
    return std::unexpected(share_storage_error(prepared.error(), health, ShareStorageFailure::Schema, "prepare-search"));
  }
  db::detail::ResetOnExit reset(prepared->get());
  const auto values = search_sql_values(statement.parameters);
  if (sqlite3_bind_parameter_count(prepared->get()) != static_cast<int>(values.size())) {
    return std::unexpected(search_request_error("query-search-rows"));
  }
  if (auto bound = db::detail::bind_values(connection, prepared->get(), values); !bound) {
    return std::unexpected(share_storage_error(bound.error(), health, ShareStorageFailure::Transaction, "query-search-rows"));
  }
  return visit_search_page_rows(connection, prepared->get(), health, "read-search-rows", visit);
}

}  // namespace korvane::shares
