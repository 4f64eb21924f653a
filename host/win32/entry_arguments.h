// The program's command line as the app's entry arguments.
#pragma once

#include <string>
#include <vector>

namespace korvix::host {

// UTF-8 form of a UTF-16 text (at most 32,767 units of it); empty when it is empty or holds an
// unpaired surrogate.
std::string ToUtf8(const wchar_t* utf16);

// `command_line` split by the system's rules, without the program name, each argument in UTF-8;
// none when it cannot be split.
std::vector<std::string> EntryArgumentsOf(const wchar_t* command_line);

// The arguments this process was started with.
std::vector<std::string> GetEntryArguments();

}  // namespace korvix::host
