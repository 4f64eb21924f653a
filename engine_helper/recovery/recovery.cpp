#include "engine_helper/recovery/recovery.h"

#include <cstdio>
#include <regex>

#include "engine_helper/desktop_tun/desktop_tun.h"
#include "korvix/platform/known_folders.h"
#include "support/crypto/crypto.h"
#include "support/json/json.h"
#include "support/text/text.h"

namespace korvix::recovery {
namespace {

using json::Value;
using platform::SecureFolder;
using platform::Trust;

constexpr std::string_view kNamePrefix = "Korvix-";
constexpr std::string_view kDescPrefix = "KorvixVPN ";

std::string Hex(const uint8_t* data, size_t n) { return korvix::text::LowerHex(data, n); }

bool IsAbsolute(const std::string& p) {
  if (!p.empty() && (p[0] == '/' || p[0] == '\\')) return true;
  return p.size() >= 3 && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) &&
         p[1] == ':' && (p[2] == '\\' || p[2] == '/');
}

Error TrustError(Trust t) {
  switch (t) {
    case Trust::kOwnerNotPrivileged:
      return Error::New("recovery owner is not privileged");
    case Trust::kUntrustedAcl:
      return Error::New("untrusted recovery ACL");
    case Trust::kTrusted:
      break;
  }
  return {};
}

Result<std::unique_ptr<SecureFolder>> OpenFolderOnce(const Deps& deps, const std::string& dir) {
  auto folder = deps.folders->OpenSecure(dir);
  if (!folder.ok()) {
    Error e = folder.error();
    if (e.kind() == ErrorKind::kIsLink) {
      return Error::WithCause("recovery directory is a reparse point", e);
    }
    if (e.kind() == ErrorKind::kInvalidArgument && !IsAbsolute(dir)) {
      return Error::WithCause("recovery directory must be absolute", e);
    }
    return e;
  }
  return folder;
}

// Opens the journal folder. A folder that fails the trust rule may have been made by someone
// else before the helper first ran (any user can create folders under the machine's data
// folder on Windows); it is moved aside, records and all, since a record others could write must
// not drive an elevated restore, and a fresh folder takes its place.
Result<std::unique_ptr<SecureFolder>> openStore(const Deps& deps, const std::string& dir) {
  if (!IsAbsolute(dir)) return Error::New("recovery directory must be absolute");
  auto folder = OpenFolderOnce(deps, dir);
  if (!folder.ok()) return folder;
  Trust trust = (*folder)->trust();
  if (trust == Trust::kTrusted) return folder;
  folder.value().reset();
  uint8_t tag[4] = {};
  Error e = deps.random(tag, sizeof tag);
  if (e.ok()) e = deps.folders->ReplaceSecure(dir, dir + ".untrusted-" + Hex(tag, sizeof tag));
  if (!e.ok()) return Error::WithCause(TrustError(trust).message(), e);
  folder = OpenFolderOnce(deps, dir);
  if (!folder.ok()) return folder;
  if ((*folder)->trust() != Trust::kTrusted) return TrustError((*folder)->trust());
  return folder;
}

Result<int64_t> CurrentOwnerStart(const Deps& deps) {
  auto start = deps.processes->StartOf(deps.processes->CurrentPid());
  if (!start.ok() || !*start) return Error::New("current process identity unavailable");
  return (*start)->identity;
}

struct ReadRecordResult {
  Record record;
  std::chrono::system_clock::time_point modified;
};

// Reads and validates the record. `damaged` (when given) tells whether a failure lies in the
// record itself (not a regular file, too large, not one strict object, outside the rules), as
// opposed to its trust or the system's reading of it; `raw` (when given) gets the bytes read.
Result<ReadRecordResult> ReadRecord(platform::ReadableFile& file, const Deps& deps,
                                    bool* damaged = nullptr, std::string* raw = nullptr) {
  if (damaged) *damaged = false;
  auto trust = file.CheckTrust();
  if (!trust.ok()) return trust.error();
  if (*trust != Trust::kTrusted) return TrustError(*trust);
  auto status = file.Status();
  if (!status.ok()) return status.error();
  if (!status->regular() || status->size > kMaxRecordBytes) {
    if (damaged) *damaged = true;
    if (raw && status->regular()) {
      auto head = file.Read(kMaxRecordBytes + 1);
      if (head.ok()) *raw = std::move(*head);
    }
    return Error::New("invalid recovery record");
  }
  auto text = file.Read(kMaxRecordBytes + 1);
  if (!text.ok()) return text.error();
  if (raw) *raw = *text;
  auto record = DecodeRecord(*text);
  if (damaged) *damaged = !record.ok();
  if (!record.ok()) return record.error();
  if (Error e = validate(*record, *deps.platform); !e.ok()) {
    if (damaged) *damaged = true;
    return e;
  }
  return ReadRecordResult{std::move(*record), status->modified};
}

// The configuration as an object of raw members and its inbounds, as Begin and Reuse see them.
// Members are looked up by their exact name, as in a map of raw members.
struct ConfigView {
  Value root;
  Value* inbounds = nullptr;
  Value* tun = nullptr;  // the first inbound whose "protocol" is exactly "tun"
};

// The member `key` as a map of raw members holds it: the last with exactly that name.
template <class V>
V* Lookup(V& object, std::string_view key) {
  V* found = nullptr;
  for (auto& m : object.members()) {
    if (m.first == key) found = &m.second;
  }
  return found;
}

Error MapTypeError(const Value& v, std::string_view go_type) {
  return Error::New(std::string("json: cannot unmarshal ") + json::KindName(v.kind()) +
                    " into Go value of type " + std::string(go_type));
}

Result<ConfigView> DecodeConfig(std::string_view config) {
  auto parsed = desktop_tun::ParseConfig(config);
  if (!parsed.ok()) return parsed.error();
  ConfigView view;
  view.root = std::move(*parsed);
  if (!view.root.is_object()) return MapTypeError(view.root, "map[string]json.RawMessage");
  view.inbounds = Lookup(view.root, "inbounds");
  if (!view.inbounds) return Error::New("unexpected end of JSON input");
  if (view.inbounds->is_null()) return view;
  if (!view.inbounds->is_array()) {
    return MapTypeError(*view.inbounds, "[]map[string]json.RawMessage");
  }
  for (const Value& inbound : view.inbounds->items()) {
    if (!inbound.is_null() && !inbound.is_object()) {
      return MapTypeError(inbound, "map[string]json.RawMessage");
    }
  }
  for (Value& inbound : view.inbounds->items()) {
    if (json::IsTunInbound(inbound)) {
      view.tun = &inbound;
      break;
    }
  }
  return view;
}

// The TUN inbound's "settings" as an object (null counts as empty).
Result<Value*> TunSettings(Value& tun) {
  Value* settings = Lookup(tun, "settings");
  if (!settings) return Error::New("unexpected end of JSON input");
  if (settings->is_null()) *settings = Value::Object();
  if (!settings->is_object()) return MapTypeError(*settings, "map[string]json.RawMessage");
  return settings;
}

// A list of strings (null items read as ""); a member that is absent or does not decode as one
// gives an empty list.
std::vector<std::string> StringsOrEmpty(const Value& settings, std::string_view key) {
  const Value* list = Lookup(settings, key);
  if (!list || !list->is_array()) return {};
  std::vector<std::string> out;
  for (const Value& item : list->items()) {
    if (item.is_null()) {
      out.emplace_back();
    } else if (item.is_string()) {
      out.push_back(item.text());
    } else {
      return {};
    }
  }
  return out;
}

// Sets the member `key` in place of the first one of that name (appended when there is none)
// and drops any later one, so the configuration names exactly one value.
void SetMember(Value& object, std::string_view key, Value value) {
  auto& members = object.members();
  bool set = false;
  for (auto it = members.begin(); it != members.end();) {
    if (it->first != key) {
      ++it;
    } else if (!set) {
      it->second = std::move(value);
      set = true;
      ++it;
    } else {
      it = members.erase(it);
    }
  }
  if (!set) members.emplace_back(std::string(key), std::move(value));
}

std::string Identify(ConfigView& view, Value& settings, const Record& record) {
  SetMember(settings, "name", Value::String(record.name));
  SetMember(settings, "desc", Value::String(std::string(kDescPrefix) + record.id));
  return view.root.Compact();
}

std::string Join(const std::vector<std::string>& list) {
  std::string out;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out += ",";
    out += list[i];
  }
  return out;
}

