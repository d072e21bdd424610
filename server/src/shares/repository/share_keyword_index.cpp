#include "shares/repository/share_keyword_index.hpp"

#include <algorithm>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <sqlite3.h>

#include "ascii_case.hpp"
#include "storage/db/io_thread_tripwire.hpp"
#include "utf8.hpp"

namespace korvane::shares {
namespace {

constexpr std::string_view kKeywordIndexExactFrom = " FROM shares AS s JOIN ";
constexpr std::string_view kKeywordIndexNarrowedFrom =
    " FROM share_keywords AS k JOIN shares AS s ON s.created_sequence=k.rowid JOIN ";
constexpr std::string_view kKeywordIndexWhere = " WHERE ";
constexpr std::string_view kKeywordIndexExactOrder = " ORDER BY s.created_sequence LIMIT ?";
constexpr std::string_view kKeywordIndexNarrowedOrder = " ORDER BY k.rowid LIMIT ?";

// One piece as an index phrase: between double quotes, a double quote doubled.
void append_keyword_index_phrase(std::string& out, std::string_view piece) {
  out += '"';
  for (char c : piece) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// Every distinct three-character piece of the spelling (up to the limit), all required. Absent
// when the spelling cannot narrow.
std::optional<std::string> keyword_index_spelling(std::string_view spelling) {
  if (spelling.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<std::size_t> starts;
  for (std::size_t pos = 0; pos < spelling.size();) {
    starts.push_back(pos);
    if (encoding::next_code_point(spelling, pos) == encoding::kInvalidUtf8) return std::nullopt;
  }
  if (starts.size() < 3) return std::nullopt;
  starts.push_back(spelling.size());
  std::vector<std::string_view> pieces;
  for (std::size_t i = 0; i + 3 < starts.size() && pieces.size() < kKeywordIndexPieceLimit; ++i) {
    auto piece = spelling.substr(starts[i], starts[i + 3] - starts[i]);
    if (std::find(pieces.begin(), pieces.end(), piece) == pieces.end()) pieces.push_back(piece);
  }
  std::string out = "(";
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i != 0) out += " AND ";
    append_keyword_index_phrase(out, pieces[i]);
  }
  out += ')';
  return out;
}

// A full-width digit or Latin letter (U+FF10..U+FF19, U+FF21..U+FF3A, U+FF41..U+FF5A) as its
// ASCII character, for the three bytes at `at`; 0 for anything else.
char full_width_alnum_as_ascii(std::string_view text, std::size_t at) {
  if (at + 2 >= text.size() || static_cast<unsigned char>(text[at]) != 0xEF) return 0;
  const auto second = static_cast<unsigned char>(text[at + 1]);
  const auto third = static_cast<unsigned char>(text[at + 2]);
  if (second == 0xBC && third >= 0x90 && third <= 0x99) return static_cast<char>('0' + (third - 0x90));
  if (second == 0xBC && third >= 0xA1 && third <= 0xBA) return static_cast<char>('A' + (third - 0xA1));
  if (second == 0xBD && third >= 0x81 && third <= 0x9A) return static_cast<char>('a' + (third - 0x81));
  return 0;
}

// The text the index tokenizes: each character that is exactly a full-width digit or Latin
// letter becomes its ASCII character; every other byte stays. Characters are taken as the
// trigram tokenizer reads them (a lead byte with every continuation byte after it), so three
// bytes followed by a further continuation byte are another character and stay.
void fold_full_width_alnum(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const char ascii = full_width_alnum_as_ascii(text, at);
    const bool whole = at + 3 >= text.size() || (static_cast<unsigned char>(text[at + 3]) & 0xC0) != 0x80;
    if (ascii != 0 && whole) {
      out += ascii;
      at += 3;
    } else {
      out += text[at++];
    }
  }
}

// The spelling as the index compares it, as far as this needs to know: full-width digits and
// Latin letters as ASCII, ASCII capitals lowered (the index folds those and more), so spellings
// that differ only in those are looked up once.
std::string keyword_index_folded(std::string_view spelling) {
  std::string folded;
  fold_full_width_alnum(spelling, folded);
  for (auto& c : folded) c = encoding::ascii_lower(c);
  return folded;
}

// The index's tokenizer: the trigram tokenizer (named in the table's arguments) over the name
// with full-width digits and Latin letters folded to ASCII, for names and queries alike. A
// spelling held by a name has its characters there one for one, and folding maps characters one
// for one, so the folded name still holds every piece of the folded spelling.
struct FoldingTokenizerModule {
  fts5_api* api = nullptr;
};

struct FoldingTokenizer {
  fts5_tokenizer inner{};
  Fts5Tokenizer* inner_instance = nullptr;
  // A connection is used by one thread at a time, and a tokenizer belongs to one connection.
  std::string folded;
};

int create_folding_tokenizer(void* context, const char** arguments, int count, Fts5Tokenizer** out) {
  auto* module = static_cast<FoldingTokenizerModule*>(context);
  if (count < 1) return SQLITE_ERROR;
  auto tokenizer = std::make_unique<FoldingTokenizer>();
  void* inner_context = nullptr;
  int rc = module->api->xFindTokenizer(module->api, arguments[0], &inner_context, &tokenizer->inner);
  if (rc != SQLITE_OK) return rc;
  rc = tokenizer->inner.xCreate(inner_context, arguments + 1, count - 1, &tokenizer->inner_instance);
  if (rc != SQLITE_OK) return rc;
  *out = reinterpret_cast<Fts5Tokenizer*>(tokenizer.release());
  return SQLITE_OK;
}

void delete_folding_tokenizer(Fts5Tokenizer* instance) {
  std::unique_ptr<FoldingTokenizer> tokenizer(reinterpret_cast<FoldingTokenizer*>(instance));
  tokenizer->inner.xDelete(tokenizer->inner_instance);
}

int run_folding_tokenizer(Fts5Tokenizer* instance, void* context, int flags, const char* text, int size,
                          int (*token)(void*, int, const char*, int, int, int)) {
  auto* tokenizer = reinterpret_cast<FoldingTokenizer*>(instance);
  fold_full_width_alnum(std::string_view(text, size > 0 ? static_cast<std::size_t>(size) : 0), tokenizer->folded);
  return tokenizer->inner.xTokenize(tokenizer->inner_instance, context, flags, tokenizer->folded.data(),
                                    static_cast<int>(tokenizer->folded.size()), token);
}

void destroy_folding_tokenizer_module(void* module) { delete static_cast<FoldingTokenizerModule*>(module); }

}  // namespace

