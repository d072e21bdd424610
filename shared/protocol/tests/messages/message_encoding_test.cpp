#include "messages/message_encoding.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "messages/message_test_support.hpp"

namespace korvane::protocol {
namespace {

TEST(JoinFields, OneSpaceBetweenFieldsEvenWhenEmpty) {
  EXPECT_EQ(join_fields({}), "");
  EXPECT_EQ(join_fields({Field::text("")}), "");
  EXPECT_EQ(join_fields({Field::text(""), Field::text("")}), " ");
  EXPECT_EQ(join_fields({Field::text("a"), Field::text(""), Field::text("b")}), "a  b");
  EXPECT_EQ(join_fields({Field::quoted(""), Field::quoted("a b")}), testing::q("QQ Qa bQ"));
}

TEST(JoinFields, NumbersAndWireArguments) {
  EXPECT_EQ(join_fields({Field::number(0), Field::number(std::numeric_limits<std::uint64_t>::max()),
                         Field::signed_number(std::numeric_limits<std::int64_t>::min()),
                         Field::flag(true), Field::flag(false)}),
            "0 18446744073709551615 -9223372036854775808 1 0");
  const __int128 min128 = static_cast<__int128>(static_cast<unsigned __int128>(1) << 127);
  EXPECT_EQ(join_fields({Field::signed_number_128(min128), Field::signed_number_128(0)}),
            "-170141183460469231731687303715884105728 0");
  EXPECT_EQ(join_fields({Field::wire_argument(""), Field::wire_argument("\t "),
                         Field::wire_argument("a b"), Field::wire_argument("ab")}),
            testing::q("QQ QQ Qa bQ ab"));
}

TEST(FieldsFrame, FramesUnderTheLimit) {
  EXPECT_EQ(testing::parts(fields_frame(7, {Field::text("a"), Field::number(1)}, 3)),
            testing::frame_of(7, "a 1"));
  EXPECT_EQ(fields_frame(7, {Field::text("a"), Field::number(1)}, 2).error().kind,
            FrameErrorKind::PayloadTooLarge);
}

}  // namespace
}  // namespace korvane::protocol