bool IsHex(std::string_view s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

// Writes the record so that it is either whole or absent: a temporary file inside the folder,
// flushed, then renamed to the record's name without replacing, and the folder flushed. A crash
// mid-write leaves only the temporary file, which never blocks a later start.
Error WriteRecord(SecureFolder& folder, const Record& record) {
  std::string temp = std::string(kRecordName) + "." + record.id + ".tmp";
  if (Error e = folder.CreateExclusive(temp, EncodeRecord(record)); !e.ok()) {
    folder.Remove(temp);
    return e;
  }
  if (Error e = folder.RenameNoReplace(temp, std::string(kRecordName)); !e.ok()) {
    folder.Remove(temp);
    // Another helper recorded its tunnel first.
    if (e.kind() == ErrorKind::kExists) return Error::WithCause("pending network recovery", e);
    return e;
  }
  return folder.Sync();
}

// Whether `name` is a temporary record file: the record's name, ".", hexadecimal digits, ".tmp".
bool IsTemporaryRecordName(std::string_view name) {
  const std::string prefix = std::string(kRecordName) + ".";
  constexpr std::string_view kSuffix = ".tmp";
  if (name.size() <= prefix.size() + kSuffix.size()) return false;
  if (name.substr(0, prefix.size()) != prefix) return false;
  if (name.substr(name.size() - kSuffix.size()) != kSuffix) return false;
  std::string_view id = name.substr(prefix.size(), name.size() - prefix.size() - kSuffix.size());
  return id.size() <= 64 && IsHex(id);
}

// A helper that died between writing its temporary record and renaming it leaves the file
// behind; nothing else ever removes it. A temporary file lives only within one Begin, so any
// found here belongs to a writer that is gone (or, in a race between two helpers, makes the
// other one's Begin fail, which changes no network).
void RemoveTemporaryRecords(SecureFolder& folder) {
  auto names = folder.List();
  if (!names.ok()) return;
  for (const std::string& name : *names) {
    if (IsTemporaryRecordName(name)) (void)folder.Remove(name);
  }
}

}  // namespace

