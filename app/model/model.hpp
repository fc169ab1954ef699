// app/model/model.hpp: every persisted record, described once as data.
// Each table lists its own columns (name, type, width, default, index); `id`, `created_at` and `updated_at`
// are common to all tables and added by whoever reads the description (the schema generator, the insert
// helper). The schema of each dialect, the table names and the column checks of the query helpers are all
// derived from these descriptions, so a column is declared in exactly one place. Thread: any (constant data
// and pure functions).
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace zelvora::model {

enum class ColumnType {
  kUint,          // unsigned 64-bit integer
  kInt,           // signed 64-bit integer
  kInt8,          // signed 8-bit integer: a 0/1 flag or a small number
  kText,          // character string; `width` > 0 limits it to that many characters
  kTime,          // date-time
  kNullableTime,  // date-time that may be null
};

enum class Index {
  kNone,
  kPlain,   // a non-unique index named "idx_" + table + "_" + column
  kUnique,  // declared UNIQUE in the table definition
  // kPlain on a text of unlimited width that must stay unlimited (a value from outside that a refused write
  // would lose): MySQL keeps it LONGTEXT and indexes its first 191 characters; lookups still compare whole
  // values. SQLite indexes the whole value, as for kPlain.
  kPrefix,
};

struct Column {
  std::string_view name;
  ColumnType type;
  int width = 0;                        // text(N); 0 = no limit
  const char* default_value = nullptr;  // nullptr: no default; "" is the empty-text default
  Index index = Index::kNone;
};

// How a table gets its name.
enum class Naming {
  kPrefixed,  // P + name, P = database.prefix when at least 3 characters long, else "zlv_"
  kOwnName,   // Q + name, Q = "mst_" with the beta switch, else database.prefix when set, else "zelvora_"
  kFixed,     // the name as it is (the cluster master's table)
};

// When schema upkeep creates the table.
enum class CreatedWhen {
  kAlways,
  kWithThread,         // configuration key app.wamd_with_thread
  kWithAutoreplyBeta,  // configuration key app.with_autoreply_beta
  kNever,              // owned by another database; only written to
};

struct Table {
  std::string_view record;  // the record name, e.g. "MessageDelivery"
  std::string_view name;    // the table name without its prefix
  Naming naming;
  CreatedWhen created_when;
  std::span<const Column> columns;  // own columns, without id/created_at/updated_at
};

// The three columns every table has.
inline constexpr Column kIdColumn{"id", ColumnType::kUint};
inline constexpr Column kCreatedAtColumn{"created_at", ColumnType::kTime};
inline constexpr Column kUpdatedAtColumn{"updated_at", ColumnType::kTime};

extern const Table kMessageDelivery;
extern const Table kMessageError;
extern const Table kSetting;
extern const Table kMedia;
extern const Table kInbox;
extern const Table kLog;
extern const Table kAutoResponse;
extern const Table kContact;
extern const Table kRecipient;
extern const Table kMessageThread;
extern const Table kMetadata;
extern const Table kTemplateButton;
extern const Table kMessageTemplate;
extern const Table kAutoReply;
extern const Table kAutoReplyAction;
extern const Table kWebhook;
extern const Table kApiKey;
extern const Table kLoginOtp;
extern const Table kMasterDevice;
extern const Table kWebhookDelivery;  // durable webhook posts (opt-in setting webhook.durable)
extern const Table kWebhookPost;      // the bounded log of webhook post attempts (webhook health)

// Every table, in the order schema upkeep migrates them.
std::span<const Table* const> AllTables();

// The column of `table` named `name` (the common three included), or nullptr.
const Column* FindColumn(const Table& table, std::string_view name);

// The prefix rules. `database_prefix` is the configuration key database.prefix.
std::string TablePrefix(std::string_view database_prefix);                              // P
std::string OwnNamePrefix(std::string_view database_prefix, bool with_autoreply_beta);  // Q
std::string TableName(const Table& table, std::string_view database_prefix, bool with_autoreply_beta);

// Recipient: "group" when the jid contains "g.us", otherwise "individual".
std::string FindType(std::string_view jid);

}  // namespace zelvora::model
