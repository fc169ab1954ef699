// tests/integration/path_settings_test.cpp: the real binary never lets a caller with the API key choose a
// folder or file: the assets folder and the session path are refused through the settings API, a value
// stored before that (an older release accepted it) is set back at the next start, "/assets/" serves only
// the dashboard's kinds of files, and reset deletes only the session store in the bridge's own folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "support/api_client.hpp"
#include "support/gateway_process.hpp"
#include "support/run_program.hpp"
#include "support/wa_emulator.hpp"

namespace zelvora {
namespace {

using nlohmann::json;

constexpr const char* kApiKey = "paths0123456789a.0123456789abcdef0123456789abcdef";
const std::string kVictim = "victim: a file the service user may delete\n";

// A gateway whose configuration pins neither the session path nor the assets folder (as the package's
// does not), with its state folder in the test's folder and the emulator's paired session in it.
class PathSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.dir().Write("state/session/whatsappmd.session", R"({"jid":"6281234567890:7@s.whatsapp.net"})");
    victim_ = folder_.dir().Write("victim.txt", kVictim);
    auto settings = testsupport::QuickSendingSettings(api_.port(), kApiKey);
    // What an older release's API let a caller store: any folder for "/assets/", any file for the session.
    settings["server.assets_dir"] = folder_.dir().path().string();
    settings["whatsapp.sessionmd_path"] = victim_;
    folder_.SeedSettings(settings);
  }

  json Call(const std::string& method, const std::string& target, const std::string& body = "") const {
    return testsupport::ApiCall(api_.port(), method, target, kApiKey, body);
  }
  // An anonymous GET's body ("" without a reply).
  std::string Anonymous(const std::string& target) const {
    return testsupport::ApiText(api_.port(), "GET", target, "").value_or("");
  }

  // The state folder as systemd's StateDirectory= hands it over.
  std::vector<std::string> Env() const { return {"STATE_DIRECTORY=" + folder_.dir().File("state")}; }

  testsupport::GatewayFolder folder_{{{"app.wamd_session_path", ""}}};
  testsupport::GatewayApi api_{testsupport::FreeLoopbackPort(), kApiKey};
  std::string victim_;
};

TEST_F(PathSettings, PathsAreRefusedThroughTheApiAndStoredOnesAreSetBackAtStart) {
  testsupport::GatewayProcess program(folder_, {}, Env());
  ASSERT_TRUE(api_.WaitUntilServing()) << "the server never answered";

  auto form = Call("GET", "/api/setting")["data"];
  ASSERT_TRUE(form.is_object());
  const std::string assets = form["server"]["assets_dir"];
  const std::string session = form["whatsapp"]["session_path"];
  EXPECT_NE(assets, folder_.dir().path().string()) << "the stored folder was set back";
  EXPECT_TRUE(assets.ends_with("/resources/assets")) << assets;
  EXPECT_EQ(session, folder_.dir().File("state/session/whatsappmd.session"));

  // The dashboard's own form comes back with the values it read: accepted.
  json body = json::object();
  const std::pair<const char*, const char*> prefixes[] = {
      {"application", "app"}, {"server", "srv"}, {"whatsapp", "wa"}, {"webhook", "wbh"}};
  for (const auto& [group, prefix] : prefixes)
    for (const auto& [member, value] : form[group].items()) body[std::string(prefix) + "__" + member] = value;
  body["dev__enabled"] = "1";
  body["dev__enable_interactive_dev"] = "1";
  body["wa__min_sleep"] = 1;
  body["wa__max_sleep"] = 1;
  auto reply = Call("POST", "/api/setting", body.dump());
  ASSERT_EQ(reply["code"], 200) << reply.dump();

  body["srv__assets_dir"] = "/etc/.";
  body["wa__session_path"] = victim_;
  reply = Call("POST", "/api/setting", body.dump());
  EXPECT_EQ(reply["code"], 400) << reply.dump();
  EXPECT_EQ(reply["message"], "Invalid input data");
  EXPECT_EQ(reply["errors"],
            json({{"server_assets_dir", "Assets directory is set in the configuration file"},
                  {"whatsapp_session_path", "Session path is set in the configuration file"}}));
  form = Call("GET", "/api/setting")["data"];
  EXPECT_EQ(form["server"]["assets_dir"], assets);
  EXPECT_EQ(form["whatsapp"]["session_path"], session);

  // "/assets/" serves the dashboard, never the files of the folder around it.
  EXPECT_NE(Anonymous("/assets/front/index.js"), "");
  EXPECT_EQ(Anonymous("/assets/passwd").find("root:"), std::string::npos);
  EXPECT_EQ(Anonymous("/assets/victim.txt").find("victim"), std::string::npos);
  EXPECT_EQ(Anonymous("/assets/config.yaml").find("database"), std::string::npos);
  EXPECT_EQ(Anonymous("/assets/z.db").find("SQLite format"), std::string::npos);

  // Reset deletes the session store in the bridge's folder, and nothing else.
  reply = Call("POST", "/api/command", R"({"command":"reset"})");
  EXPECT_EQ(reply["code"], 200) << reply.dump();
  EXPECT_TRUE(testing_support::WaitFor([&] { return !program.Running(); }, std::chrono::seconds(30)))
      << "the reset never ended the process";
  EXPECT_EQ(testsupport::ReadFileText(victim_), kVictim);
  EXPECT_FALSE(std::filesystem::exists(folder_.dir().File("state/session/whatsappmd.session")));
}

}  // namespace
}  // namespace zelvora
