// The resolver-cache flush of the DNS client, loaded from the system folder only and resolved at
// run time (Wine and older systems may lack the export).
#include "korvix/platform/network_recovery.h"

#include <windows.h>

namespace korvix::platform {
namespace {

class WinResolverCache final : public ResolverCache {
 public:
  bool Flush() override {
    HMODULE dns = ::LoadLibraryExW(L"dnsapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!dns) return false;
    using FlushFn = BOOL(WINAPI*)();
    auto flush = reinterpret_cast<FlushFn>(
        reinterpret_cast<void*>(::GetProcAddress(dns, "DnsFlushResolverCache")));
    const bool flushed = flush && flush() != FALSE;
    ::FreeLibrary(dns);
    return flushed;
  }
};

}  // namespace

ResolverCache& SystemResolverCache() {
  static WinResolverCache* cache = new WinResolverCache();  // never destroyed
  return *cache;
}

std::string HelperFoldersRoot(const KnownFolders& folders) { return folders.RoamingAppData(); }

}  // namespace korvix::platform
