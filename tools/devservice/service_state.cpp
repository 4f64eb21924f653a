/*
 * Builds what the API handlers answer with: nodes, tokens, account data, encrypted share links,
 * pages of lists and the common reply envelope. Nodes are computed from their index on request,
 * and their keys lead back to the same index, so no list is stored. The State methods read and
 * change shared maps without taking the mutex, so callers must already hold it, as serveApi does
 * when it runs a handler.
 */
#include <algorithm>
#include <cstdio>
#include <iterator>

#include "support/base64/base64.h"
#include "support/crypto/crypto.h"
#include "support/text/text.h"
#include "tools/devservice/service_state.h"

namespace korvix::devservice::internal {

namespace {

const char* const kPublicPaths[] = {"user/signin", "user/signup", "user/send_email_code",
                                    "user/reset_password", "system/captcha"};

// Paths asked with GET; every other one with POST.
const char* const kGetPaths[] = {"device/init",     "user/info",      "node/group",
                                 "plans",           "order/my",       "device/binds",
                                 "user/invites",    "notify",         "notify/detail",
                                 "notify/pop_info", "system/upgrade", "system/captcha"};

}  // namespace

// serveApi checks these in order and refuses a request where one is absent or empty; app-id must
// also have a fixed value.
const char* const kRequiredHeaders[7] = {"version",          "device-name", "os",          "imei",
                                         "content-language", "app-id",      "network-type"};

bool isPublic(const std::string& path) {
  for (const char* p : kPublicPaths) {
    if (path == p) return true;
  }
  return false;
}

// A path not listed counts as POST, so a new GET route must be added to kGetPaths or its requests
// are answered with 405.
bool wantsPost(const std::string& path) {
  return std::find(std::begin(kGetPaths), std::end(kGetPaths), path) == std::end(kGetPaths);
}

namespace {

// The last field must equal the row's position: nodeAt picks by position, while shareLink works
// from the stored index.
const Node kFixedNodes[] = {
    {"hk-1", "Hong Kong 1", "HK", "Hong Kong", 0, 1, 0},
    {"jp-1", "Tokyo 1", "JP", "Tokyo", 0, 2, 1},
    {"sg-1", "Singapore VIP", "SG", "Singapore", 1, 3, 2},
    {"us-1", "Los Angeles", "US", "Los Angeles", 0, 0, 3},
};

struct Place {
  const char* nation;
  const char* city;
};
const Place kPlaces[] = {{"HK", "Hong Kong"},   {"JP", "Tokyo"},     {"SG", "Singapore"},
                         {"US", "Los Angeles"}, {"DE", "Frankfurt"}, {"GB", "London"},
                         {"NL", "Amsterdam"},   {"CA", "Toronto"},   {"AU", "Sydney"},
                         {"FR", "Paris"}};

// An array and not a pointer, because nodeByKey takes the prefix length from its size: 3 with the
// terminator, so 2 characters.
constexpr const char kGeneratedPrefix[] = "n-";

}  // namespace

std::size_t State::nodeCount() const {
  return options.generatedNodes > 0 ? options.generatedNodes : std::size(kFixedNodes);
}

// The index isn't checked here. With generated nodes, index 4 gives key "n-5", title "Frankfurt
// 5", type 1 and rate 0.
Node State::nodeAt(std::size_t index) const {
  if (options.generatedNodes == 0) return kFixedNodes[index];
  const Place& place = kPlaces[index % std::size(kPlaces)];
  const std::string number = std::to_string(index + 1);
  // Every fifth node is a premium one; the load rate runs 0 .. 3.
  return Node{kGeneratedPrefix + number,
              std::string(place.city) + " " + number,
              place.nation,
              place.city,
              index % 5 == 4 ? 1 : 0,
              static_cast<int>(index % 4),
              index};
}

// The reverse of nodeAt: a generated key is decoded instead of searched for, so the length of the
// list doesn't matter. "n-7" gives index 6.
std::optional<Node> State::nodeByKey(const std::string& key) const {
  if (options.generatedNodes == 0) {
    for (const Node& n : kFixedNodes) {
      if (n.key == key) return n;
    }
    return std::nullopt;
  }
  if (key.rfind(kGeneratedPrefix, 0) != 0) return std::nullopt;
  const std::string digits = key.substr(std::size(kGeneratedPrefix) - 1);
  // Nine digits at most keep stoul from overflowing, and refusing a leading zero leaves one
  // spelling for each node: "n-07" is not "n-7".
  if (digits.empty() || digits.size() > 9 || digits[0] == '0' ||
      digits.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const std::size_t number = std::stoul(digits);
  if (number == 0 || number > options.generatedNodes) return std::nullopt;
  return nodeAt(number - 1);
}

// The counter keeps tokens of one State distinct whatever the random part holds. The first guest
// token reads "guest-1-" and then 24 hex digits.
std::string State::newToken(const std::string& kind) {
  ++counter;
  unsigned char random[12];
  if (!crypto::RandomBytes(std::span<std::uint8_t>(random, sizeof random)).ok()) {
    std::fill(std::begin(random), std::end(random), 0);
  }
  return kind + "-" + std::to_string(counter) + "-" + korvix::text::LowerHex(random, sizeof random);
}

std::string State::guestToken(const std::string& imei) {
  auto it = guestTokenOfDevice.find(imei);
  // Expiring a token removes it from tokens but leaves this map's entry, so a remembered token is
  // reused only while tokens still has it. Otherwise the device gets a new one and the entry is
  // overwritten.
  if (it != guestTokenOfDevice.end() && tokens.count(it->second) != 0) return it->second;
  std::string token = newToken("guest");
  tokens[token] = Identity{false, "", imei};
  guestTokenOfDevice[imei] = token;
  return token;
}

Json State::nodeJson(const Node& n) const {
  return Json{{"key", n.key},   {"title", n.title},       {"nation", n.nation}, {"city", n.city},
              {"type", n.type}, {"nation_icon", nullptr}, {"rate", n.rate}};
}

std::string State::shareLink(const Node& n) const {
  // A fixed UUID per node keeps answers the same from run to run.
  static const char* const kUuids[] = {
      "1b671a64-40d5-491e-99b0-da01ff1f3341", "2c782b75-51e6-4a2f-8ac1-eb12ff2f4452",
      "3d893c86-62f7-4b30-9bd2-fc23ff3f5563", "4e9a4d97-7308-4c41-8ce3-0d34ff4f6674"};
  std::string uuid = kUuids[n.index % 4];
  if (options.generatedNodes > 0) {
    // Room for 12 hex digits and the terminator. The first 24 characters of the UUID, up to its
    // last hyphen, are kept; index 26 gives the tail "00000000001a", so generated nodes don't
    // share a UUID.
    char tail[13];
    std::snprintf(tail, sizeof tail, "%012zx", n.index);
    uuid = uuid.substr(0, 24) + tail;
  }
  // The nodes share the listeners: something answers wherever a link points.
  const int port = listenerPorts.empty() ? 18443 + static_cast<int>(n.index % 4)
                                         : listenerPorts[n.index % listenerPorts.size()];
  return "vless://" + uuid + "@" + options.shareHost + ":" + std::to_string(port) +
         "?encryption=none&security=none&type=tcp#" + n.key;
}

// The client gets base64 of a JSON object whose "iv" and "value" are base64 themselves. The IV
// comes from the envelope key and the node key, so the same link encrypts to the same text on
// every request.
std::string State::envelope(const Node& n) const {
  Json plain = {{"share_url", shareLink(n)}};
  const std::string text = plain.dump();
  const std::string ivSeed = envelopeKey + n.key;
  auto digest = crypto::Sha256(crypto::AsBytes(ivSeed));
  // AES works on 16-byte blocks and takes an IV of that size, so half of the 32-byte digest is
  // used.
  std::string iv(reinterpret_cast<const char*>(digest->data()), 16);
  auto cipher = crypto::Aes256CbcEncrypt(crypto::AsBytes(envelopeKey), crypto::AsBytes(iv),
                                         crypto::AsBytes(text));
  // A failed encryption gives an empty string, which callers have to tell from an envelope.
  if (!cipher.ok()) return "";
  std::string c(cipher->begin(), cipher->end());
  Json outer = {{"iv", base64::Std().Encode(iv)}, {"value", base64::Std().Encode(c)}};
  return base64::Std().Encode(outer.dump());
}

// For a user, users.at throws if the e-mail has no account, so a user's tokens must not outlive
// the entry in users. A guest needs no entry: the uid is made from the imei.
Json State::userInfo(const Identity& id, const std::string& token) const {
  Json u = {{"uid", id.user ? users.at(id.email).uid : "g-" + id.imei},
            {"email", id.user ? id.email : ""},
            {"token", token},
            {"allow_connect", 1},
            {"is_vip", 0},
            {"invite_code", id.user ? users.at(id.email).inviteCode : ""},
            {"vip_end_time", ""},
            {"free_end_time_en", "2027-01-01 00:00"},
            {"free_end_time_zh", "2027年01月01日"},
            {"free_end_time_str", "2027-01-01"}};
  return u;
}

Json State::guestSession(const std::string& imei) {
  const std::string token = guestToken(imei);
  // The lookup can't fail, since guestToken returns only a token that is in the map.
  return Json{{"user_info", userInfo(tokens.at(token), token)},
              {"default_node_info", nodeJson(nodeAt(0))}};
}

Reply ok(Json data) { return Reply{200, Json{{"code", 200}, {"message", "ok"}, {"data", data}}}; }
Reply okNoData() { return Reply{200, Json{{"code", 200}, {"message", "ok"}, {"data", nullptr}}}; }
// The HTTP status stays 200 and only the envelope's code tells of the failure; httpStatus puts its
// number in both places.
Reply fail(int code, std::string message) {
  return Reply{200, Json{{"code", code}, {"message", std::move(message)}, {"data", nullptr}}};
}

Json page(Json rows, int page, int pageSize) {
  // The qualified name is needed because the parameter called page hides the function.
  return internal::page(rows.size(), page, pageSize, [&rows](std::size_t i) { return rows[i]; });
}

Json page(std::size_t total, int page, int pageSize, const std::function<Json(std::size_t)>& row) {
  // Both values are clamped before they are multiplied, so page 0 reads as 1 and a size of 500 as
  // 100. With 25 rows, page 3 of size 10 starts at 20 and holds 5 rows. A page past the end has no
  // rows but still the full total.
  page = std::clamp(page, 1, 100000);
  pageSize = std::clamp(pageSize, 1, 100);
  Json slice = Json::array();
  const std::size_t first = static_cast<std::size_t>(page - 1) * static_cast<std::size_t>(pageSize);
  for (std::size_t i = first; i < total && i < first + static_cast<std::size_t>(pageSize); ++i) {
    slice.push_back(row(i));
  }
  return Json{{"rows", slice}, {"total", total}, {"current_page", page}};
}

Reply httpStatus(int status, std::string message) {
  return Reply{status, Json{{"code", status}, {"message", std::move(message)}, {"data", nullptr}}};
}

// An absent key or a body that isn't an object gives an empty string. Other values come as JSON
// text, so the number 5 gives "5" and null gives "null".
std::string Call::field(const char* key) const {
  if (!body.is_object() || !body.contains(key)) return "";
  const Json& v = body[key];
  return v.is_string() ? v.get<std::string>() : v.dump();
}
std::string Call::param(const char* key) const {
  auto it = params->find(key);
  return it == params->end() ? "" : it->second;
}
// stoi throws on empty, non-numeric and out-of-range text, and all of these give the fallback. It
// stops at the first non-digit, so "12abc" is 12.
int Call::intParam(const char* key, int fallback) const {
  try {
    return std::stoi(param(key));
  } catch (...) {
    return fallback;
  }
}

const std::map<std::string, Handler>& apiRoutes() {
  // Built once, on the first call, and safely so if threads race for it. The map is never deleted,
  // so references to it stay valid while the process exits.
  static const std::map<std::string, Handler>* routes = [] {
    auto* r = new std::map<std::string, Handler>();
    addAccountRoutes(*r);
    addBusinessRoutes(*r);
    return r;
  }();
  return *routes;
}

}  // namespace korvix::devservice::internal
