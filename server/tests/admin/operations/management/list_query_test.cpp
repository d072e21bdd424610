// The list query of the management lists: the query reader's refusals, then each check of the
// query against its route in order, and a cursor presented with another route or query.

#include "admin/operations/management/lists/list_query.hpp"

#include <gtest/gtest.h>

#include <string>

#include "admin/operations/management/lists/cursor_book.hpp"

namespace korvane::admin_management {
namespace {

std::expected<ListRequest, std::string_view> parse(std::string_view target, ListRoute route, CursorBook& book) {
  auto query = read_list_query(target);
  EXPECT_TRUE(query) << target;
  if (!query) return std::unexpected("unreadable");
  return parse_list_request(*query, route, book);
}

TEST(ReadListQuery, RefusesWhatTheReaderCannotRead) {
  for (const std::string_view target : {"/x?limit=abc", "/x?limit=70000", "/x?limit=-1", "/x?cursor=a&cursor=b",
                                        "/x?filter=%zz"}) {
    EXPECT_FALSE(read_list_query(target)) << target;
  }
  const auto read = read_list_query("/x?limit=%2B100&filter=a+b&other=1&sort=name&direction=desc&cursor=c");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->limit, 100);
  EXPECT_EQ(read->filter, "a b");
  EXPECT_EQ(read->sort, "name");
  EXPECT_EQ(read->direction, "desc");
  EXPECT_EQ(read->cursor, "c");
}

TEST(ParseListRequest, ChecksInOrder) {
  CursorBook book;
  const std::string long_filter(129, 'a');
  const std::string longest_filter(128, 'a');
  using R = ListRoute;
  const struct {
    std::string target;
    ListRoute route;
    std::string_view error;  // empty: accepted
  } cases[] = {
      {"/x", R::Online, ""},
      {"/x?limit=0", R::Online, "invalid_limit"},
      {"/x?limit=50", R::Registered, "invalid_limit"},
      {"/x?limit=150", R::Bans, "invalid_limit"},
      {"/x?limit=1000", R::Links, "invalid_limit"},
      {"/x?limit=500", R::Channels, ""},
      // The limit is checked first.
      {"/x?limit=1&filter=" + long_filter, R::Online, "invalid_limit"},
      {"/x?filter=" + long_filter, R::Online, "invalid_filter"},
      {"/x?filter=" + long_filter, R::Bans, "invalid_filter"},
      {"/x?filter=" + longest_filter, R::Registered, ""},
      {"/x?filter=+++", R::Bans, ""},
      {"/x?filter=abc", R::Bans, "filter_not_supported"},
      {"/x?filter=abc", R::Channels, "filter_not_supported"},
      {"/x?filter=abc&sort=Name", R::Links, "filter_not_supported"},
      {"/x?direction=desc", R::Online, "invalid_sort"},
      {"/x?sort=Name", R::Online, "invalid_sort"},
      {"/x?sort=name&direction=DESC", R::Online, "invalid_sort"},
      {"/x?sort=name&direction=up", R::Online, "invalid_sort"},
      {"/x?sort=username", R::Online, "invalid_sort"},
      {"/x?sort=name", R::Registered, "invalid_sort"},
      {"/x?sort=rate&direction=desc", R::Registered, ""},
      {"/x?sort=speed&direction=asc", R::Online, ""},
      {"/x?sort=name", R::Channels, "invalid_sort"},
      {"/x?cursor=nodot", R::Online, "invalid_cursor"},
      {"/x?sort=Name&cursor=nodot", R::Online, "invalid_sort"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse(c.target, c.route, book);
    if (c.error.empty()) {
      EXPECT_TRUE(parsed) << c.target;
    } else {
      EXPECT_EQ(parsed, std::unexpected(c.error)) << c.target;
    }
  }
  const auto blank = parse("/x?filter=%20%E3%80%80", ListRoute::Online, book);
  ASSERT_TRUE(blank);
  EXPECT_FALSE(blank->filter);
  const auto trimmed = parse("/x?filter=%20ab*%20&sort=ip&direction=desc", ListRoute::Online, book);
  ASSERT_TRUE(trimmed);
  EXPECT_EQ(trimmed->filter, "ab*");
  EXPECT_EQ(trimmed->sort, (ListSort{"ip", ListDirection::Descending}));
  EXPECT_EQ(trimmed->limit, 200);
}

TEST(ParseListRequest, ACursorMustComeBackWithItsRouteAndQuery) {
  CursorBook book;
  const std::string token =
      *book.issue(CursorEntry{"5:0:0", "alice", "a*", ListSort{"name", ListDirection::Descending}, ListRoute::Online, 100});
  const std::string same = "limit=100&filter=a*&sort=name&direction=desc&cursor=" + token;
  const auto followed = parse("/x?" + same, ListRoute::Online, book);
  ASSERT_TRUE(followed);
  EXPECT_EQ(followed->cursor_context, "5:0:0");
  EXPECT_EQ(followed->cursor_position, "alice");
  EXPECT_EQ(parse("/x?limit=100&cursor=" + token, ListRoute::Registered, book), std::unexpected("cross_route_cursor"));
  for (const std::string query : {"limit=200&filter=a*&sort=name&direction=desc&cursor=",
                                  "limit=100&filter=b*&sort=name&direction=desc&cursor=",
                                  "limit=100&sort=name&direction=desc&cursor=",
                                  "limit=100&filter=a*&sort=level&direction=desc&cursor=",
                                  "limit=100&filter=a*&sort=name&cursor="}) {
    EXPECT_EQ(parse("/x?" + query + token, ListRoute::Online, book), std::unexpected("cursor_context_mismatch"))
        << query;
  }
  book.poison_for_test();
  EXPECT_EQ(parse("/x?" + same, ListRoute::Online, book), std::unexpected("management_unavailable"));
}

}  // namespace
}  // namespace korvane::admin_management
