#include "messages/shares/search_query.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "ascii_case.hpp"
#include "cp932.hpp"
#include "messages/shares/media_class.hpp"
#include "messages/message_decoding.hpp"

namespace korvane::protocol {
namespace {

enum class Shape { Filename, Type, MaxResults, Comparison, Flag };

// One keyword of the grammar. Comparisons read their value with a per-field largest value and
// a fallback that stands for an invalid or too large value (and for 0 where noted).
struct Keyword {
  std::string_view word;
  Shape shape;
  SearchClauseKind kind;
  std::uint64_t max_value = 0;
  std::uint64_t fallback = 0;
  bool zero_is_fallback = false;
};

constexpr std::array<Keyword, 15> kKeywords = {{
    {"FILENAME", Shape::Filename, SearchClauseKind::FilenameContains},
    {"TYPE", Shape::Type, SearchClauseKind::Type},
    {"MAX_RESULTS", Shape::MaxResults, SearchClauseKind::MaxResults},
    {"LINESPEED", Shape::Comparison, SearchClauseKind::LineSpeed, kMaxShareNumber, 0},
    {"BITRATE", Shape::Comparison, SearchClauseKind::Bitrate, kMaxShareNumber, 24, true},
    {"FREQ", Shape::Comparison, SearchClauseKind::Frequency, kMaxShareNumber, 16000},
    {"SIZE", Shape::Comparison, SearchClauseKind::Size, kMaxShareSize, 0},
    {"FILESIZE", Shape::Comparison, SearchClauseKind::Size, kMaxShareSize, 0},
    {"DURATION", Shape::Comparison, SearchClauseKind::Duration, kMaxShareNumber, 0},
    {"LOCAL", Shape::Flag, SearchClauseKind::LocalOnly},
    {"LOCAL_ONLY", Shape::Flag, SearchClauseKind::LocalOnly},
    {"SHOW_SOFTWARE", Shape::Flag, SearchClauseKind::ShowSoftware},
    {"SHOW_QUEUE", Shape::Flag, SearchClauseKind::ShowQueue},
    {"WMA-FILE", Shape::Flag, SearchClauseKind::WmaFile},
    {"WMA_FILE", Shape::Flag, SearchClauseKind::WmaFile},
}};

// Tested in this order: an operator token such as "AT_LEAST" or "BEST_EQUAL" takes the first.
constexpr std::array<std::pair<std::string_view, SearchOperator>, 3> kOperators = {{
    {"BEST", SearchOperator::Best},
    {"EQUAL", SearchOperator::Equal},
    {"LEAST", SearchOperator::AtLeast},
}};

constexpr std::uint64_t kWmaBitrate = 24;
constexpr std::uint64_t kWmaFrequency = 16000;

const Keyword* find_keyword(std::string_view raised) {
  for (const auto& keyword : kKeywords) {
    if (keyword.word == raised) return &keyword;
  }
  return nullptr;
}

SearchOperator operator_of(std::string_view raised) {
  for (const auto& [word, op] : kOperators) {
    if (raised.find(word) != std::string_view::npos) return op;
  }
  return SearchOperator::None;
}

std::uint64_t comparison_value(const Keyword& keyword, std::string_view token) {
  const auto value = parse_share_number(token);
  if (!value || *value > keyword.max_value) return keyword.fallback;
  if (*value == 0 && keyword.zero_is_fallback) return keyword.fallback;
  return *value;
}

std::string_view type_class_word(std::string_view lowered) {
  if (const auto media = find_media_class(lowered)) return media_class_word(*media);
  if (lowered.find("mp3") != std::string_view::npos) return "mp3";
  return "invalid";
}

bool has_filename_contains(const ShareTokenList& tokens) {
  for (std::size_t i = 0; i + 2 < tokens.size(); ++i) {
    if (equals_ascii_case_insensitive(tokens[i], "FILENAME") &&
        equals_ascii_case_insensitive(tokens[i + 1], "CONTAINS")) {
      return true;
    }
  }
  return false;
}

// Adds the clause in place of an earlier clause of the same kind.
void replace_clause(std::vector<SearchClause>& clauses, SearchClause clause) {
  std::erase_if(clauses, [&](const SearchClause& c) { return c.kind == clause.kind; });
  clauses.push_back(std::move(clause));
}

const SearchClause* find_clause(const std::vector<SearchClause>& clauses, SearchClauseKind kind) {
  const auto it = std::find_if(clauses.begin(), clauses.end(),
                               [&](const SearchClause& c) { return c.kind == kind; });
  return it == clauses.end() ? nullptr : &*it;
}

bool is_equal_to(const SearchClause* clause, std::uint64_t value) {
  return clause && clause->op == SearchOperator::Equal && clause->number == value;
}

// "BITRATE EQUAL 24" with "FREQ EQUAL 16000" asks for WMA files: those two clauses and any
// duration clause become one hint at the bitrate clause's place.
void fold_wma_hint(std::vector<SearchClause>& clauses) {
  const SearchClause* bitrate = find_clause(clauses, SearchClauseKind::Bitrate);
  const SearchClause* frequency = find_clause(clauses, SearchClauseKind::Frequency);
  if (!is_equal_to(bitrate, kWmaBitrate) || !is_equal_to(frequency, kWmaFrequency)) return;
  const std::size_t position = bitrate->position;
  std::erase_if(clauses, [](const SearchClause& c) {
    return c.kind == SearchClauseKind::Bitrate || c.kind == SearchClauseKind::Frequency ||
           c.kind == SearchClauseKind::Duration;
  });
  clauses.push_back({.kind = SearchClauseKind::WmaHint, .position = position});
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const SearchClause& clause) {
  return out << "SearchClause{kind " << static_cast<int>(clause.kind) << ", position "
             << clause.position << ", text \"" << clause.text << "\", op "
             << static_cast<int>(clause.op) << ", number " << clause.number << "}";
}

std::expected<std::vector<SearchClause>, ShareRefusal> parse_search_query(const Bytes& payload,
                                                                          bool strict) {
  const auto tokenized = tokenize_share_payload(payload.view());
  if (!tokenized) return std::unexpected(tokenized.error());
  const ShareTokenList& tokens = *tokenized;
  if (strict) {
    if (tokens.size() < 3) return std::unexpected(ShareRefusal::TooFewSearchTokens);
    if (!has_filename_contains(tokens)) {
      return std::unexpected(ShareRefusal::MissingFilenameContains);
    }
  }

  std::vector<SearchClause> clauses;
  bool has_contains = false;
  std::size_t i = 0;
  while (i < tokens.size()) {
    const std::size_t position = i;
    const std::size_t remaining = tokens.size() - i - 1;
    const auto raised = uppercase_ascii_keyword(tokens[i]);
    if (!raised) return std::unexpected(raised.error());
    const Keyword* keyword = find_keyword(*raised);
    if (!keyword) return std::unexpected(ShareRefusal::Malformed);

    switch (keyword->shape) {
      case Shape::Filename: {
        if (remaining < 2) return std::unexpected(ShareRefusal::Malformed);
        const auto verb = uppercase_ascii_keyword(tokens[i + 1]);
        if (!verb) return std::unexpected(verb.error());
        auto text = encoding::decode_canonical_cp932(tokens[i + 2]);
        if (!text) return std::unexpected(ShareRefusal::NotCanonicalCp932);
        SearchClauseKind kind;
        if (*verb == "CONTAINS") {
          kind = SearchClauseKind::FilenameContains;
          has_contains = true;
        } else if (*verb == "EXCLUDES") {
          kind = SearchClauseKind::FilenameExcludes;
        } else {
          return std::unexpected(ShareRefusal::Malformed);
        }
        clauses.push_back({.kind = kind, .position = position, .text = std::move(*text)});
        i += 3;
        break;
      }
      case Shape::Type: {
        if (remaining < 1) return std::unexpected(ShareRefusal::Malformed);
        if (!encoding::is_canonical_cp932(tokens[i + 1])) {
          return std::unexpected(ShareRefusal::NotCanonicalCp932);
        }
        const std::string word(type_class_word(encoding::ascii_lowercase(tokens[i + 1])));
        replace_clause(clauses, {.kind = keyword->kind, .position = position, .text = word});
        i += 2;
        break;
      }
      case Shape::MaxResults: {
        if (remaining < 1) return std::unexpected(ShareRefusal::Malformed);
        const auto value = parse_share_number(tokens[i + 1]);
        if (value && *value <= kMaxShareNumber) {
          replace_clause(clauses, {.kind = keyword->kind, .position = position, .number = *value});
        }
        i += 2;
        break;
      }
      case Shape::Comparison: {
        if (remaining < 2) return std::unexpected(ShareRefusal::Malformed);
        const auto op = uppercase_ascii_keyword(tokens[i + 1]);
        if (!op) return std::unexpected(op.error());
        replace_clause(clauses, {.kind = keyword->kind,
                                 .position = position,
                                 .op = operator_of(*op),
                                 .number = comparison_value(*keyword, tokens[i + 2])});
        i += 3;
        break;
      }
      case Shape::Flag:
        clauses.push_back({.kind = keyword->kind, .position = position});
        i += 1;
        break;
    }
  }

  if (strict && !has_contains) return std::unexpected(ShareRefusal::Malformed);
  fold_wma_hint(clauses);
  std::stable_sort(clauses.begin(), clauses.end(),
                   [](const SearchClause& a, const SearchClause& b) {
                     return a.position < b.position;
                   });
  return clauses;
}

}  // namespace korvane::protocol
