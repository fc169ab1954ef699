// tests/integration/damaged_database_test.cpp: a start on a damaged SQLite file says so on the console, in
// the log table and to Telegram, and is never reported ready.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <string>

#include "support/api_client.hpp"
#include "support/gateway_process.hpp"
#include "support/loopback_http.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace zelvora {
namespace {

constexpr const char* kApiKey = "dmg0123456789abcd.0123456789abcdef0123456789abcdef";

// The first column of the first row of `sql` on the file, as text ("" when there is none).
std::string Value(const std::string& file, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string value;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_open(file.c_str(), &db) == SQLITE_OK &&
      sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0))
    value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return value;
}

// Zeroes one page of the file: the settings' unique-key index, as a disk that lost a write leaves it.
void ZeroSettingsIndexPage(const std::string& file) {
  const long page = std::stol(Value(file,
                                    "SELECT rootpage FROM sqlite_master WHERE name LIKE "
                                    "'sqlite_autoindex_zlv_settings%'"));
  const long page_size = std::stol(Value(file, "PRAGMA page_size"));
  std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
  out.seekp((page - 1) * page_size);
  const std::string zeros(static_cast<std::size_t>(page_size), '\0');
  out.write(zeros.data(), page_size);
}

TEST(DamagedDatabase, StartSaysSoEverywhereAndIsNeverReady) {
  testsupport::LoopbackHttpServer telegram;
  testsupport::GatewayFolder folder({{"telegramlog.api_url", telegram.Url("")}});
  testsupport::GatewayApi api(testsupport::FreeLoopbackPort(), kApiKey);
  auto settings = testsupport::QuickSendingSettings(api.port(), kApiKey);
  settings["telegramlog.bot_token"] = "123:abc";
  settings["telegramlog.user_id"] = "42";
  folder.SeedSettings(settings);
  const std::string file = folder.dir().File("z.db");
  ZeroSettingsIndexPage(file);

  {
    testsupport::GatewayProcess program(folder);
    ASSERT_TRUE(api.WaitUntilServing()) << "the server never answered";
    const auto ready = testsupport::ApiCall(api.port(), "GET", "/readyz", kApiKey);
    EXPECT_EQ(ready.value("status", ""), "not ready") << ready.dump();
    EXPECT_EQ(ready.value("reason", "").rfind("database damaged: ", 0), 0u) << ready.dump();
    ASSERT_TRUE(telegram.WaitForRequests(1, std::chrono::seconds(20)));
    bool noticed = false;
    for (const auto& request : telegram.Requests())
      noticed = noticed || request.target.find("DAMAGED") != std::string::npos;
    EXPECT_TRUE(noticed) << "no Telegram notice of the damage";
  }
  const std::string console = testsupport::ReadFileText(folder.dir().File("zelvora.log"));
  EXPECT_NE(console.find("Database damaged: "), std::string::npos) << console;
  EXPECT_EQ(Value(file,
                  "SELECT COUNT(*) FROM zlv_logs WHERE category = 'error' AND message LIKE "
                  "'Database damaged: %'"),
            "1");
}

}  // namespace
}  // namespace zelvora
