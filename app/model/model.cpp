// app/model/model.cpp: table naming and the lookups over the record descriptions.
#include "model/model.hpp"

#include <array>

namespace zelvora::model {

namespace {
// Shorter configured prefixes are treated as unset: a one- or two-letter prefix is almost always a typo for
// an empty one, and the default keeps such tables apart from other programs' tables.
constexpr std::size_t kMinPrefixLength = 3;
}  // namespace

std::span<const Table* const> AllTables() {
  static const std::array<const Table*, 21> kAll = {
      &kMessageDelivery, &kMessageError,    &kSetting,         &kMedia,         &kInbox,    &kLog,
      &kAutoResponse,    &kContact,         &kRecipient,       &kMessageThread, &kMetadata, &kTemplateButton,
      &kMessageTemplate, &kAutoReply,       &kAutoReplyAction, &kWebhook,       &kApiKey,   &kLoginOtp,
      &kMasterDevice,    &kWebhookDelivery, &kWebhookPost,
  };
  return kAll;
}

const Column* FindColumn(const Table& table, std::string_view name) {
  for (const Column* common : {&kIdColumn, &kCreatedAtColumn, &kUpdatedAtColumn}) {
    if (common->name == name) return common;
  }
  for (const Column& column : table.columns) {
    if (column.name == name) return &column;
  }
  return nullptr;
}

std::string TablePrefix(std::string_view database_prefix) {
  if (database_prefix.size() >= kMinPrefixLength) return std::string(database_prefix);
  return "zlv_";
}

std::string OwnNamePrefix(std::string_view database_prefix, bool with_autoreply_beta) {
  if (with_autoreply_beta) return "mst_";
  if (!database_prefix.empty()) return std::string(database_prefix);
  return "zelvora_";
}

std::string TableName(const Table& table, std::string_view database_prefix, bool with_autoreply_beta) {
  switch (table.naming) {
    case Naming::kPrefixed:
      return TablePrefix(database_prefix) + std::string(table.name);
    case Naming::kOwnName:
      return OwnNamePrefix(database_prefix, with_autoreply_beta) + std::string(table.name);
    case Naming::kFixed:
      break;
  }
  return std::string(table.name);
}

std::string FindType(std::string_view jid) {
  return jid.find("g.us") != std::string_view::npos ? "group" : "individual";
}

}  // namespace zelvora::model
