/*
 * Turns a received request into a status and a body, working on the shared State under its mutex.
 * An API request is logged, takes at most one queued fault, passes the checks and reaches its
 * route's handler; the fault then delays or spoils the finished answer. Admin requests change the
 * same State, so a fault or rate limit queued there shows in later API requests for that path.
 */
#include <chrono>
#include <cstdio>
#include <thread>

#include "support/text/text.h"
#include "tools/devservice/service_state.h"

namespace korvix::devservice::internal {

HttpAnswer serveApi(State& s, const ApiRequest& req) {
  const std::string& path = req.path;
  Reply reply;
  Fault fault;
  bool faulted = false;
  {
    // The lock covers logging, fault pickup and the handler, which relies on it being held. It
    // ends with this block, before the delay below, so a slow answer doesn't hold up other
    // requests.
    std::lock_guard<std::mutex> lock(s.mu);
    LoggedRequest entry{req.method, path, "", {}};
    for (const auto& [name, value] : *req.params) {
      entry.query += (entry.query.empty() ? "" : "&") + name + "=" + value;
    }
    for (const auto& [name, value] : req.headers) {
      const std::string lower = korvix::text::AsciiToLower(name);
      // cpp-httplib adds the socket's addresses as headers; they are not the client's.
      if (lower == "local_addr" || lower == "local_port" || lower == "remote_addr" ||
          lower == "remote_port") {
        continue;
      }
      // An empty token stays empty in the log, so a reader can still tell whether one was sent.
      entry.headers.push_back({lower, lower == "k-token" && !value.empty() ? "<redacted>" : value});
    }
    if (!s.options.quiet) {
      std::fprintf(stderr, "devservice %s /v1/%s\n", req.method.c_str(), path.c_str());
    }
    // A long demo run keeps the newest requests only.
    if (s.log.size() >= 10000) s.log.erase(s.log.begin(), s.log.begin() + 5000);
    s.log.push_back(std::move(entry));

    // The fault is used up here even if the request is then refused with, say, 429 or 404. A fault
    // queued with count 2 therefore covers exactly the next two requests for the path.
    auto fit = s.faults.find(path);
    if (fit != s.faults.end() && !fit->second.empty()) {
      fault = fit->second.front();
      fit->second.pop_front();
      faulted = true;
    }
    auto rit = s.rateLimited.find(path);
    const std::string token = req.header("k-token");
    auto route = apiRoutes().find(path);
    // The limit comes before every other check: with a count of 1 the next request gets 429,
    // whatever its headers, and the one after it is handled normally.
    if (rit != s.rateLimited.end() && rit->second > 0) {
      --rit->second;
      reply = httpStatus(429, "slow down");
    } else if (route == apiRoutes().end()) {
      reply = httpStatus(404, "no such path");
    } else {
      std::string missing;
      // The loop runs to the end, so the last absent header is the one named: without "version"
      // and "os", the answer says "os".
      for (const char* h : kRequiredHeaders) {
        if (req.header(h).empty()) missing = h;
      }
      if (req.header("app-id") != "4" && missing.empty()) missing = "app-id";
      auto tit = s.tokens.find(token);
      Call call{req.method, path, req.header("imei"), req.params, Json(), token, nullptr};
      // Parsing without exceptions marks bad text as discarded, which is refused for POST only. An
      // empty body stays a null Json, which is not discarded, so a POST without a body passes.
      if (!req.body.empty()) call.body = Json::parse(req.body, nullptr, false);
      const bool wantPost = wantsPost(path);
      if (!missing.empty()) {
        reply = httpStatus(400, "missing header " + missing);
      } else if ((req.method == "POST") != wantPost) {
        reply = httpStatus(405, "method not allowed");
      } else if (req.method == "POST" && call.body.is_discarded()) {
        // device/init may come without a known token though it isn't in the public list; its
        // handler then sees a null identity.
        reply = httpStatus(400, "body is not JSON");
      } else if (!isPublic(path) && path != "device/init" && tit == s.tokens.end()) {
        reply = httpStatus(401, "unauthorized");
      } else {
        // This points into the token map, so it is valid only under the lock and until that token
        // is erased.
        call.identity = tit != s.tokens.end() ? &tit->second : nullptr;
        reply = route->second(s, call);
      }
    }
  }
  if (faulted && fault.delayMs > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(fault.delayMs));
  }
  std::string body = reply.envelope.dump();
  // The handler has already run, so its changes to the state stay even when the client is shown a
  // failure.
  if (faulted) {
    if (fault.status) reply = httpStatus(*fault.status, "injected");
    if (fault.code) {
      reply.envelope["code"] = *fault.code;
      reply.envelope["message"] = "injected";
    }
    // The key is removed altogether, unlike the null "data" of an ordinary failure.
    if (fault.noData) reply.envelope.erase("data");
    body = reply.envelope.dump();
    // Cut off in the middle of the object. If badUtf8 is set too, its body replaces this one; both
    // keep the reply's HTTP status.
    if (fault.badJson) body = "{\"code\":200,\"data\":";
    // 0xC3 opens a two-byte sequence, but 0x28 can't continue one, so the text is invalid UTF-8
    // inside well-formed JSON.
    if (fault.badUtf8) body = "{\"code\":200,\"message\":\"\xC3\x28\",\"data\":{}}";
  }
  return HttpAnswer{reply.status, body};
}

