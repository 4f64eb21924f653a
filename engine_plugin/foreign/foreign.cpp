/*
 * Reports what competes with the own tunnel and turns off the current user's proxy on request. The
 * conflict inspection classifies the adapters, judges the route to a public address against the
 * same list and then asks the proxy inspection. For the repair, the proxy inspection issues a
 * token made from the values it read, and ClearUserProxy wants it back: it rereads, compares,
 * completes a backup and only then changes the settings, rolling back if a change fails.
 */
#include "engine_plugin/foreign/foreign.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "engine_plugin/core/plugin_events.h"
#include "engine_plugin/tunnel_state/tunnel_state.h"

namespace korvix_engine {

using korvix::Error;
using korvix::ErrorKind;
using korvix::platform::Adapter;
using korvix::platform::UserProxyValues;

// A short token covers longer ones that contain it: "tap-win" is found wherever "tap-windows" is.
// The size is part of the type declared in the header, so a thirteenth token changes both places.
const std::array<std::u16string_view, 12> kForeignTunnelTokens = {
    u"tap-windows", u"tap-win",         u"wireguard", u"openvpn", u"softether", u"zerotier",
    u"tailscale",   u"cloudflare warp", u"clash",     u"v2ray",   u"sing-box",  u"tun2socks"};

namespace {

void Event(const std::string& text) { ReportPluginEvent(text); }

bool Fail(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

bool IsLoopback(const Adapter& a) { return a.if_type == korvix::platform::kIfTypeLoopback; }

// Every interface of the tunnel type counts, the system's own (Teredo, 6to4, IP-HTTPS, ISATAP)
// included.
bool IsTunnelType(const Adapter& a) { return a.if_type == korvix::platform::kIfTypeTunnel; }

}  // namespace

bool MatchesForeignTunnelToken(const Adapter& a) {
  for (std::u16string_view token : kForeignTunnelTokens) {
    if (ContainsNoCase(a.description, token) || ContainsNoCase(a.name, token)) return true;
  }
  return false;
}

// Fails only when the adapter list cannot be read. A failed route lookup or proxy read leaves its
// flag false and the call still succeeds, so false can also mean unknown.
bool InspectNetworkConflict(const ForeignDeps& deps, ConflictReport* report, std::string* error) {
  *report = ConflictReport();
  korvix::Result<std::vector<Adapter>> list = deps.adapters.Adapters();
  if (!list.ok()) {
    Event("conflict_inspect_failed winError=" + std::to_string(list.error().system_code()));
    return Fail(error, "adapters");
  }
  uint32_t own_index = 0;
  for (const Adapter& a : *list) {
    if (!korvix::platform::IsIpAdapter(a) || IsLoopback(a) || !a.up) continue;
    // Tested before the foreign checks, because the own adapter may also have the tunnel type or
    // match a token and would then be counted as foreign.
    if (IsOwnTunnelAdapter(a)) {
      report->korvixTunnelUp = true;
      if (own_index == 0) own_index = a.index;
      continue;
    }
    if (!IsTunnelType(a) && !MatchesForeignTunnelToken(a)) continue;
    // The count takes in every match, while names are distinct and stop at three: five adapters,
    // two of them sharing a name, give 5 and three names. An adapter with neither name nor
    // description is only counted.
    ++report->foreignTunnelCount;
    const std::string& name = a.name.empty() ? a.description : a.name;
    auto& names = report->foreignTunnelNames;
    if (!name.empty() && names.size() < 3 &&
        std::find(names.begin(), names.end(), name) == names.end())
      names.push_back(name);
  }

  korvix::Result<korvix::platform::IpAddress> probe =
      korvix::platform::IpAddress::Parse(kPublicProbeAddress);
  // A parse error is carried on as a failed route, so one check below covers both.
  korvix::Result<uint32_t> route =
      probe.ok() ? deps.best_route(*probe) : korvix::Result<uint32_t>(probe.error());
  if (route.ok()) {
    const uint32_t index = *route;
    // Searches the whole list, including adapters the loop skipped. An index that is not in it
    // leaves the flag false.
    auto it = std::find_if(list->begin(), list->end(),
                           [index](const Adapter& a) { return a.index == index; });
    if (it != list->end()) {
      const Adapter& a = *it;
      if (a.up && !IsLoopback(a)) {
        report->defaultRouteIsTunnel =
            IsOwnTunnelAdapter(a) || IsTunnelType(a) || MatchesForeignTunnelToken(a);
      } else {
        // For an adapter that is down or loopback only the interface type decides; a matching name
        // is not enough.
        report->defaultRouteIsTunnel = IsTunnelType(a);
      }
    }
    Event("conflict_route_system ifIndex=" + std::to_string(index) + " defaultTunnel=" +
          (report->defaultRouteIsTunnel ? "1" : "0") + " korvixIf=" + std::to_string(own_index));
  }

  UserProxyInfo proxy;
  std::string ignored;
  report->userProxyEnabled = InspectUserProxy(deps.proxy, &proxy, &ignored) && proxy.enabled;
  Event("conflict_inspect foreign=" + std::to_string(report->foreignTunnelCount) +
        " korvixUp=" + (report->korvixTunnelUp ? "1" : "0") +
        " userProxy=" + (report->userProxyEnabled ? "1" : "0"));
  return true;
}

// Length prefixes keep the field borders unambiguous, and presence flags tell a missing value from
// an empty one. Enable 1, server "a:8080" and no PAC URL give "1:1:1:6:a:80800:0:".
std::string UserProxyToken(const UserProxyValues& v) {
  auto text = [](bool present, const std::string& t) {
    return std::string(present ? "1:" : "0:") + std::to_string(t.size()) + ":" + t;
  };
  return std::string(v.proxy_enable_present ? "1:" : "0:") + std::to_string(v.proxy_enable) + ":" +
         text(v.proxy_server_present, v.proxy_server) +
         text(v.auto_config_url_present, v.auto_config_url);
}

bool InspectUserProxy(korvix::platform::UserProxyStore& store, UserProxyInfo* info,
                      std::string* error) {
  *info = UserProxyInfo();
  auto settings = store.Open(false);
  if (!settings.ok()) {
    // Missing settings count as success with the proxy off. The token then stays empty and
    // ClearUserProxy will refuse it, since even three absent values yield "0:0:0:0:0:0:".
    if (settings.error().kind() == ErrorKind::kNotFound) return true;
    return Fail(error, "cannot read current-user proxy");
  }
  UserProxyValues values;
  const Error read = (*settings)->Read(&values);
  // Released before the check, so both outcomes let go of the settings.
  settings->reset();
  if (!read.ok()) return Fail(error, "cannot inspect current-user proxy");
  // A PAC URL alone does not set this flag; it shows only in pacUrl.
  info->enabled = values.proxy_enable_present && values.proxy_enable != 0;
  info->server = values.proxy_server;
  info->pacUrl = values.auto_config_url;
  info->token = UserProxyToken(values);
  return true;
}

namespace {

constexpr int kBackupNameAttempts = 64;

// The three presence flags are written whatever the values, so the backup records which values did
// not exist. The first failed write ends it.
Error WriteBackup(korvix::platform::UserProxyBackup& backup, const UserProxyValues& v) {
  if (Error e = backup.WriteNumber("ProxyEnablePresent", v.proxy_enable_present ? 1 : 0); !e.ok())
    return e;
  if (Error e = backup.WriteNumber("ProxyServerPresent", v.proxy_server_present ? 1 : 0); !e.ok())
    return e;
  if (Error e = backup.WriteNumber("AutoConfigURLPresent", v.auto_config_url_present ? 1 : 0);
      !e.ok())
    return e;
  if (v.proxy_enable_present) {
    if (Error e = backup.WriteNumber("ProxyEnable", v.proxy_enable); !e.ok()) return e;
  }
  if (v.proxy_server_present) {
    if (Error e = backup.WriteText("ProxyServer", v.proxy_server); !e.ok()) return e;
  }
  if (v.auto_config_url_present) {
    if (Error e = backup.WriteText("AutoConfigURL", v.auto_config_url); !e.ok()) return e;
  }
  return {};
}

// Leaves the enable value present as 0 even if it was absent before, which is why Rollback may
// have to delete it.
Error Repair(korvix::platform::UserProxySettings& s, const UserProxyValues& old) {
  if (Error e = s.SetProxyEnable(0); !e.ok()) return e;
  if (old.proxy_server_present) {
    if (Error e = s.DeleteProxyServer(); !e.ok()) return e;
  }
  if (old.auto_config_url_present) {
    if (Error e = s.DeleteAutoConfigUrl(); !e.ok()) return e;
  }
  return {};
}

// Puts every value back as it was; false when any write failed.
bool Rollback(korvix::platform::UserProxySettings& s, const UserProxyValues& old) {
  // All three writes run before their results are combined; chaining the calls with && would skip
  // the rest after one failure.
  const Error enable =
      old.proxy_enable_present ? s.SetProxyEnable(old.proxy_enable) : s.DeleteProxyEnable();
  const Error server =
      old.proxy_server_present ? s.SetProxyServer(old.proxy_server) : s.DeleteProxyServer();
  const Error pac = old.auto_config_url_present ? s.SetAutoConfigUrl(old.auto_config_url)
                                                : s.DeleteAutoConfigUrl();
  return enable.ok() && server.ok() && pac.ok();
}

}  // namespace

bool ClearUserProxy(const ForeignDeps& deps, const std::string& token, std::string* backup_path,
                    std::string* error) {
  if (backup_path) backup_path->clear();
  auto opened = deps.proxy.Open(true);
  if (!opened.ok()) return Fail(error, "cannot open current-user proxy");
  std::unique_ptr<korvix::platform::UserProxySettings> settings = std::move(opened).value();
  UserProxyValues old;
  if (!settings->Read(&old).ok()) return Fail(error, "cannot inspect current-user proxy");
  // `old` serves the comparison, the backup and the rollback, so what is saved and restored is
  // exactly what the token matched.
  if (UserProxyToken(old) != token) return Fail(error, "proxy settings changed since preview");

  // Two repairs within one tick of the clock must not share a backup: the name is created
  // exclusively and moves on by one tick while it is taken.
  const uint64_t now = deps.filetime_now();
  std::string name;
  std::unique_ptr<korvix::platform::UserProxyBackup> backup;
  // With now 1000 and pid 42 the names run from "1000-42" to "1063-42". Only kExists moves on to
  // the next one; another error ends the search.
  for (int i = 0; i < kBackupNameAttempts && !backup; ++i) {
    name = std::to_string(now + static_cast<uint64_t>(i)) + "-" + std::to_string(deps.pid);
    auto created = deps.proxy.CreateBackup(name);
    if (created.ok()) {
      backup = std::move(created).value();
    } else if (created.error().kind() != ErrorKind::kExists) {
      break;
    }
  }
  if (!backup) return Fail(error, "cannot save proxy backup");
  const std::string path = deps.proxy.BackupPath(name);
  // An incomplete backup stops the repair while the settings are still untouched.
  if (!WriteBackup(*backup, old).ok()) return Fail(error, "cannot save complete proxy backup");
  backup.reset();

  if (!Repair(*settings, old).ok()) {
    // The backup remains in either case, but `backup_path` stays empty on failure; the path
    // appears in the error text only when the restore was incomplete.
    if (Rollback(*settings, old))
      return Fail(error, "proxy repair failed; original values restored");
    return Fail(error, "proxy repair failed; restore incomplete, backup at " + path);
  }
  settings.reset();
  // WinINet rereads the registry values once told; nothing else holds a copy to verify.
  deps.proxy.PublishCleared();
  if (backup_path) *backup_path = path;
  return true;
}

}  // namespace korvix_engine
