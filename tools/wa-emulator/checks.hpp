// tools/wa-emulator/checks.hpp: reading protocol and control arguments, with the bridge's refusals.
// Every check throws ProtocolError with the code the Node bridge answers for the same argument.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace zelvora::emulator {

struct ProtocolError {
  std::string code;
  std::string message;
};

// A text argument; missing or null: "" (or bad_request when required). Another type: bad_request.
std::string StringArg(const nlohmann::json& args, const char* name, bool required = true);
// A boolean argument; missing or null: the fallback. Another type: bad_request.
bool BoolArg(const nlohmann::json& args, const char* name, bool fallback = false);

// "user@server" with a known server; the user part of a device address may carry ":device".
void CheckAddress(const std::string& jid);
// The address with the server name WhatsApp uses today ("@c.us", still in stored addresses, is a person's
// "@s.whatsapp.net").
std::string CurrentServer(std::string jid);
// A list of addresses (missing: empty); anything else in it is invalid_jid.
std::vector<std::string> AddressList(const nlohmann::json& args, const char* name);

// The id the engine chooses for a send: "3EB0" and 18 upper-case hex digits, the only form the bridge takes.
bool ValidMessageId(const std::string& id);
// Any WhatsApp message id (another client's included): 1-128 of [0-9A-Za-z_-].
bool WhatsAppMessageId(const std::string& id);

// An absolute path to a readable regular file; anything else is bad_request, as in the bridge.
std::string ReadableFile(const nlohmann::json& args, const char* name, bool required = true);
// The first bytes of a file ("" when it cannot be read).
std::string FileHead(const std::string& path, std::size_t count);

// Characters (code points) of UTF-8 text.
std::size_t CharacterCount(std::string_view text);
// Exactly one emoji: one pictograph, with its modifiers, joiners, variation selectors, a keycap or a flag.
bool OneEmoji(std::string_view text);

std::string Digits(std::string_view text);
std::string RandomText(std::string_view alphabet, int length);
// A fresh message id of the form the bridge's library makes.
std::string NewMessageId();

}  // namespace zelvora::emulator
