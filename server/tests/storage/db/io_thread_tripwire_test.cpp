#include "storage/db/io_thread_tripwire.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "rt/runtime/runtime.hpp"
#include "temp_database.hpp"

namespace korvane::db {
namespace {

TEST(IoThreadTripwireTest, ReportNamesTheStatementsFirstWords) {
  const struct {
    std::string_view sql;
    std::string_view words;
  } cases[] = {
      {"SELECT name FROM accounts WHERE id = ?", "SELECT name FROM accounts"},
      {"  BEGIN\n  IMMEDIATE", "BEGIN IMMEDIATE"},
      {"\n\tUPDATE  shares\tSET x = 1", "UPDATE shares SET x"},
      {"", ""},
      {"   \n", ""},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(io_thread_report_words(tc.sql), tc.words) << tc.sql;
  }
}

// Steps one statement and a transaction begin on the calling thread and gives what the
// tripwire wrote to stderr meanwhile.
std::string stderr_of_store_work(Connection& connection) {
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(execute_batch(connection, "BEGIN IMMEDIATE").has_value());
  EXPECT_TRUE(execute_statement(connection, "INSERT INTO tripped VALUES (?)", {SqlValue(7)})
                  .has_value());
  EXPECT_TRUE(execute_batch(connection, "COMMIT").has_value());
  return ::testing::internal::GetCapturedStderr();
}

TEST(IoThreadTripwireTest, ReportsStoreWorkOnAnIoThreadOnly) {
  if (!kIoThreadTripwire) GTEST_SKIP() << "the tripwire is compiled out of this build";
  ::setenv("KORVANE_IO_THREAD_TRIPWIRE", "report", 1);
  testing::TempDatabase database;
  Connection connection = database.connect();
  testing::exec(connection, "CREATE TABLE tripped (n INTEGER)");

  EXPECT_EQ(stderr_of_store_work(connection), "") << "off an io thread nothing is reported";

  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
  // One function posted twice, so that both runs step from the same call stack.
  const auto on_io_thread = [&] {
    auto work = [&] { return stderr_of_store_work(connection); };
    return boost::asio::post(runtime.executor(), boost::asio::use_future(work)).get();
  };
  const std::string reported = on_io_thread();
  EXPECT_NE(reported.find("KORVANE_IO_THREAD_SQLITE BEGIN IMMEDIATE\n"), std::string::npos) << reported;
  EXPECT_NE(reported.find("KORVANE_IO_THREAD_SQLITE INSERT INTO tripped VALUES\n"), std::string::npos)
      << reported;
  EXPECT_EQ(on_io_thread(), "") << "each call stack is reported once";
}

}  // namespace
}  // namespace korvane::db
