// app/model/recipient.cpp
#include "model/recipient.hpp"

#include <nlohmann/json.hpp>

namespace zelvora::model {
namespace {

// Fills in a new recipient's starting values by replacing a column already in the list or
// appending it, so a name is not added twice and the caller's other columns stay put.
void Put(orm::Values& values, std::string_view column, orm::Value value) {
  for (auto& [name, existing] : values) {
    if (name == column) {
      existing = std::move(value);
      return;
    }
  }
  values.emplace_back(std::string(column), std::move(value));
}

}  // namespace

void SetDefault(orm::Values& recipient) {
  Put(recipient, "recipient_type", orm::Text("individual"));
  Put(recipient, "total_delivered", orm::Int(0));
  Put(recipient, "total_error", orm::Int(0));
  Put(recipient, "on_whatsapp", orm::Int(1));
  Put(recipient, "flagged", orm::Int(0));
  // Member order is part of the stored text: version first, then data.
  nlohmann::ordered_json payload;
  payload["version"] = 1;
  // nullptr becomes JSON null; without this line the key would be missing from the text.
  payload["data"] = nullptr;
  Put(recipient, "payload", orm::Text(payload.dump()));
}

}  // namespace zelvora::model
