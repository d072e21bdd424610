// The documents of the mail, recovery, FaceNap and linked-server routes: what each reads in the
// object and the array form, its defaults, and the refusals that decide between skipping and
// refusing unknown keys, null against a default, and the array lengths.

#include <gtest/gtest.h>

#include <string>

#include "admin/operations/request_documents/linked_server_requests.hpp"
#include "admin/operations/request_documents/mail_documents.hpp"
#include "base/json/record_reader.hpp"

namespace korvane::admin {
namespace {

// "" when the body reads, else the refusal's text with its path.
template <class T>
std::string refusal(std::string_view body) {
  auto read = json::read_stored<T>(body);
  return read ? std::string() : read.error().text_with_path();
}

TEST(MailDocuments, SmtpSettingsDocument) {
  auto read = json::read_stored<SmtpSettingsDocument>(
      R"({"host":"h","port":587,"transportSecurity":"STARTTLS","authMode":"none","other":{"x":[1]}})");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->username, "");
  EXPECT_TRUE(read->password.empty());
  EXPECT_EQ(read->sender_address, "");
  auto array = json::read_stored<SmtpSettingsDocument>(R"(["h",25,"none","username/password"])");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->port, 25);
  auto full = json::read_stored<SmtpSettingsDocument>(R"(["h",25,"none","none","u","p","s@x"])");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->password.expose().view(), "p");

  const std::pair<std::string_view, std::string_view> refused[] = {
      {"{}", "missing field `host` at line 1 column 2"},
      {R"({"host":"h","port":1})", "missing field `transportSecurity` at line 1 column 21"},
      {R"(["h",25,"none"])", "invalid length 3, expected struct SmtpSettingsDocument with 7 elements at line 1 column 15"},
      {R"({"host":"h","port":65536,"transportSecurity":"none","authMode":"none"})",
       "port: invalid value: integer `65536`, expected u16 at line 1 column 24"},
      {R"({"host":"h","port":1,"transportSecurity":"none","authMode":"none","password":null})",
       "password: invalid type: null, expected a string at line 1 column 81"},
  };
  for (const auto& [body, text] : refused) EXPECT_EQ(refusal<SmtpSettingsDocument>(body), text) << body;
}

TEST(MailDocuments, RecoveryAndFaceNapDocuments) {
  EXPECT_EQ(refusal<RecoveryEmailDocument>(R"({"address":"a@b"})"), "");
  EXPECT_EQ(refusal<RecoveryEmailDocument>(R"(["a@b"])"), "");
  EXPECT_EQ(refusal<RecoveryEmailDocument>(R"({"address":"a@b","x":1})"),
            "x: unknown field `x`, expected `address` at line 1 column 20");
  EXPECT_EQ(refusal<RecoveryEmailDocument>(R"({"address":5})"),
            "address: invalid type: integer `5`, expected a string at line 1 column 12");

  auto compat = json::read_stored<FaceNapCompatDocument>(R"({"cryptidLoginEnabled":true,"extra":1})");
  ASSERT_TRUE(compat);
  EXPECT_TRUE(compat->cryptid_login_enabled);
  EXPECT_TRUE(compat->cryptid_key.empty());
  EXPECT_EQ(refusal<FaceNapCompatDocument>(R"({"cryptidKey":"k"})"),
            "missing field `cryptidLoginEnabled` at line 1 column 18");
  EXPECT_EQ(refusal<FaceNapCompatDocument>(R"({"cryptidLoginEnabled":true,"cryptidKey":null})"),
            "cryptidKey: invalid type: null, expected a string at line 1 column 45");
}

TEST(LinkDocuments, CreateReadsItsDefaultsAndArrayLengths) {
  auto create = json::read_stored<CreateLinkedServerRequest>(R"({"hostname":"h","port":0,"enabled":true,"password":"p"})");
  ASSERT_TRUE(create);
  EXPECT_EQ(create->remote_password, std::nullopt);
  EXPECT_EQ(create->authentication, LinkAuthentication::Resolve);
  EXPECT_EQ(create->lan_override_ip, std::nullopt);
  EXPECT_EQ(create->compression_mode, LinkCompression::Auto);
  EXPECT_TRUE(create->auto_reconnect);
  EXPECT_EQ(create->reconnect_seconds, 60u);
  EXPECT_TRUE(create->redirect_target);
  EXPECT_EQ(create->comment, "");

  EXPECT_EQ(refusal<CreateLinkedServerRequest>(R"(["h",1,true,"p",null,"resolve"])"),
            "invalid length 6, expected struct CreateLinkedServerRequest with 12 elements at line 1 column 31");
  EXPECT_EQ(refusal<CreateLinkedServerRequest>(R"(["h",1,true,"p",null,"resolve",null])"), "");
  EXPECT_NE(refusal<CreateLinkedServerRequest>(R"({"hostname":"h","port":1,"enabled":true,"password":"p","authentication":null})"),
            "");
  EXPECT_NE(refusal<CreateLinkedServerRequest>(R"({"hostname":"h","port":1,"enabled":true})"), "");
  EXPECT_NE(refusal<CreateLinkedServerRequest>(R"({"hostname":"h","port":1,"enabled":true,"password":"p","alias":"a"})"),
            "");
  EXPECT_NE(refusal<CreateLinkedServerRequest>(R"({"hostname":"h","port":1,"enabled":true,"password":"p","reconnectSeconds":-1})"),
            "");
}

TEST(LinkDocuments, UpdateAndTheSmallDocuments) {
  auto update = json::read_stored<UpdateLinkedServerRequest>(
      R"({"hostname":"h","port":1,"enabled":false,"authentication":null,"redirectTarget":null})");
  ASSERT_TRUE(update);
  EXPECT_EQ(update->password, std::nullopt);
  EXPECT_EQ(update->authentication, std::nullopt);
  EXPECT_EQ(update->redirect_target, std::nullopt);
  EXPECT_EQ(update->compression_mode, LinkCompression::Auto);
  EXPECT_NE(refusal<UpdateLinkedServerRequest>(R"({"hostname":"h","port":1,"enabled":false,"compressionMode":null})"), "");
  EXPECT_NE(refusal<UpdateLinkedServerRequest>(R"(["h",1,true,null,null,null,null,"auto",true,60])"), "");
  EXPECT_EQ(refusal<UpdateLinkedServerRequest>(R"(["h",1,true,null,null,null,null,"auto",true,60,null])"), "");

  EXPECT_EQ(refusal<DeleteLinkedServerRequest>(R"({"hostname":"h"})"), "missing field `port` at line 1 column 16");
  EXPECT_EQ(refusal<ConnectLinkedServerRequest>(R"(["h",1])"), "");
  EXPECT_EQ(refusal<UpdateLinkRuntimeSettingsRequest>(R"([true,true,true,true,null])"),
            "invalid length 5, expected struct UpdateLinkRuntimeSettingsRequest with 6 elements at line 1 column 26");
  auto redirect = json::read_stored<RedirectSettingsDocument>(R"({"redirectEnabled":true,"redirectPorts":[]})");
  ASSERT_TRUE(redirect);
  EXPECT_TRUE(redirect->redirect_ports.empty());
  EXPECT_EQ(refusal<RedirectSettingsDocument>(R"({"redirectEnabled":true,"redirectPorts":[8875,70000]})"),
            "redirectPorts[1]: invalid value: integer `70000`, expected u16 at line 1 column 51");
}

}  // namespace
}  // namespace korvane::admin
