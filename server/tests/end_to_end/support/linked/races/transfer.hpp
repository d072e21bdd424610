#pragma once
// Race action: a download asked for as the uploader shares the file.

#include <chrono>
#include <optional>
#include <string>

#include "linked/races/racing_network_checker.hpp"

namespace korvane::test_helpers {

// A file shared by one user and, in the same instant, asked for by another (again until the
// uploader is asked, as the share travels); the uploader accepts under the name it was asked
// by, and the downloader is told once where to fetch it, under the uploader's name as its own
// server shows it.
inline void race_transfer(RacingNetworkChecker& c) {
  const auto names = c.model_.online();
  if (names.size() < 2) return;
  const std::string uploader = c.pick(names);
  const std::string downloader = c.pick(names);
  if (uploader == downloader) return;
  NetworkHolder& up = c.model_.holders[uploader];
  NetworkHolder& down = c.model_.holders[downloader];
  const std::string typed = c.seen(uploader, up.server, down.server);
  const std::string asker = c.seen(downloader, down.server, up.server);
  const std::string path = "C:\\shared\\" + c.token('t') + ".mp3";
  ++c.figures_.races;
  c.trace(uploader + " shares " + path + " as " + downloader + " asks " + typed + " for it");
  const std::string request = typed + " \"" + path + "\"";
  ASSERT_TRUE(up.client->send(c.kAddFile, "\"" + path + "\" 0123456789abcdef 5000000 128 44100 200"));
  up.files.push_back(path);
  std::optional<LoopbackFrame> asked;
  for (const auto deadline = std::chrono::steady_clock::now() + c.kConverge;
       !asked && std::chrono::steady_clock::now() < deadline;) {
    ASSERT_TRUE(down.client->send(c.kDownload, request));
    asked = up.client->next_matching(
        [](const LoopbackFrame& f) { return f.type == RacingNetworkChecker::kUploadRequest; }, std::chrono::seconds(2));
  }
  ASSERT_TRUE(asked) << c.where() << uploader << " was never asked for " << path << "\n" << c.logs();
  const std::string asked_by = asked->payload.substr(0, asked->payload.find(' '));
  EXPECT_TRUE(asked_by == asker || asked_by == downloader) << c.where() << "asked by " << asked_by << "\n" << c.logs();
  EXPECT_TRUE(asked->payload.starts_with(asked_by + " \"" + path + "\"")) << c.where() << asked->payload;
  ASSERT_TRUE(up.client->send(c.kUploadAccepted, asked_by + " \"" + path + "\""));
  const auto told = down.client->next_matching(
      [&](const LoopbackFrame& f) { return f.type == c.kDownloadAck && f.payload.find(path) != std::string::npos; },
      c.kConverge);
  ASSERT_TRUE(told) << c.where() << downloader << " was never told where to fetch " << path << "\n" << c.logs();
  EXPECT_TRUE(told->payload.starts_with(typed + " ")) << c.where() << told->payload;
  c.transferred_.insert(downloader);
  ++c.figures_.share_changes;
}

}  // namespace korvane::test_helpers
