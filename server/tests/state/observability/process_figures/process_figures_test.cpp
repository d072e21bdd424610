#include "state/observability/process_figures/process_figures.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <stdexcept>

#include "../../../storage/db/temp_database.hpp"
#include "base/os_error/os_error_text.hpp"

namespace korvane::observability {
namespace {

class FixedMemorySamples final : public ProcessMemorySamples {
 public:
  explicit FixedMemorySamples(std::optional<std::uint64_t> sample) : sample_(sample) {}
  std::optional<std::uint64_t> last_memory_sample() const override { return sample_; }

 private:
  std::optional<std::uint64_t> sample_;
};

TEST(RuntimeHelpersTest, TheMemoryFigureIsTheLastSampleElseMeasuredNow) {
  const FixedMemorySamples sampled(12345);
  EXPECT_EQ(process_memory_figure(&sampled), 12345u);
  const FixedMemorySamples none(std::nullopt);
  const auto measured = process_memory_figure(&none);
  EXPECT_GT(measured, 0u);
  EXPECT_EQ(measured % static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)), 0u);
  EXPECT_GT(process_memory_figure(nullptr), 0u);
}

TEST(RuntimeHelpersTest, AGuardedValueIsReadEvenWhenPoisonedAndStaysPoisoned) {
  rt::Mutex<std::uint64_t> value(41);
  EXPECT_EQ(read_guarded_value(value), 41u);
  try {
    (void)value.with([](std::uint64_t& v) {
      v = 42;
      throw std::runtime_error("panic");
    });
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(value.is_poisoned());
  EXPECT_EQ(read_guarded_value(value), 42u);
  EXPECT_TRUE(value.is_poisoned());
  EXPECT_EQ(read_user_capacity(nullptr), ~std::uint64_t{0});
}

TEST(RuntimeHelpersTest, OptionalSystemFilesAreTextAbsentOrAnError) {
  db::testing::TempDatabase temp;
  const std::string file = (temp.dir() / "if_inet6").string();
  {
    std::FILE* out = std::fopen(file.c_str(), "w");
    ASSERT_NE(out, nullptr);
    std::fputs("fe800000000000000000000000000001 02 40 20 80 lo\n", out);
    std::fclose(out);
  }
  EXPECT_EQ(read_optional_system_file(file), OptionalFileText(std::string("fe800000000000000000000000000001 02 40 20 80 lo\n")));
  EXPECT_EQ(read_optional_system_file((temp.dir() / "missing").string()), OptionalFileText(std::nullopt));
  const auto directory = read_optional_system_file(temp.dir().string());
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error(), "error_id=read-failed path=" + temp.dir().string() + " error=" + os_error::os_error_text(EISDIR));
}

}  // namespace
}  // namespace korvane::observability
