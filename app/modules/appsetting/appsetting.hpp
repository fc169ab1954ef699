// TEMPORARY stand-in until the settings store lands from the storage branch (same names).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
namespace zelvora::appsetting {
std::string GetString(std::string_view key);
std::int64_t GetInt(std::string_view key);
bool GetBool(std::string_view key);
bool Set(std::string_view key, std::string_view value);
void Reload();
}  // namespace zelvora::appsetting
