/*
 * Splits the process's wide command line with the system's parser and converts the arguments to
 * UTF-8, leaving out the program name.
 */
#include "host/win32/entry_arguments.h"

#include <windows.h>
#include <shellapi.h>

#include <cwchar>

namespace korvix::host {

std::string ToUtf8(const wchar_t* utf16) {
  if (!utf16) return {};
  const int length = static_cast<int>(wcsnlen(utf16, 32767));
  if (length == 0) return {};
  // The first call measures and the second fills. The flag makes an unpaired surrogate fail the
  // conversion instead of being replaced.
  int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16, length, nullptr, 0, nullptr,
                              nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16, length, out.data(), n, nullptr,
                          nullptr);
  if (n <= 0) return {};
  return out;
}

std::vector<std::string> EntryArgumentsOf(const wchar_t* command_line) {
  std::vector<std::string> arguments;
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(command_line, &argc);
  if (!argv) return arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(ToUtf8(argv[i]));
  // The array and its strings are one block, freed here after the arguments have been copied.
  LocalFree(argv);
  return arguments;
}

std::vector<std::string> GetEntryArguments() { return EntryArgumentsOf(GetCommandLineW()); }

}  // namespace korvix::host