std::string EncodeRecord(const Record& r) {
  auto list = [](const std::vector<std::string>& l) {
    std::string out = "[";
    for (size_t i = 0; i < l.size(); ++i) {
      if (i) out += ",";
      out += json::Quote(l[i]);
    }
    return out + "]";
  };
  std::string out = "{\"version\":" + std::to_string(r.version) + ",\"id\":" + json::Quote(r.id) +
                    ",\"platform\":" + json::Quote(r.platform) +
                    ",\"pid\":" + std::to_string(r.pid);
  if (r.ownerStart != 0) out += ",\"ownerStart\":" + std::to_string(r.ownerStart);
  out += ",\"name\":" + json::Quote(r.name) +
         ",\"beforeAbsent\":" + (r.beforeAbsent ? "true" : "false") +
         ",\"gateway\":" + list(r.gateway) + ",\"dns\":" + list(r.dns) +
         ",\"routes\":" + list(r.routes) + "}";
  return out;
}

Result<Record> DecodeRecord(std::string_view text) {
  const std::string corrupt = "corrupt recovery record";
  auto reader = json::ObjectReader::Parse(text, json::Mode::kStrict);
  if (!reader.ok()) return Error::WithCause(corrupt, reader.error());
  Record r;
  Error e = reader->Int64("version", &r.version);
  if (e.ok()) e = reader->String("id", &r.id);
  if (e.ok()) e = reader->String("platform", &r.platform);
  if (e.ok()) e = reader->Int64("pid", &r.pid);
  if (e.ok()) e = reader->Int64("ownerStart", &r.ownerStart);
  if (e.ok()) e = reader->String("name", &r.name);
  if (e.ok()) e = reader->Bool("beforeAbsent", &r.beforeAbsent);
  if (e.ok()) e = reader->StringList("gateway", &r.gateway);
  if (e.ok()) e = reader->StringList("dns", &r.dns);
  if (e.ok()) e = reader->StringList("routes", &r.routes);
  if (e.ok()) e = reader->Finish();  // an unknown member
  if (!e.ok()) return Error::WithCause(corrupt, e);
  return r;
}

bool validDNSForPlatform(std::string_view dns, const platform::TunPlatform& platform) {
  return dns == "10.0.0.1" || (platform.second_dns_allowed && dns == "10.0.0.2");
}

