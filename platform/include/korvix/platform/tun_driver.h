// The virtual tunnel adapter that the helper owns: Wintun on Windows, /dev/net/tun on Linux.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "korvix/platform/route_table.h"
#include "support/error/error.h"

namespace korvix::platform {

// What the journal's record and the adapter identity depend on per platform.
struct TunPlatform {
  const char* name;         // the record's "platform": "windows" or "linux"
  size_t name_id_digits;    // hexadecimal digits of the id in the adapter name ("Korvix-" + ...);
                            // Linux link names hold 15 bytes
  bool second_dns_allowed;  // whether the tunnel's DNS may be 10.0.0.2 (Windows' TUN DNS)
  bool has_guid;            // whether an adapter has an interface GUID to check
};

inline constexpr TunPlatform kWindowsTunPlatform{"windows", 20, true, true};
// The Windows-only TUN DNS step never runs on Linux, so a Linux record names 10.0.0.1 only.
inline constexpr TunPlatform kLinuxTunPlatform{"linux", 8, false, false};

const TunPlatform& SystemTunPlatform();

using Guid = std::array<uint8_t, 16>;  // the in-memory form of a GUID

// What identifies an existing adapter.
struct TunAdapterInfo {
  InterfaceId id = 0;
  std::string alias;         // interface alias / link name
  std::string description;   // Windows: the interface description. Linux: IFLA_IFALIAS.
  std::optional<Guid> guid;  // Windows only
};

// An adapter opened or created by this process.
class TunAdapter {
 public:
  virtual ~TunAdapter() = default;
  virtual InterfaceId id() const = 0;
  virtual const std::string& name() const = 0;
  // Whether this handle created the adapter (closing it then removes the adapter).
  virtual bool created() const = 0;
  // The adapter's file descriptor in decimal (Linux), or an empty text (Windows).
  virtual std::string FDDecimal() const = 0;
  // Releases the handle; an adapter this handle created is removed with it. Idempotent.
  virtual Error Close() = 0;
};

class TunDriver {
 public:
  virtual ~TunDriver() = default;
  // Opens the existing adapter of this name. None: an error of kind kNotFound (Windows: system
  // error 2 or 1168).
  virtual Result<std::unique_ptr<TunAdapter>> Open(const std::string& name) = 0;
  // Creates a new adapter. `tunnel_type` + " Tunnel" becomes its description; `guid` is the
  // requested interface GUID (unused on Linux).
  virtual Result<std::unique_ptr<TunAdapter>> Create(const std::string& name,
                                                     const std::string& tunnel_type,
                                                     const Guid& guid) = 0;
  // Looks up an adapter by name without attaching to it (attaching on Linux raises the
  // carrier, and the kernel then adds addresses of its own). nullopt when absent.
  virtual Result<std::optional<TunAdapterInfo>> Inspect(const std::string& name) = 0;
  // Removes an adapter a helper created and left behind, also while another process still holds
  // it open; an adapter that is gone already is no error. Linux: the link is deleted. Windows: an
  // adapter goes with the process that created it, so there is nothing left to remove.
  virtual Error Remove(const TunAdapterInfo& adapter) = 0;
};

TunDriver& SystemTunDriver();

}  // namespace korvix::platform
