// Korvix.exe itself: its resources, a first start that keeps running with its window, a second
// start that brings that window forward and leaves, and a second start that finds no window.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "korvix/platform/single_instance.h"

namespace {

// The empty wide literals join with the macro's text into one wide path at compile time.
const std::wstring kProgram = L"" KORVIX_BINARY_DIR_W L"\\bin\\Korvix.exe";

// The folder usually exists from an earlier call, so a failed creation is ignored.
std::wstring TestFolder() {
  std::wstring folder = L"" KORVIX_BINARY_DIR_W L"\\host-program-test";
  CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

// Gives an empty string while the log does not exist, so Logged then answers false.
std::string ReadLog() {
  std::ifstream in(std::filesystem::path(TestFolder() + L"\\Korvix\\logs\\startup.log"),
                   std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Matches from the end of the time stamp to the line feed. Pid 42 is therefore not found in a line
// of pid 142 or 420, nor an event in a longer one that starts with the same words.
bool Logged(DWORD pid, const std::string& event) {
  return ReadLog().find("Z pid=" + std::to_string(pid) + " " + event + "\n") != std::string::npos;
}

// One run of the program, started by the constructor. It gets no environment block of its own and
// so inherits the test's, including the folders that SetUp redirects.
struct Program {
  PROCESS_INFORMATION pi{};
  bool started = false;

  Program() {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    // CreateProcessW may write into the command line, so it needs a modifiable buffer. The quotes
    // keep a path with spaces in one piece.
    std::wstring command = L"\"" + kProgram + L"\"";
    started = CreateProcessW(kProgram.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             nullptr, &si, &pi) != FALSE;
  }
  ~Program() {
    if (!started) return;
    // Ends a program that still runs, so that a test that stops early at an ASSERT leaves no
    // instance behind to disturb the next one.
    if (WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(pi.hProcess, 99);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  // The exit code, or -1 when it still runs after `ms`.
  long ExitCode(DWORD ms) {
    if (WaitForSingleObject(pi.hProcess, ms) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    return static_cast<long>(code);
  }
};

// Looks every 50 ms, so 20000 allows 400 tries; the time spent in the calls themselves is not
// counted. The window must also be visible, because it can exist before it is shown.
HWND WaitForVisibleWindow(DWORD ms) {
  for (DWORD waited = 0; waited < ms; waited += 50) {
    HWND w = FindWindowW(L"DESKTOP_HOST_WINDOW", L"Korvix");
    if (w && IsWindowVisible(w)) return w;
    Sleep(50);
  }
  return nullptr;
}

class HostProgramTest : public ::testing::Test {
 protected:
  // Points the application-data folders of this process, and of the programs it starts, to the
  // test folder. The old log is deleted so that a test does not find lines from an earlier run.
  void SetUp() override {
    SetEnvironmentVariableW(L"LOCALAPPDATA", TestFolder().c_str());
    SetEnvironmentVariableW(L"APPDATA", TestFolder().c_str());
    DeleteFileW((TestFolder() + L"\\Korvix\\logs\\startup.log").c_str());
  }
};

std::wstring VersionString(const std::vector<char>& info, const wchar_t* name) {
  std::wstring key = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
  wchar_t* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &length) ||
      !value)
    return L"<missing>";
  // The value points into `info`; returning a wstring copies it out.
  return value;
}

// Reads the version data and the manifest from the program file without running it.
TEST_F(HostProgramTest, CarriesItsManifestVersionAndIcon) {
  DWORD unused = 0;
  DWORD size = GetFileVersionInfoSizeW(kProgram.c_str(), &unused);
  ASSERT_GT(size, 0u);
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(kProgram.c_str(), 0, size, info.data()));
  EXPECT_EQ(VersionString(info, L"FileVersion"), L"3.0.3+22");
  EXPECT_EQ(VersionString(info, L"ProductVersion"), L"3.0.3+22");
  EXPECT_EQ(VersionString(info, L"ProductName"), L"Korvix");
  EXPECT_EQ(VersionString(info, L"CompanyName"), L"com.korvixvpn");
  EXPECT_EQ(VersionString(info, L"PrivateBuild"), L"korvix-api-env=" KORVIX_API_ENV_W);
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  // Each half packs two 16-bit numbers, the higher one first: 3 and 0 here, 3 and 22 below,
  // together 3.0.3.22.
  EXPECT_EQ(fixed->dwFileVersionMS, (3u << 16) | 0u);
  EXPECT_EQ(fixed->dwFileVersionLS, (3u << 16) | 22u);
  EXPECT_TRUE(fixed->dwFileFlags & VS_FF_PRIVATEBUILD);

  // Mapped as data, so no code of the program runs in the test process.
  HMODULE image = LoadLibraryExW(kProgram.c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(image, nullptr);
  HRSRC manifest = FindResourceW(image, MAKEINTRESOURCEW(1), RT_MANIFEST);
  ASSERT_NE(manifest, nullptr);
  // The resource has no guaranteed terminator, so its length is passed along.
  std::string text(static_cast<const char*>(LockResource(LoadResource(image, manifest))),
                   SizeofResource(image, manifest));
  EXPECT_NE(text.find("level=\"requireAdministrator\" uiAccess=\"false\""), std::string::npos);
  EXPECT_NE(text.find(">PerMonitorV2</dpiAwareness>"), std::string::npos);
  // The window class's icon, as the program loads it.
  EXPECT_NE(LoadIconW(image, MAKEINTRESOURCEW(101)), nullptr);
  FreeLibrary(image);
}

// Follows two starts side by side: the first shows its window and stays, the second makes that
// window come back from the task bar and exits with 1. Closing the window then ends the first with
// 0.
TEST_F(HostProgramTest, SecondStartBringsTheRunningWindowForwardAndLeaves) {
  if (!GetSystemMetrics(SM_CXSCREEN)) GTEST_SKIP() << "no window system";
  Program first;
  ASSERT_TRUE(first.started) << GetLastError();
  HWND w = WaitForVisibleWindow(20000);
  ASSERT_NE(w, nullptr) << "the first start shows no window";
  EXPECT_EQ(first.ExitCode(300), -1) << "the first start keeps running";
  EXPECT_TRUE(Logged(first.pi.dwProcessId, "event=native_launch"));

  // Minimised on purpose: without this, a second start that did nothing could pass the checks
  // below.
  ShowWindow(w, SW_MINIMIZE);
  ASSERT_TRUE(IsIconic(w));
  {
    Program second;
    ASSERT_TRUE(second.started);
    EXPECT_EQ(second.ExitCode(20000), 1);
    EXPECT_TRUE(Logged(second.pi.dwProcessId, "event=native_launch"));
    EXPECT_TRUE(Logged(second.pi.dwProcessId, "event=native_single_instance_exit window_found=1"));
  }
  // The second program has already exited here, so its request has been made by the time the
  // window is looked at.
  EXPECT_FALSE(IsIconic(w)) << "the running window was not restored";
  EXPECT_TRUE(IsWindowVisible(w));
  EXPECT_EQ(GetForegroundWindow(), w);
  EXPECT_EQ(first.ExitCode(0), -1);

  // Closing the window ends the first start's message loop normally.
  PostMessageW(w, WM_CLOSE, 0, 0);
  // Exit code 0 together with the loop-exit event shows an orderly end; a program killed by the
  // destructor would give 99.
  EXPECT_EQ(first.ExitCode(20000), 0);
  EXPECT_TRUE(Logged(first.pi.dwProcessId, "event=native_message_loop_exit"));
}

// The test process takes the guard itself, so the started program finds it owned but has no window
// to bring forward, and gives up after its retries.
TEST_F(HostProgramTest, SecondStartWithoutAWindowTriesForAboutOneAndAHalfSecondsAndLeaves) {
  // Another instance holds the guard but shows no window.
  auto holder = korvix::platform::NewSystemSingleInstance(L"KORVIX_TEST_NO_SUCH_CLASS");
  ASSERT_EQ(holder->Acquire(), korvix::platform::InstanceGuard::kOwned);
  // Taken before the start, so the measured time includes launching the program and can only be
  // longer than the waits.
  const ULONGLONG start = GetTickCount64();
  Program second;
  ASSERT_TRUE(second.started);
  EXPECT_EQ(second.ExitCode(20000), 1);
  // Ten waits of 150 ms at least; an upper bound would only measure the machine.
  EXPECT_GE(GetTickCount64() - start, 1500u);
  EXPECT_TRUE(Logged(second.pi.dwProcessId, "event=native_single_instance_exit window_found=0"));
  // The program has to leave before its message loop, so this event must be missing.
  EXPECT_FALSE(Logged(second.pi.dwProcessId, "event=native_message_loop_exit"));
  holder->Release();
}

}  // namespace