Error validate(const Record& r, const platform::TunPlatform& platform) {
  if ((r.version != 1 && r.version != 2) || r.platform != platform.name || r.pid <= 0 ||
      r.id.size() != 32 || !r.beforeAbsent) {
    return Error::New("invalid recovery ownership");
  }
  if (r.version == 1 && r.ownerStart != 0) return Error::New("invalid legacy recovery ownership");
  if (r.version == 2 && r.ownerStart <= 0) return Error::New("invalid process recovery identity");
  if (!IsHex(r.id)) return Error::New("invalid recovery identity");
  if (r.name != std::string(kNamePrefix) + r.id.substr(0, platform.name_id_digits)) {
    return Error::New("invalid tunnel name");
  }
  if (Join(r.gateway) != "10.0.0.1/24" || r.dns.size() != 1 ||
      !validDNSForPlatform(r.dns[0], platform) || Join(r.routes) != "0.0.0.0/0,::/0") {
    return Error::New("unexpected network mutation scope");
  }
  return {};
}

OwnerState journalOwnerAlive(platform::ProcessTable& processes, const Record& record,
                             std::chrono::system_clock::time_point modified) {
  // A process id the system cannot hand out names no running process.
  if (record.pid <= 0 || record.pid > int64_t(UINT32_MAX)) return OwnerState::kGone;
  auto start = processes.StartOf(static_cast<uint32_t>(record.pid));
  if (!start.ok()) return OwnerState::kUnavailable;
  if (!*start) return OwnerState::kGone;
  if (record.version == 2) {
    return (*start)->identity == record.ownerStart ? OwnerState::kAlive : OwnerState::kGone;
  }
  return (*start)->wall <= modified + std::chrono::seconds(2) ? OwnerState::kAlive
                                                              : OwnerState::kGone;
}

Deps SystemDeps() {
  return Deps{
      &platform::SystemFolders(), &platform::SystemProcessTable(), &platform::SystemTunPlatform(),
      [](uint8_t* out, size_t n) { return crypto::RandomBytes(std::span<uint8_t>(out, n)); }};
}

std::string DefaultDir() {
  std::string base = platform::SystemKnownFolders().MachineData();
  if (base.empty()) return {};
  return platform::JoinPath(base, kFolderName);
}

Result<std::string> Begin(const Deps& deps, const std::string& dir, std::string_view config) {
  if (dir.empty()) return std::string(config);
  auto folder = openStore(deps, dir);
  if (!folder.ok()) return folder.error();
  RemoveTemporaryRecords(**folder);
  auto existing = (*folder)->Stat(std::string(kRecordName));
  if (existing.ok() || existing.error().kind() != ErrorKind::kNotFound) {
    return Error::New("pending network recovery");
  }
  auto view = DecodeConfig(config);
  if (!view.ok()) return view.error();
  if (!view->tun) return std::string(config);
  auto settings = TunSettings(*view->tun);
  if (!settings.ok()) return settings.error();

  uint8_t raw[16];
  if (Error e = deps.random(raw, sizeof raw); !e.ok()) return e;
  auto owner_start = CurrentOwnerStart(deps);
  if (!owner_start.ok()) return owner_start.error();

  Record record;
  record.version = 2;
  record.id = Hex(raw, sizeof raw);
  record.platform = deps.platform->name;
  record.pid = deps.processes->CurrentPid();
  record.ownerStart = *owner_start;
  record.name = std::string(kNamePrefix) + record.id.substr(0, deps.platform->name_id_digits);
  record.beforeAbsent = true;
  record.gateway = StringsOrEmpty(**settings, "gateway");
  record.dns = StringsOrEmpty(**settings, "dns");
  record.routes = StringsOrEmpty(**settings, "autoSystemRoutingTable");
  if (Error e = validate(record, *deps.platform); !e.ok()) return e;

  std::string out = Identify(*view, **settings, record);
  if (Error e = WriteRecord(**folder, record); !e.ok()) return e;
  return out;
}

Result<std::string> Begin(const std::string& dir, std::string_view config) {
  return Begin(SystemDeps(), dir, config);
}

