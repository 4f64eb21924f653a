// The answers of the node, plan, order, notice and system paths.
#include <string>
#include <vector>

#include "tools/devservice/service_state.h"

namespace korvix::devservice::internal {

void addBusinessRoutes(std::map<std::string, Handler>& r) {
  r["node/group"] = [](State& s, Call& c) {
    Json rows = Json::array();
    for (const Node& n : nodes()) rows.push_back(s.nodeJson(n));
    return ok(page(rows, c.intParam("page", 1), c.intParam("pageSize", 20)));
  };
  r["node/connect"] = [](State& s, Call& c) {
    for (const Node& n : nodes()) {
      if (n.key == c.field("key")) return ok(Json{{"node_url", s.envelope(n)}});
    }
    return fail(1020, "unknown node");
  };
  r["node/disconnect"] = [](State&, Call&) { return okNoData(); };
  r["plans"] = [](State&, Call&) {
    Json ways = Json::array({Json{{"key", 1}, {"title", "Card"}, {"icon", ""}},
                             Json{{"key", 2}, {"title", "Wallet"}, {"icon", ""}}});
    return ok(Json::array({Json{{"key", "m1"},
                                {"title", "1 month"},
                                {"price_str", "$5"},
                                {"price_formate", "5.00"},
                                {"pay_way", ways},
                                {"sale_tip_top", ""},
                                {"sale_tip_bottom", ""},
                                {"desc", ""}},
                           Json{{"key", "y1"},
                                {"title", "1 year"},
                                {"price_str", "$40"},
                                {"price_formate", "40.00"},
                                {"pay_way", ways},
                                {"sale_tip_top", "-33%"},
                                {"sale_tip_bottom", ""},
                                {"desc", ""}}}));
  };
  auto checkout = [](State& s) {
    const std::string order = "o" + std::to_string(1000 + s.orders.size());
    s.orders[order] = 1;
    return ok(
        Json{{"pay_url", "https://127.0.0.1:" + std::to_string(s.port.load()) + "/pay/" + order},
             {"order_no", order}});
  };
  r["plans/pay"] = [checkout](State& s, Call&) { return checkout(s); };
  r["order/pay"] = [checkout](State& s, Call&) { return checkout(s); };
  r["plans/verify_coupon_code"] = [](State&, Call& c) {
    if (c.field("couponCode") != "SAVE10") return fail(1030, "coupon not valid");
    return ok(Json{{"needPayPriceStr", "$4.50"}});
  };
  r["order/check_order_pay"] = [](State& s, Call& c) {
    auto it = s.orders.find(c.field("order_no"));
    if (it == s.orders.end()) return fail(1031, "unknown order");
    return ok(Json{{"pay_status", it->second}});
  };
  r["order/my"] = [](State& s, Call& c) {
    Json rows = Json::array();
    for (const auto& [no, status] : s.orders) {
      rows.push_back(Json{{"status", status},
                          {"order_code", no},
                          {"amount", "5.00"},
                          {"status_msg", status == 2 ? "paid" : "pending"},
                          {"time", "2026-12-19 08:00"},
                          {"pay_way", "Card"}});
    }
    return ok(page(rows, c.intParam("page", 1), c.intParam("pageSize", 20)));
  };
  r["notify"] = [](State&, Call& c) {
    Json rows = Json::array(
        {Json{{"notify_id", 1}, {"title", "Welcome"}, {"desc", "Hello"}, {"date", "2026-12-01"}},
         Json{{"notify_id", 2},
              {"title", "Maintenance"},
              {"desc", "Soon"},
              {"date", nullptr},
              {"formatted_date", "2026-12-10"}}});
    return ok(page(rows, c.intParam("page", 1), c.intParam("pageSize", 20)));
  };
  r["notify/detail"] = [](State&, Call& c) {
    if (c.param("id") != "1" && c.param("id") != "2") return fail(1050, "unknown notice");
    return ok(Json{{"notify_id", c.intParam("id", 0)},
                   {"title", "Notice " + c.param("id")},
                   {"desc", "Details"},
                   {"date", "2026-12-01"}});
  };
  r["notify/pop_info"] = [](State&, Call&) {
    return ok(Json{{"notify_id", 1},
                   {"title", "Welcome"},
                   {"desc", "Hello"},
                   {"formatted_date", "2026-12-01"}});
  };
  r["system/upgrade"] = [](State&, Call&) {
    return ok(Json{{"need_upgrade", 0},
                   {"latest_version", "1.0.0"},
                   {"is_force", 0},
                   {"desc", ""},
                   {"upgrade_url", ""}});
  };
  r["system/feedback"] = [](State&, Call& c) {
    if (c.field("code") != "AB12") return fail(1060, "wrong captcha");
    return okNoData();
  };
  r["system/captcha"] = [](State&, Call&) {
    return ok(Json{{"image", "data:image/png;base64,iVBORw0KGgo="}, {"key", "cap-1"}});
  };
  r["system/signal"] = [](State& s, Call& c) {
    return ok(Json{{"user_info", s.userInfo(*c.identity, "")}});
  };
}

}  // namespace korvix::devservice::internal
