// The answers of the node, plan, order, notice and system paths.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "support/base64/base64.h"
#include "tools/devservice/service_state.h"

namespace korvix::devservice::internal {

namespace {

// Drawn by system/captcha and compared by system/feedback, so both must use this constant.
constexpr const char kCaptchaCode[] = "AB12";
// Eight characters, as the order confirmation's code input takes; ten per cent off.
constexpr const char kCouponCode[] = "SAVE2026";

// The price stays text because the plan list shows it as it stands; discounted() parses it when a
// coupon applies.
struct Plan {
  const char* key;
  const char* title;
  const char* price;  // dollars, two decimals
  const char* saleTip;
};
const Plan kPlans[] = {{"m1", "1 month", "5.00", ""}, {"y1", "1 year", "40.00", "-33%"}};

struct PayWay {
  int key;
  const char* title;
};
const PayWay kPayWays[] = {{1, "Card"}, {2, "Wallet"}};

struct Notice {
  int id;
  const char* title;
  const char* desc;
  const char* date;
  bool formattedDateOnly;  // the list row has "formatted_date" and a null "date"
};
const Notice kNotices[] = {
    {1, "Welcome", "Hello, and thank you for trying Korvix.", "2026-12-01", false},
    {2, "Maintenance", "Some nodes restart on 2026-12-12 between 02:00 and 03:00 UTC.",
     "2026-12-10", true},
};

// Returns a pointer into the constant table, valid for the whole run, or null for an unknown key,
// which callers must test.
const Plan* planOf(const std::string& key) {
  for (const Plan& p : kPlans) {
    if (key == p.key) return &p;
  }
  return nullptr;
}

// The request carries the key as text, so the table's number is converted for the comparison: "1"
// gives "Card". An unknown key gives an empty title, and plans/pay still makes the order with it.
std::string payWayTitle(const std::string& key) {
  for (const PayWay& w : kPayWays) {
    if (key == std::to_string(w.key)) return w.title;
  }
  return "";
}

// Takes a copy so it can be upper-cased in place: "save2026" passes too. The cast to unsigned char
// is needed because toupper is undefined for negative values other than EOF.
bool couponAccepted(std::string code) {
  for (char& ch : code) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return code == kCouponCode;
}

// The price less ten per cent, in cents rounded half up: "40.00" -> "36.00", "5.00" -> "4.50".
std::string discounted(const std::string& price) {
  // Rounded rather than truncated, since a product such as 4.35 * 100 comes out just below 435 in
  // binary floating point.
  const long cents = std::lround(std::stod(price) * 100);
  // Adding 5 before the division by 10 rounds half up: 4000 cents give 36005 / 10 = 3600, and 5
  // cents give 50 / 10 = 5, where 4.5 was due.
  const long off = (cents * 9 + 5) / 10;
  char text[32];
  std::snprintf(text, sizeof text, "%ld.%02ld", off / 100, off % 100);
  return text;
}

// A fixed time per order, a minute apart, so records read the same from run to run.
std::string placedAt(std::size_t n) {
  char text[32];
  // The hour is 8 plus (n / 60) % 16, so it stays within 08 to 23: order 75 gets 09:15, and order
  // 960 starts again at 08:00.
  std::snprintf(text, sizeof text, "2026-12-19 %02zu:%02zu", 8 + n / 60 % 16, n % 60);
  return text;
}

// Only a list row can take the null "date" form. Notice 2 has its day in "formatted_date" in the
// list but in "date" in the details.
Json noticeJson(const Notice& n, bool listRow) {
  Json j = {{"notify_id", n.id}, {"title", n.title}, {"desc", n.desc}};
  if (listRow && n.formattedDateOnly) {
    j["date"] = nullptr;
    j["formatted_date"] = n.date;
  } else {
    j["date"] = n.date;
  }
  return j;
}

}  // namespace

// The order handlers work together through s.orders: plans/pay adds an entry, and order/pay,
// order/check_order_pay and order/my read it. Plans, pay ways and notices come from the constant
// tables above.
void addBusinessRoutes(std::map<std::string, Handler>& r) {
  r["node/group"] = [](State& s, Call& c) {
    return ok(
        page(s.nodeCount(), c.intParam("page", 1), c.intParam("pageSize", 20), [&s](std::size_t i) {
          // Every row carries its envelope: the app measures a node's entry from it.
          const Node n = s.nodeAt(i);
          Json row = s.nodeJson(n);
          row["node_url"] = s.envelope(n);
          return row;
        }));
  };
  r["node/connect"] = [](State& s, Call& c) {
    std::optional<Node> n = s.nodeByKey(c.field("key"));
    if (!n) return fail(1020, "unknown node");
    return ok(Json{{"node_url", s.envelope(*n)}});
  };
  // Looks at neither the state nor the request, so any disconnect is acknowledged.
  r["node/disconnect"] = [](State&, Call&) { return okNoData(); };
  r["plans"] = [](State&, Call&) {
    // The pay ways are the same for every plan, so the array is built once and put into each row.
    Json ways = Json::array();
    for (const PayWay& w : kPayWays)
      ways.push_back(Json{{"key", w.key}, {"title", w.title}, {"icon", ""}});
    Json rows = Json::array();
    for (const Plan& p : kPlans) {
      rows.push_back(Json{{"key", p.key},
                          {"title", p.title},
                          {"price_str", std::string("$") + p.price},
                          {"price_formate", p.price},
                          {"pay_way", ways},
                          {"sale_tip_top", p.saleTip},
                          {"sale_tip_bottom", ""},
                          {"desc", ""}});
    }
    return ok(rows);
  };
  // The port is read at each call because it is known only once the server has bound. The path
  // leads to the service's own payment page.
  auto payUrl = [](State& s, const std::string& order) {
    return "https://127.0.0.1:" + std::to_string(s.port.load()) + "/pay/" + order;
  };
  r["plans/pay"] = [payUrl](State& s, Call& c) {
    const Plan* plan = planOf(c.field("planKey"));
    if (plan == nullptr) return fail(1032, "unknown plan");
    const std::string code = c.field("couponCode");
    // An empty code means no coupon and the full price; a code that is given but not accepted
    // stops here, before an order exists.
    if (!code.empty() && !couponAccepted(code)) return fail(1030, "coupon not valid");
    // Numbered from the count of orders: the first is "o1000", the next "o1001". Equal length
    // keeps the text order of the keys the same as the order of creation, which order/my relies
    // on; this holds up to "o9999".
    const std::string order = "o" + std::to_string(1000 + s.orders.size());
    // The right side of an assignment is evaluated first, so size() does not yet count the new
    // entry and the first order gets placedAt(0), 08:00. Status 1 is the pending state that
    // order/pay asks for.
    s.orders[order] = Order{1, code.empty() ? plan->price : discounted(plan->price),
                            payWayTitle(c.field("payWayKey")), placedAt(s.orders.size())};
    return ok(Json{{"pay_url", payUrl(s, order)}, {"order_no", order}});
  };
  // A pending order of the records gets a fresh payment page; the order stays the same.
  r["order/pay"] = [payUrl](State& s, Call& c) {
    const std::string order = c.field("order_code");
    auto it = s.orders.find(order);
    if (it == s.orders.end()) return fail(1031, "unknown order");
    if (it->second.status != 1) return fail(1033, "order is not pending");
    return ok(Json{{"pay_url", payUrl(s, order)}, {"order_no", order}});
  };
  r["plans/verify_coupon_code"] = [](State&, Call& c) {
    const Plan* plan = planOf(c.field("planKey"));
    // Here an empty code is refused, unlike in plans/pay, and a bad coupon is reported before an
    // unknown plan. Plan "m1" with the coupon answers "$4.50"; nothing is stored, so plans/pay
    // must be given the code again.
    if (!couponAccepted(c.field("couponCode"))) return fail(1030, "coupon not valid");
    if (plan == nullptr) return fail(1032, "unknown plan");
    return ok(Json{{"needPayPriceStr", "$" + discounted(plan->price)}});
  };
  // Only reports the stored status; asking does not move an order on from pending.
  r["order/check_order_pay"] = [](State& s, Call& c) {
    auto it = s.orders.find(c.field("order_no"));
    if (it == s.orders.end()) return fail(1031, "unknown order");
    return ok(Json{{"pay_status", it->second.status}});
  };
  // The newest order first; the status text is left to the app's own label.
  r["order/my"] = [](State& s, Call& c) {
    Json rows = Json::array();
    // Walks the keys backwards, which is newest first because of how plans/pay numbers them.
    for (auto it = s.orders.rbegin(); it != s.orders.rend(); ++it) {
      rows.push_back(Json{{"status", it->second.status},
                          {"order_code", it->first},
                          {"amount", it->second.amount},
                          {"status_msg", ""},
                          {"time", it->second.time},
                          {"pay_way", it->second.payWay}});
    }
    return ok(page(rows, c.intParam("page", 1), c.intParam("pageSize", 20)));
  };
  // The list and the details tell the same notices.
  r["notify"] = [](State&, Call& c) {
    Json rows = Json::array();
    for (const Notice& n : kNotices) rows.push_back(noticeJson(n, true));
    return ok(page(rows, c.intParam("page", 1), c.intParam("pageSize", 20)));
  };
  r["notify/detail"] = [](State&, Call& c) {
    for (const Notice& n : kNotices) {
      if (c.param("id") == std::to_string(n.id)) return ok(noticeJson(n, false));
    }
    return fail(1050, "unknown notice");
  };
  // The pop-up is the table's first notice, with its day under "formatted_date" only.
  r["notify/pop_info"] = [](State&, Call&) {
    const Notice& n = kNotices[0];
    return ok(Json{
        {"notify_id", n.id}, {"title", n.title}, {"desc", n.desc}, {"formatted_date", n.date}});
  };
  r["system/upgrade"] = [](State&, Call&) {
    return ok(Json{{"need_upgrade", 0},
                   {"latest_version", "1.0.0"},
                   {"is_force", 0},
                   {"desc", ""},
                   {"upgrade_url", ""}});
  };
  r["system/feedback"] = [](State&, Call& c) {
    // An exact comparison: unlike the coupon, "ab12" is refused.
    if (c.field("code") != kCaptchaCode) return fail(1060, "wrong captcha");
    return okNoData();
  };
  // A picture of the code the feedback takes, at the size asked for.
  r["system/captcha"] = [](State&, Call& c) {
    // The size goes on as requested, because captchaPng clamps it itself. The picture travels
    // inside the JSON as a base64 data URI, so no second request is needed.
    const std::string png =
        captchaPng(kCaptchaCode, c.intParam("width", 120), c.intParam("height", 30));
    return ok(
        Json{{"image", "data:image/png;base64," + base64::Std().Encode(png)}, {"key", "cap-1"}});
  };
  // Gives the same user object as user/info, but nested under "user_info".
  r["system/signal"] = [](State& s, Call& c) {
    return ok(Json{{"user_info", s.userInfo(*c.identity, "")}});
  };
}

}  // namespace korvix::devservice::internal
