// The tunnel adapter on Windows: Wintun, loaded at run time from the program's own folder only,
// through our own declarations of the four documented functions the helper uses.
#include "korvix/platform/tun_driver.h"

#include <cstring>
#include <mutex>

#include "iphlp.h"

namespace korvix::platform {
namespace {

using namespace win32;

using WintunAdapterHandle = void*;
struct Wintun {
  WintunAdapterHandle(WINAPI* CreateAdapter)(LPCWSTR name, LPCWSTR tunnel_type,
                                             const GUID* requested_guid) = nullptr;
  WintunAdapterHandle(WINAPI* OpenAdapter)(LPCWSTR name) = nullptr;
  void(WINAPI* CloseAdapter)(WintunAdapterHandle adapter) = nullptr;
  void(WINAPI* GetAdapterLUID)(WintunAdapterHandle adapter, NET_LUID* luid) = nullptr;
  DWORD load_error = 0;
};

const Wintun& Lib() {
  static const Wintun* lib = [] {
    auto* w = new Wintun();
    HMODULE m = ::LoadLibraryExW(L"wintun.dll", nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR);
    if (!m) {
      w->load_error = ::GetLastError();
      return w;
    }
    auto get = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(
          reinterpret_cast<void*>(::GetProcAddress(m, name)));
      return fn != nullptr;
    };
    if (!(get(w->CreateAdapter, "WintunCreateAdapter") &&
          get(w->OpenAdapter, "WintunOpenAdapter") && get(w->CloseAdapter, "WintunCloseAdapter") &&
          get(w->GetAdapterLUID, "WintunGetAdapterLUID"))) {
      w->load_error = ERROR_PROC_NOT_FOUND;
    }
    return w;
  }();
  return *lib;
}

Error LoadError() { return Win32Error("load wintun.dll", Lib().load_error); }

class WintunAdapter final : public TunAdapter {
 public:
  WintunAdapter(WintunAdapterHandle h, InterfaceId luid, std::string name, bool created)
      : handle_(h), luid_(luid), name_(std::move(name)), created_(created) {}
  ~WintunAdapter() override { Close(); }
  InterfaceId id() const override { return luid_; }
  const std::string& name() const override { return name_; }
  bool created() const override { return created_; }
  std::string FDDecimal() const override { return {}; }
  Error Close() override {
    if (!handle_) return {};
    Lib().CloseAdapter(handle_);  // removes an adapter this handle created
    handle_ = nullptr;
    return {};
  }

 private:
  WintunAdapterHandle handle_;
  InterfaceId luid_;
  std::string name_;
  bool created_;
};

InterfaceId LuidOf(WintunAdapterHandle h) {
  NET_LUID luid{};
  Lib().GetAdapterLUID(h, &luid);
  return luid.Value;
}

class WintunDriver final : public TunDriver {
 public:
  Result<std::unique_ptr<TunAdapter>> Open(const std::string& name) override {
    if (Lib().load_error) return LoadError();
    std::wstring wname = Widen(name);
    WintunAdapterHandle h = Lib().OpenAdapter(wname.c_str());
    if (!h) return Win32Error("open adapter " + name, ::GetLastError());
    return std::unique_ptr<TunAdapter>(new WintunAdapter(h, LuidOf(h), name, false));
  }

  Result<std::unique_ptr<TunAdapter>> Create(const std::string& name,
                                             const std::string& tunnel_type,
                                             const Guid& guid) override {
    if (Lib().load_error) return LoadError();
    std::wstring wname = Widen(name), wtype = Widen(tunnel_type);
    GUID g;
    static_assert(sizeof g == sizeof guid);
    std::memcpy(&g, guid.data(), sizeof g);
    WintunAdapterHandle h = Lib().CreateAdapter(wname.c_str(), wtype.c_str(), &g);
    if (!h) {
      DWORD e = ::GetLastError();
      return Error::System("create adapter", static_cast<int>(e), SystemMessage(e));
    }
    return std::unique_ptr<TunAdapter>(new WintunAdapter(h, LuidOf(h), name, true));
  }

  // An adapter goes with the handle (and so the process) that created it; one that was only
  // opened cannot be removed through the driver, and the next start works under a fresh name.
  Error Remove(const TunAdapterInfo&) override { return {}; }

  Result<std::optional<TunAdapterInfo>> Inspect(const std::string& name) override {
    if (Lib().load_error) return LoadError();
    std::wstring wname = Widen(name);
    WintunAdapterHandle h = Lib().OpenAdapter(wname.c_str());
    if (!h) {
      DWORD e = ::GetLastError();
      if (e == ERROR_FILE_NOT_FOUND || e == ERROR_NOT_FOUND) return std::optional<TunAdapterInfo>();
      return Win32Error("open adapter " + name, e);
    }
    // An adapter that was only opened stays when its handle is closed.
    TunAdapterInfo info;
    info.id = LuidOf(h);
    Lib().CloseAdapter(h);
    const IpHelper& ip = Iphlp();
    if (!ip.ConvertInterfaceLuidToGuid || !ip.GetIfEntry2) return Missing("GetIfEntry2");
    NET_LUID luid{};
    luid.Value = info.id;
    GUID g{};
    DWORD rc = ip.ConvertInterfaceLuidToGuid(&luid, &g);
    if (rc != NO_ERROR) return Win32Error("interface GUID", rc);
    Guid out;
    std::memcpy(out.data(), &g, sizeof g);
    info.guid = out;
    MIB_IF_ROW2 row{};
    row.InterfaceLuid = luid;
    // A row that cannot be read leaves alias and description empty: the identity then fails.
    if (ip.GetIfEntry2(&row) == NO_ERROR) {
      info.alias = Narrow(row.Alias);
      info.description = Narrow(row.Description);
    }
    return std::optional<TunAdapterInfo>(info);
  }
};

}  // namespace

TunDriver& SystemTunDriver() {
  static WintunDriver* driver = new WintunDriver();  // never destroyed
  return *driver;
}

const TunPlatform& SystemTunPlatform() { return kWindowsTunPlatform; }

}  // namespace korvix::platform
