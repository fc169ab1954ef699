// app/modules/logger/applog.hpp: the application log, rows of the Log table for the few events worth
// keeping (the start of the program, engine errors and warnings). Nothing in the program reads them back.
// A row that cannot be written is dropped: logging never fails the caller.
// Thread: any, once the database is open; before that (or after it closed) the rows are dropped.
#pragma once

#include <string_view>

namespace zelvora::logger {

// `type` is the source ("app", "sendermd"), `location` a stable source label ("main",
// "modules/wamd/send_text:E1"). The three differ only in the row's category: "info", "warning", "error".
void Info(std::string_view message, std::string_view type, std::string_view location);
void Warning(std::string_view message, std::string_view type, std::string_view location);
void Error(std::string_view message, std::string_view type, std::string_view location);

}  // namespace zelvora::logger
