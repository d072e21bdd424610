#include "messages/transfers/transfer.hpp"

#include <gtest/gtest.h>

#include "messages/message_test_support.hpp"

namespace korvane::protocol {
namespace {

using testing::msg;
using testing::raw;

TEST(TransferRequest, FileNameAndRest) {
  const auto quoted = decode_transfer_request(msg(203, "bob Qmusic/song one.mp3Q"));
  ASSERT_TRUE(quoted.ok());
  EXPECT_EQ(quoted->kind, TransferKind::DownloadRequest);
  EXPECT_EQ(quoted->user, "bob");
  EXPECT_EQ(quoted->file_name, "music/song one.mp3");
  EXPECT_EQ(quoted->rest, "music/song one.mp3");
  const auto unquoted = decode_transfer_request(msg(203, "bob music/song one.mp3"));
  EXPECT_EQ(unquoted->file_name, "music/song");
  EXPECT_EQ(unquoted->rest, "music/song one.mp3");
  EXPECT_EQ(unquoted->payload, "bob music/song one.mp3");

  const std::vector<std::pair<std::uint16_t, TransferKind>> kinds = {
      {500, TransferKind::AlternateDownloadRequest},
      {608, TransferKind::AcceptUpload},
      {609, TransferKind::AcceptFailed}};
  for (const auto& [type, kind] : kinds) {
    EXPECT_EQ(decode_transfer_request(msg(type, "bob x"))->kind, kind);
    EXPECT_EQ(transfer_message_type(kind), type);
  }
  EXPECT_TRUE(decode_transfer_request(msg(608, "bob")).refused());
  EXPECT_TRUE(decode_transfer_request(msg(203, "")).refused());
  EXPECT_TRUE(decode_transfer_request(msg(610, "bob x")).not_this_message());
}

TEST(QueueLimit, OptionalLimit) {
  const auto with_limit = decode_queue_limit(msg(619, "bob Qa b.mp3Q 3"));
  ASSERT_TRUE(with_limit.ok());
  EXPECT_EQ(with_limit->user, "bob");
  EXPECT_EQ(with_limit->file_name, "a b.mp3");
  EXPECT_EQ(*with_limit->limit, "3");
  EXPECT_FALSE(decode_queue_limit(msg(619, "bob Qa b.mp3Q"))->limit.has_value());
  EXPECT_TRUE(decode_queue_limit(msg(619, "bob")).refused());
}

TEST(TransferLinked, OriginIsAFullArgument) {
  const auto linked = decode_linked_transfer_request(msg(203, "alice bob Qx y.mp3Q"));
  ASSERT_TRUE(linked.ok());
  EXPECT_EQ(linked->origin, "alice");
  EXPECT_EQ(linked->record.user, "bob");
  EXPECT_EQ(linked->record.file_name, "x y.mp3");
  EXPECT_TRUE(decode_linked_transfer_request(msg(203, "alice")).not_this_message());
  EXPECT_TRUE(decode_linked_transfer_request(msg(203, "alice bob")).not_this_message());
  const auto queue = decode_linked_queue_limit(msg(619, "Qsrv 1Q bob a.mp3 2"));
  EXPECT_EQ(queue->origin, "srv 1");
  EXPECT_EQ(*queue->record.limit, "2");
}

TEST(TransferEncoders, WriteTheirLayouts) {
  const TransferAddress address{"bob", 16777343, 6699, "a b.mp3", "abc", 10};
  EXPECT_EQ(encode_download_ack(address), msg(204, "bob 16777343 6699 Qa b.mp3Q abc 10"));
  EXPECT_EQ(encode_alternate_download_ack(address).type, 501);
  EXPECT_EQ(encode_upload_request("bob", "a.mp3", 0), msg(607, "bob Qa.mp3Q 0"));
  EXPECT_EQ(encode_download_error("bob", "a.mp3"), msg(206, "bob Qa.mp3Q"));
  EXPECT_EQ(encode_upload_accept_failed("bob", "a.mp3"), msg(609, "bob Qa.mp3Q"));
  EXPECT_EQ(encode_upload_accept_failed(std::nullopt, testing::q("bob Qa.mp3Q")), msg(609, "bob Qa.mp3Q"));
  EXPECT_EQ(encode_queue_limit_notice("bob", "a.mp3", -1, "0"), msg(620, "bob Qa.mp3Q -1 0"));
  EXPECT_EQ(encode_transfer_request(TransferKind::AcceptUpload, "alice", "a b.mp3"),
            msg(608, "alice a b.mp3"));
  EXPECT_EQ(encode_linked_queue_limit("srv", "bob a 3"), msg(619, "srv bob a 3"));
}

TEST(TransferTranscoding, ConvertsOnlyWhenTheEncodingsDiffer) {
  // "あ.mp3": UTF-8 E3 81 82, CP932 82 A0.
  const auto utf8 = raw(204, "bob 1 2 \"\xe3\x81\x82.mp3\" x 0");
  const auto cp932 = raw(204, "bob 1 2 \"\x82\xa0.mp3\" x 0");
  EXPECT_EQ(*transcode_transfer_message(utf8, true, false), cp932);
  EXPECT_EQ(*transcode_transfer_message(cp932, false, true), utf8);
  EXPECT_FALSE(transcode_transfer_message(raw(204, "\xf0\x9f\x98\x80"), true, false));
  EXPECT_FALSE(transcode_transfer_message(raw(206, "\x81"), false, true));
  EXPECT_FALSE(transcode_transfer_message(raw(206, "\xff"), true, false));
  const auto invalid = raw(642, "\xff\xfe");
  EXPECT_EQ(*transcode_transfer_message(invalid, true, true), invalid);
  EXPECT_FALSE(transcode_transfer_message(raw(205, "x"), true, false));
}

}  // namespace
}  // namespace korvane::protocol