Result<std::string> Reuse(const Deps& deps, const std::string& dir, std::string_view config) {
  if (dir.empty()) return std::string(config);
  auto folder = openStore(deps, dir);
  if (!folder.ok()) return folder.error();
  auto file = (*folder)->OpenRead(std::string(kRecordName));
  if (!file.ok()) {
    if (file.error().kind() == ErrorKind::kNotFound) {
      return Error::New("no tunnel identity to reuse");
    }
    return file.error();
  }
  auto read = ReadRecord(**file, deps);
  if (!read.ok()) return read.error();
  const Record& record = read->record;
  if (record.pid != int64_t(deps.processes->CurrentPid())) {
    return Error::New("tunnel identity owned by another process");
  }
  auto owner_start = CurrentOwnerStart(deps);
  if (!owner_start.ok()) return owner_start.error();
  if (record.version == 2 && record.ownerStart != *owner_start) {
    return Error::New("tunnel identity owner start mismatch");
  }
  auto view = DecodeConfig(config);
  if (!view.ok()) return view.error();
  if (!view->tun) return Error::New("config missing tun inbound");
  auto settings = TunSettings(*view->tun);
  if (!settings.ok()) return settings.error();
  return Identify(*view, **settings, record);
}

Result<std::string> Reuse(const std::string& dir, std::string_view config) {
  return Reuse(SystemDeps(), dir, config);
}

bool HasRecord(const Deps& deps, const std::string& dir) {
  if (dir.empty()) return false;
  auto folder = openStore(deps, dir);
  if (!folder.ok()) return false;
  return (*folder)->Stat(std::string(kRecordName)).ok();
}

bool HasRecord(const std::string& dir) { return HasRecord(SystemDeps(), dir); }

Error recoverWithOwnerCheck(const Deps& deps, const std::string& dir, bool allowSelf,
                            Adapter& adapter, const OwnerTest& owner_alive) {
  if (dir.empty()) return {};
  auto folder = openStore(deps, dir);
  if (!folder.ok()) return folder.error();
  RemoveTemporaryRecords(**folder);
  auto file = (*folder)->OpenRead(std::string(kRecordName));
  if (!file.ok()) {
    if (file.error().kind() == ErrorKind::kNotFound) return {};
    return file.error();
  }
  auto read = ReadRecord(**file, deps);
  if (!read.ok()) return read.error();
  const Record& record = read->record;
  if (!(allowSelf && record.pid == int64_t(deps.processes->CurrentPid()))) {
    switch (owner_alive(record, read->modified)) {
      case OwnerState::kUnavailable:
        return Error::New("network owner identity unavailable");
      case OwnerState::kAlive:
        return Error::New("network owner still alive");
      case OwnerState::kGone:
        break;
    }
  }
  if (Error e = adapter.Restore(record); !e.ok())
    return Error::Wrap("network recovery conflict", e);
  if (Error e = adapter.Verify(record); !e.ok())
    return Error::Wrap("network recovery unverified", e);
  if (Error e = (*folder)->Remove(std::string(kRecordName)); !e.ok()) return e;
  // The network is restored and the record gone; a marker that cannot be removed is harmless.
  (*folder)->Remove(std::string(kCleanupMarkerName));
  (*folder)->Sync();
  return {};
}

Error RecoverWith(const Deps& deps, const std::string& dir, bool allowSelf, Adapter& adapter) {
  platform::ProcessTable* processes = deps.processes;
  return recoverWithOwnerCheck(
      deps, dir, allowSelf, adapter,
      [processes](const Record& r, std::chrono::system_clock::time_point modified) {
        return journalOwnerAlive(*processes, r, modified);
      });
}

Error Recover(const std::string& dir, bool allowSelf) {
  return RecoverWith(SystemDeps(), dir, allowSelf, systemAdapter());
}

namespace {

// The first capture of `pattern` (matched ignoring case) in `text`, or "".
std::string FirstCapture(std::string_view text, const char* pattern) {
  std::regex re(pattern, std::regex::icase | std::regex::ECMAScript);
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_search(text.begin(), text.end(), m, re)) return {};
  return m[1].str();
}

int64_t NumberOr0(const std::string& digits) {
  if (digits.empty() || digits.size() > 18) return 0;
  return std::stoll(digits);
}

}  // namespace

