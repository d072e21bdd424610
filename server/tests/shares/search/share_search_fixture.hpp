#pragma once
// A share database with the writer connection (the writer tests' fixture) plus what the search
// tests need: files added with their media, roots set, the names a page holds.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../writer/share_writer_fixture.hpp"
#include "storage/db/statement.hpp"
#include "shares/search/search_reader.hpp"

namespace korvane::shares::search_test_support {

using share_writer::Mp3Media;
using share_writer::OtherMedia;
using share_writer::SpoolItem;
using share_writer::test_support::session_of;

inline SpoolItem mp3_file(std::string name, std::int64_t size = 100, std::uint32_t bitrate = 128,
                          std::uint32_t frequency = 44100, std::uint32_t duration = 200) {
  return share_writer::AddShare{std::move(name), size, Mp3Media{bitrate, frequency, duration}, true};
}
// A file of another class: 0 audio, 1 video, 2 image, 3 text, 4 app, 5 cd, 6 other (stored one higher).
inline SpoolItem typed_file(std::string name, std::uint32_t media, std::int64_t size = 100) {
  return share_writer::AddShare{std::move(name), size, OtherMedia{media}, true};
}

inline std::vector<std::string> names_of(const std::vector<SearchRow>& rows) {
  std::vector<std::string> names;
  for (const auto& row : rows) names.push_back(row.filename);
  return names;
}

class ShareSearchTest : public share_writer::test_support::ShareWriterTest {
 protected:
  const ShareRepository& repository() const { return *repository_; }

  void sql(const std::string& text) {
    auto done = db::execute_batch(connection(), text);
    ASSERT_TRUE(done.has_value()) << text;
  }

  void set_root(const std::string& name, const ShareRoot& root, const SessionHandle& session) {
    EncodedSessionHandle encoded(session);
    auto done = db::execute_statement(
        connection(),
        "UPDATE shares SET root=?1 WHERE filename=?2 AND session_key=(SELECT session_key FROM share_sessions WHERE "
        "session_instance=?3 AND session_generation=?4)",
        {db::BlobView{root}, name, db::BlobView{encoded.instance}, db::BlobView{encoded.generation}});
    ASSERT_TRUE(done.has_value());
  }
};

}  // namespace korvane::shares::search_test_support
