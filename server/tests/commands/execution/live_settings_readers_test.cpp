// A settings save reaches the commands that read the settings record while they run: each reader
// is driven once before and once after the apply, with no restart between.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands/execution/service_nicknames/service_dispatch.hpp"
#include "execution_test_support.hpp"
#include "settings/control/client_protocol_settings.hpp"
#include "settings/control/full_settings_record.hpp"
#include "settings/control/open_nap_settings_control.hpp"
#include "settings/control/settings_apply.hpp"
#include "settings/record/settings_construction.hpp"

namespace korvane::command_execution::testing {
namespace live_settings_reader_tests {

using open_nap_session::CommandRequest;
using open_nap_settings::OpenNapSettings;

OpenNapSettings start_record() {
  open_nap_settings::ListenerEndpoint endpoint;
  endpoint.port = 8888;
  auto record = open_nap_settings::new_open_nap_settings({endpoint}, {}, 100, 4096,
                                                         open_nap_settings::LoginTimeout{60, 0}, "hub.example",
                                                         open_nap_settings::ProtocolLocale::en, false, std::nullopt, 1)
                    .value();
  record.max_ignore_list_entries = 0;
  record.allow_register = false;
  record.motd = "old words";
  return record;
}

class LiveSettingsReaderTest : public ExecutionFixture {
 public:
  void SetUp() override {
    ExecutionFixture::SetUp();
    runtime_context.settings = std::make_shared<const OpenNapSettings>(start_record());
    runtime_context.full_settings = std::make_shared<open_nap_settings::FullSettingsRecord>(runtime_context.settings);
    control.emplace(db(), nullptr, runtime_context.cells);
    control->slots().full_settings.install(runtime_context.full_settings);
    rebuild();
  }

  // What a save applies once it has committed.
  void apply(const OpenNapSettings& settings) {
    auto configuration = open_nap_settings::build_runtime_settings(settings, ++revision);
    ASSERT_TRUE(configuration.has_value());
    ASSERT_TRUE(open_nap_settings::apply_open_nap_settings(*control, settings, std::move(*configuration)).has_value());
  }

  std::vector<std::string> tell_nickserv(const session_registry::SessionHandle& handle, std::string_view text) {
    auto command = command_of(SessionCommandKind::PrivateMessage, handle);
    command.payload = protocol::Bytes::from_string("NickServ " + std::string(text));
    command.request = CommandRequest{
        {protocol::Bytes::from_string("NickServ"), protocol::Bytes::from_string(std::string(text))}, 0, false};
    auto answer = rt::block_on(runtime, dispatch_text_command(frame(), std::move(command), ServiceNick::NickServ));
    return answer ? frame_texts(*answer) : std::vector<std::string>{"<no answer>"};
  }

  // The one frame an ignore-list add answered.
  std::string ignore(const session_registry::SessionHandle& handle, std::string_view name) {
    auto [stream, items] = rt::mpsc::bounded<std::optional<protocol::Bytes>>(4);
    auto command = command_of(SessionCommandKind::IgnoreList, handle);
    command.request = CommandRequest{{protocol::Bytes::copy_of(name)}, 1, false};
    command.reply = std::move(stream);
    run(std::move(command));
    auto item = items.try_recv();
    if (!item || !*item) return "<no answer>";
    return frame_text(**item);
  }

  std::vector<std::string> motd(const session_registry::SessionHandle& handle) {
    return frames_of(command_of(SessionCommandKind::MotdRequest, handle)).value_or(std::vector<std::string>{});
  }

  std::optional<open_nap_settings::OpenNapSettingsControl> control;
  std::uint64_t revision = 1;
};

bool any_contains(const std::vector<std::string>& frames, std::string_view part) {
  for (const auto& frame : frames) {
    if (frame.find(part) != std::string::npos) return true;
  }
  return false;
}

// Each setting against the reader that must see it: the reader's answer under the start record,
// then under the applied one.
TEST_F(LiveSettingsReaderTest, EachReaderSeesTheAppliedValueAtOnce) {
  struct Case {
    const char* name;
    std::function<void(OpenNapSettings&)> change;
    std::function<bool(LiveSettingsReaderTest&, const session_registry::SessionHandle&)> sees_new;
  };
  const Case cases[] = {
      {"allowRegister: a User's NickServ register goes on to the account",
       [](OpenNapSettings& s) { s.allow_register = true; },
       [](LiveSettingsReaderTest& t, const session_registry::SessionHandle& user) {
         (void)t.tell_nickserv(user, "register secret9");
         return !any_contains(t.tell_nickserv(user, "register secret9"), "permission denied");
       }},
      {"maxIgnoreListEntries: the second entry of a User is refused",
       [](OpenNapSettings& s) { s.max_ignore_list_entries = 1; },
       [](LiveSettingsReaderTest& t, const session_registry::SessionHandle& user) {
         (void)t.ignore(user, "first");
         return t.ignore(user, "second") == "324 second";
       }},
      {"motd: the message of the day on request shows the new text",
       [](OpenNapSettings& s) { s.motd = "new words"; },
       [](LiveSettingsReaderTest& t, const session_registry::SessionHandle& user) {
         return any_contains(t.motd(user), "new words");
       }},
  };
  std::uint8_t n = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runtime_context.full_settings->accept(start_record());
    const auto before = online("before" + std::to_string(n), n);
    ++n;
    EXPECT_FALSE(c.sees_new(*this, before));
    OpenNapSettings changed = start_record();
    c.change(changed);
    apply(changed);
    const auto after = online("after" + std::to_string(n), n);
    ++n;
    EXPECT_TRUE(c.sees_new(*this, after));
  }
}

// A context that does not follow saves reads the snapshot the start read.
TEST_F(LiveSettingsReaderTest, WithoutTheSavedRecordTheStartSnapshotHolds) {
  OpenNapSettings changed = start_record();
  changed.max_ignore_list_entries = 1;
  apply(changed);
  runtime_context.full_settings.reset();
  rebuild();
  const auto user = online("carol", 9);
  EXPECT_EQ(ignore(user, "first"), "322 first");
  EXPECT_EQ(ignore(user, "second"), "322 second");
}

}  // namespace live_settings_reader_tests
}  // namespace korvane::command_execution::testing