HttpAnswer serveAdmin(State& s, const std::string& what, const std::string& text) {
  // No body counts as an empty object, so a knob can be used with its defaults alone.
  Json body = text.empty() ? Json::object() : Json::parse(text, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return HttpAnswer{400, ""};
  std::lock_guard<std::mutex> lock(s.mu);
  Json out = Json{{"ok", true}};
  if (what == "expire") {
    if (body.value("all", false)) {
      s.tokens.clear();
    } else if (body.contains("email")) {
      const std::string email = body.value("email", "");
      for (auto it = s.tokens.begin(); it != s.tokens.end();) {
        it = it->second.email == email ? s.tokens.erase(it) : std::next(it);
      }
    } else {
      s.tokens.erase(body.value("token", ""));
    }
  } else if (what == "fail") {
    Fault f;
    if (body.contains("status")) f.status = body.value("status", 500);
    // Kept as raw JSON, so a test can send a code that isn't a number.
    if (body.contains("code")) f.code = body["code"];
    f.noData = body.value("noData", false);
    f.badJson = body.value("badJson", false);
    f.badUtf8 = body.value("badUtf8", false);
    f.delayMs = body.value("delayMs", 0);
    const int count = body.value("count", 1);
    // One copy is queued for each request to spoil, behind those already waiting; a count of 0
    // adds none. The path must be written as serveApi looks it up, without "/v1/".
    for (int i = 0; i < count; ++i) s.faults[body.value("path", "")].push_back(f);
  } else if (what == "ratelimit") {
    // This replaces the earlier count instead of adding to it, so 0 lifts the limit.
    s.rateLimited[body.value("path", "")] = body.value("count", 1);
  } else if (what == "pay") {
    auto it = s.orders.find(body.value("order_no", ""));
    // An unknown order number changes nothing and is still answered with ok.
    if (it != s.orders.end()) it->second.status = 2;
  } else if (what == "reset") {
    // The token counter is left running, so tokens made after a reset don't repeat earlier ones.
    s.tokens.clear();
    s.guestTokenOfDevice.clear();
    s.users.clear();
    s.faults.clear();
    s.rateLimited.clear();
    s.orders.clear();
    s.log.clear();
    s.boundDevices.clear();
  } else if (what == "log") {
    Json entries = Json::array();
    for (const LoggedRequest& e : s.log) {
      Json headers = Json::object();
      for (const auto& [k, v] : e.headers) headers[k] = v;
      entries.push_back(
          Json{{"method", e.method}, {"path", e.path}, {"query", e.query}, {"headers", headers}});
    }
    out = entries;
  } else {
    return HttpAnswer{404, ""};
  }
  return HttpAnswer{200, out.dump()};
}

}  // namespace korvix::devservice::internal