Salvage SalvageRecord(std::string_view text, const platform::TunPlatform& platform) {
  Salvage out;
  Record& r = out.record;
  r.id = FirstCapture(text, R"re("id"\s*:\s*"([0-9a-f]{32})")re");
  r.pid = NumberOr0(FirstCapture(text, R"re("pid"\s*:\s*([0-9]{1,10})[^0-9])re"));
  r.ownerStart = NumberOr0(FirstCapture(text, R"re("ownerStart"\s*:\s*([0-9]{1,18})[^0-9])re"));
  const std::string dns = FirstCapture(text, R"re("dns"\s*:\s*\[\s*"([0-9.]{7,15})"\s*\])re");
  r.version = r.ownerStart > 0 ? 2 : 1;
  r.platform = platform.name;
  r.beforeAbsent = true;
  r.gateway = {"10.0.0.1/24"};
  r.routes = {"0.0.0.0/0", "::/0"};
  if (!r.id.empty()) {
    r.name = std::string(kNamePrefix) + r.id.substr(0, platform.name_id_digits);
    if (validDNSForPlatform(dns, platform)) {
      out.dnsCandidates = {dns};
    } else {
      out.dnsCandidates = {"10.0.0.1"};
      if (platform.second_dns_allowed) out.dnsCandidates.push_back("10.0.0.2");
    }
  }
  return out;
}

bool RecordDamaged(const Deps& deps, const std::string& dir) {
  if (dir.empty()) return false;
  auto folder = openStore(deps, dir);
  if (!folder.ok()) return false;
  auto file = (*folder)->OpenRead(std::string(kRecordName));
  if (!file.ok()) return false;
  bool damaged = false;
  (void)ReadRecord(**file, deps, &damaged);
  return damaged;
}

bool RecordDamaged(const std::string& dir) { return RecordDamaged(SystemDeps(), dir); }

Result<bool> setAsideDamagedWithOwnerCheck(const Deps& deps, const std::string& dir,
                                           Adapter& adapter, const OwnerTest& owner_alive) {
  if (dir.empty()) return false;
  auto folder = openStore(deps, dir);
  if (!folder.ok()) return folder.error();
  auto file = (*folder)->OpenRead(std::string(kRecordName));
  if (!file.ok()) {
    if (file.error().kind() == ErrorKind::kNotFound) return false;
    return file.error();
  }
  bool damaged = false;
  std::string text;  // stays empty for a record too large or not a regular file
  if (ReadRecord(**file, deps, &damaged, &text).ok() || !damaged) return false;
  auto status = (*file)->Status();
  if (!status.ok()) return status.error();
  file.value().reset();

  // What can still be read: an adapter identity to strip, and an owner that may still run.
  const Salvage salvage = SalvageRecord(text, *deps.platform);
  Record record = salvage.record;
  if (record.pid > 0 && record.pid != int64_t(deps.processes->CurrentPid())) {
    switch (owner_alive(record, status->modified)) {
      case OwnerState::kUnavailable:
        return Error::New("network owner identity unavailable");
      case OwnerState::kAlive:
        return Error::New("network owner still alive");
      case OwnerState::kGone:
        break;
    }
  }
  if (!record.id.empty()) {
    // The journaled DNS server decides what the adapter may carry before it is stripped; when
    // it cannot be read, each server the helper can have set is tried (a failing check changes
    // nothing).
    Error restored;
    for (const std::string& dns : salvage.dnsCandidates) {
      record.dns = {dns};
      restored = adapter.Restore(record);
      if (restored.ok()) break;
    }
    if (!restored.ok()) return Error::Wrap("network recovery conflict", restored);
    if (Error e = adapter.Verify(record); !e.ok()) {
      return Error::Wrap("network recovery unverified", e);
    }
  }
  uint8_t tag[4] = {};
  if (Error e = deps.random(tag, sizeof tag); !e.ok()) return e;
  const std::string aside = std::string(kRecordName) + ".damaged-" + Hex(tag, sizeof tag);
  if (Error e = (*folder)->RenameNoReplace(std::string(kRecordName), aside); !e.ok()) return e;
  (*folder)->Remove(std::string(kCleanupMarkerName));
  (*folder)->Sync();
  return true;
}

Result<bool> SetAsideDamaged(const Deps& deps, const std::string& dir, Adapter& adapter) {
  platform::ProcessTable* processes = deps.processes;
  return setAsideDamagedWithOwnerCheck(
      deps, dir, adapter,
      [processes](const Record& r, std::chrono::system_clock::time_point modified) {
        return journalOwnerAlive(*processes, r, modified);
      });
}

Result<bool> SetAsideDamaged(const std::string& dir) {
  return SetAsideDamaged(SystemDeps(), dir, systemAdapter());
}

}  // namespace korvix::recovery
