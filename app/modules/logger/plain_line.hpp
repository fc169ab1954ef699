// app/modules/logger/plain_line.hpp: console lines for readers that are not terminals.
// Thread: any.
#pragma once

#include <string>
#include <string_view>

namespace zelvora::logger {

// The line without terminal control: colour and cursor sequences, carriage returns (progress lines) and
// other control characters are dropped, a line feed inside becomes a blank; tabs stay. journald stores a
// message holding control characters as a blob, which journalctl does not show as text. The console
// writer applies it to every line when its stream is not a terminal.
std::string PlainLine(std::string_view line);

}  // namespace zelvora::logger