// Letter case folded, full-width digits and Latin letters read as ASCII, no positions and no
// per-row sizes: the index answers which rows hold every piece of a spelling, which is all the
// narrowing asks, at about half the size and two thirds the write cost of a positional index.
// Segments are merged sixteen at a time instead of four: a fifth less write work for ingest, at a
// fraction of a millisecond more per search.
const std::string_view kShareKeywordsTable =
    "CREATE VIRTUAL TABLE share_keywords USING fts5(filename, content='', columnsize=0, detail='none', "
    "tokenize='korvane_folded trigram'); INSERT INTO share_keywords (share_keywords, rank) VALUES ('automerge', "
    "16);";
const std::string_view kIndexShareNameSql = "INSERT INTO share_keywords (rowid, filename) VALUES (?1, ?2)";
const std::string_view kUnindexShareNameSql =
    "INSERT INTO share_keywords (share_keywords, rowid, filename) VALUES ('delete', ?1, ?2)";
const std::string_view kUnindexSessionNamesSql =
    "INSERT INTO share_keywords (share_keywords, rowid, filename) SELECT 'delete', created_sequence, filename FROM "
    "shares WHERE session_key=?1";
const std::string_view kMergeShareKeywordsStepSql =
    "INSERT INTO share_keywords (share_keywords, rank) VALUES ('merge', 16)";

std::expected<void, db::SqliteError> register_share_keyword_tokenizer(db::Connection& connection) {
  fts5_api* api = nullptr;
  {
    auto statement = db::prepare_single_statement(connection, "SELECT fts5(?1)");
    if (!statement) return std::unexpected(statement.error());
    sqlite3_bind_pointer(statement->get(), 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    db::check_sqlite_thread(statement->get());
    const int rc = sqlite3_step(statement->get());
    if (rc != SQLITE_ROW) return std::unexpected(connection.last_error(rc));
  }
  if (api == nullptr || api->iVersion < 2) return std::unexpected(db::SqliteError::failure(SQLITE_ERROR, "no fts5"));
  auto module = std::make_unique<FoldingTokenizerModule>();
  module->api = api;
  fts5_tokenizer tokenizer{create_folding_tokenizer, delete_folding_tokenizer, run_folding_tokenizer};
  const int rc = api->xCreateTokenizer(api, kShareKeywordTokenizer.data(), module.get(), &tokenizer,
                                       destroy_folding_tokenizer_module);
  if (rc != SQLITE_OK) return std::unexpected(connection.last_error(rc));
  module.release();
  return {};
}

std::optional<std::string> share_keyword_match(std::span<const KeywordSpellings> groups) {
  std::string match;
  std::size_t used = 0;
  for (const auto& group : groups) {
    if (used == kKeywordIndexGroupLimit) break;
    if (group.empty()) continue;
    std::string alternatives = "(";
    bool narrows = true;
    std::vector<std::string> looked_up;
    for (std::size_t i = 0; i < group.size() && narrows; ++i) {
      auto spelling = keyword_index_spelling(group[i]);
      if (!spelling) {
        narrows = false;
        break;
      }
      auto folded = keyword_index_folded(group[i]);
      if (std::find(looked_up.begin(), looked_up.end(), folded) != looked_up.end()) continue;
      looked_up.push_back(std::move(folded));
      if (looked_up.size() > 1) alternatives += " OR ";
      alternatives += *spelling;
    }
    if (!narrows) continue;
    alternatives += ')';
    if (used != 0) match += " AND ";
    match += alternatives;
    ++used;
  }
  if (used == 0) return std::nullopt;
  return match;
}

std::optional<std::string> narrow_share_search(const ShareSchema& schema, std::string_view exact,
                                               std::size_t match_parameter) {
  const std::string& base = schema.search_base();
  if (!exact.starts_with(base)) return std::nullopt;
  auto from = base.find(kKeywordIndexExactFrom);
  if (from == std::string::npos) return std::nullopt;
  auto joined = from + kKeywordIndexExactFrom.size();
  auto where = base.find(kKeywordIndexWhere, joined);
  if (where == std::string::npos) return std::nullopt;
  auto order = exact.rfind(kKeywordIndexExactOrder);
  if (order == std::string_view::npos || order < base.size()) return std::nullopt;
  auto limit = exact.substr(order + kKeywordIndexExactOrder.size());
  if (limit.empty() || !std::all_of(limit.begin(), limit.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::string narrowed(base.substr(0, from));
  narrowed += kKeywordIndexNarrowedFrom;
  narrowed += base.substr(joined, where - joined);
  narrowed += fmt::format(" WHERE k.share_keywords MATCH ?{} AND k.rowid<=?1 AND k.rowid>?3 AND ", match_parameter);
  narrowed += base.substr(where + kKeywordIndexWhere.size());
  narrowed += exact.substr(base.size(), order - base.size());
  narrowed += kKeywordIndexNarrowedOrder;
  narrowed += limit;
  return narrowed;
}

}  // namespace korvane::shares
