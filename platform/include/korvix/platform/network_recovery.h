// What the plug-in's network recovery needs of the system beyond the helper: the folder under
// which the helper leaves its cleanup markers, and the resolver cache it flushes.
#pragma once

#include <string>

#include "korvix/platform/known_folders.h"

namespace korvix::platform {

class ResolverCache {
 public:
  virtual ~ResolverCache() = default;
  // True only when the system's resolver cache was flushed. Windows: DnsFlushResolverCache of
  // the DNS client library, loaded from the system folder. Linux: systemd-resolved's
  // FlushCaches over D-Bus; without resolved running there is no cache to flush, which counts
  // as flushed (the Linux counterpart of a machine whose resolver holds nothing stale).
  virtual bool Flush() = 0;
};

ResolverCache& SystemResolverCache();

// The folder under which the helper's per-user folders lie. Windows: the roaming
// application-data folder as the shell reports it (never the APPDATA variable). Linux: the
// per-user folder's parent (KnownFolders::UserAppData), where the helper writes them. Empty when
// it cannot be determined.
std::string HelperFoldersRoot(const KnownFolders& folders);

}  // namespace korvix::platform
