// app/modules/logger/applog.hpp: rows of the application log (the Log table).
// Only the events the program names are written here, with a stable source label as location
// ("modules/wamd/send_text:E1"). The insert's result is not checked: the log must never stop the caller.
// Never pass a token, key, password or QR code text. Thread: any.
#pragma once

#include <string_view>

namespace zelvora::logger {

void Info(std::string_view message, std::string_view type, std::string_view location);
void Warning(std::string_view message, std::string_view type, std::string_view location);
void Error(std::string_view message, std::string_view type, std::string_view location);

}  // namespace zelvora::logger
