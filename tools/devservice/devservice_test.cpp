// The real API client over the app's own sender composition (the settle gate, the plug-in's
// bypass answer, the app's HTTP client) against the stand-in service over HTTPS on loopback.
#include "tools/devservice/devservice.h"
#include "tools/devservice/devservice_testing.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QSslConfiguration>
#include <QTcpSocket>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <set>
#include <filesystem>
#include <memory>
#include <string>

#include "app/async/combinators.h"
#include "app/async/qt/qt_executor.h"
#include "app/business/api/korvix_http_client.h"
#include "app/business/errors/errors.h"
#include "app/business/models/account_models.h"
#include "app/business/models/business_models.h"
#include "app/business/node_url/node_url.h"
#include "app/business/prefs/fake_preference_store.h"
#include "app/business/session/prefs_token_store.h"
#include "support/base64/base64.h"
#include "support/crypto/crypto.h"

namespace korvix::devservice {
namespace {

using async::Task;

// Runs account, node, order, captcha and failure scenarios through one client, then checks the
// parsed replies against what the service logged and the callbacks recorded. Each fixture test
// gets its own service, executor and client. A guest token is normally committed first by
// guestSession(); signUp() then registers without touching the session, and signIn() replaces the
// stored token under an identity change. Calls return tasks, and awaitOnQtLoop() runs the Qt loop
// until the task ends or its time limit passes. The generated-node test builds its own service
// because it needs a node count, and the PNG helpers let the captcha test count drawn letters.
std::string md5Hex(std::string_view s) {
  auto d = crypto::Md5(crypto::AsBytes(s));
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  // The high nibble goes first, so a byte 0x5f becomes "5f" and the 16-byte digest becomes 32
  // lowercase characters.
  for (auto b : *d) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

using devservice::testing::apiCodeOf;
using devservice::testing::awaitOnQtLoop;

// The test framework builds a new fixture object for each test, so the recorded callbacks, the
// preferences and the service's request log start empty every time.
class DevServiceTest : public ::testing::Test {
 protected:
  // Runs before the first fixture object is built, so the application already exists when service_
  // starts inside its own constructor. SetUp() would come too late for that.
  static void SetUpTestSuite() {
    devservice::testing::ensureCoreApplication("app_api_devservice_test");
  }

  void SetUp() override {
    // The service was started by the member's constructor, which can only keep the reason for a
    // failure. A fatal assertion here keeps the test body from running without a service.
    ASSERT_EQ(service_.startError(), "");
    executor_ = std::make_unique<async::QtExecutor>();
    business::KorvixHttpClient::Dependencies d;
    // Both callbacks capture the fixture and append to its vectors, which is sound because
    // TearDown() destroys the client while the fixture is still whole.
    d.diagnostics = [this](const business::ApiRequestMeta& m) { diag_.push_back(m); };
    // The handler only records the stamp and reports itself done. It fetches no new token, so
    // after an unauthorized reply the session is still the one the stamp names.
    d.onSessionUnauthorized = [this](business::SessionStamp s) -> Task<void> {
      unauthorized_.push_back(s);
      return Task<void>::completed();
    };
    // The executor is held by reference and must outlive the client. The device name is given as
    // non-ASCII UTF-8 bytes, so every test runs with a name that is not plain ASCII.
    api_ = std::make_unique<devservice::testing::ServiceClient>(
        *executor_, service_.service(), "kx-test-device", "\xE5\xB0\x8F\xE6\x98\x8E", std::move(d));
  }

  // The client goes first because it refers to the executor. The service stops later still, when
  // the fixture's members are destroyed.
  void TearDown() override {
    api_.reset();
    executor_.reset();
  }

  // Looked up through the client's token store, so it can be used only between SetUp() and
  // TearDown().
  business::SessionTransactions& tx() { return business::SessionTransactions::of(api_->store); }

  // device/init through the client, committing the guest token as the repository would.
  std::string guestSession() {
    auto data = awaitOnQtLoop(api_->client.getData("device/init"));
    business::DeviceInitResult r = business::DeviceInitResult::fromJson(*data);
    // The stamp is captured after the reply, which is enough here because nothing else changes the
    // session during the request. Without identityChange this is a plain token commit, and the
    // stored state stays logged out.
    awaitOnQtLoop(tx().commit(api_->store, tx().capture(), r.userInfo.token, {.loggedIn = false}));
    return r.userInfo.token;
  }

  // A registration with the stand-in's e-mail code; "ok" or the error's code.
  std::string signUp(const std::string& email, const std::string& digest) {
    // Both password fields carry the same digest, so the sign-up cannot fail on a mismatch between
    // them. No token is committed, and the caller keeps its current session until signIn().
    json::Record signup{{"email", email},
                        {"code", "123456"},
                        {"password", digest},
                        {"repassword", digest},
                        {"invite_code", ""}};
    return apiCodeOf(api_->client.postData("user/signup", {.body = signup}));
  }

  // A sign-in through the client, committed as the account repository commits it.
  void signIn(const std::string& email, const std::string& digest) {
    // The stamp taken here ties the steps together: the request names it as the expected session
    // and the commit is made against it. The lease is held from before the request until the new
    // token is stored. A refused sign-in throws before the commit, so call this only with
    // credentials the service accepts.
    const business::SessionStamp begun = awaitOnQtLoop(tx().beginIdentityChange());
    business::LeaseHandle lease = awaitOnQtLoop(tx().acquireCredentialLease());
    auto signedIn = awaitOnQtLoop(api_->client.postData(
        "user/signin", {.body = json::Record{{"email", email}, {"password", digest}},
                        .expectedSession = begun,
                        .credentialLease = lease}));
    business::SignInResult r = business::SignInResult::fromJson(*signedIn);
    awaitOnQtLoop(tx().commit(api_->store, begun, r.userInfo.token,
                              {.identityChange = true, .loggedIn = true}));
    // The identity change is closed only after the commit, and the lease is given up last, so the
    // credentials stay held for the whole switch.
    tx().finishIdentityChange(begun);
    lease->release();
  }

  // Declared first and therefore destroyed last, so the service outlives the client and executor
  // that depend on it.
  devservice::testing::StandInService service_{"korvix-devservice"};
  std::unique_ptr<async::QtExecutor> executor_;
  std::unique_ptr<devservice::testing::ServiceClient> api_;
  std::vector<business::ApiRequestMeta> diag_;
  std::vector<business::SessionStamp> unauthorized_;
};

TEST_F(DevServiceTest, GuestSignInNodesAndConnect) {
  // Checked first because every later request needs the TLS handshake to succeed; otherwise a
  // missing authority would show up as an unrelated network error.
  ASSERT_TRUE(api_->sender.authorityTrusted());
  const std::string guest = guestSession();
  // A reverse search limited to position 0 can match only at the start, so a result of 0 means the
  // token begins with the prefix.
  EXPECT_EQ(guest.rfind("guest-", 0), 0u);
  EXPECT_EQ(awaitOnQtLoop(api_->store.read()), guest);

  // The same device gets the same guest back.
  auto again = awaitOnQtLoop(api_->client.getData("device/init"));
  EXPECT_EQ(business::DeviceInitResult::fromJson(*again).userInfo.token, guest);

  auto info = awaitOnQtLoop(api_->client.getData("user/info"));
  EXPECT_EQ(business::UserSession::fromUserInfoJson(*info).email, "");

  // Register and sign in as an identity change, the way the account repository does.
  const std::string digest = md5Hex("pa55word");
  EXPECT_EQ(signUp("ann@korvix.test", digest), "ok");
  signIn("ann@korvix.test", digest);
  EXPECT_EQ(
      business::UserSession::fromUserInfoJson(*awaitOnQtLoop(api_->client.getData("user/info")))
          .email,
      "ann@korvix.test");
  // Reads the flag from the same preferences the token store writes to, which shows that the
  // commit in signIn() stored the login state along with the token.
  EXPECT_TRUE(
      business::ShellSessionPrefs::readLoggedIn(*api_->prefs, business::KorvixApiEnv::prod));

  auto group = awaitOnQtLoop(api_->client.getData(
      "node/group", {.query = business::QueryMap{{"page", "1"}, {"pageSize", "20"}}}));
  business::NodeGroupPage page = business::NodeGroupPage::fromJson(*group);
  // No generated nodes were asked for, so this is the service's built-in list. The size is
  // asserted before rows 3 and 0 are indexed.
  ASSERT_EQ(page.rows.size(), 4u);
  EXPECT_EQ(page.rows[3].rate, 4);

  auto connect = awaitOnQtLoop(
      api_->client.postData("node/connect", {.body = json::Record{{"key", page.rows[0].key}}}));
  // The link arrives in obscured form. The service was started with the build's key file, and the
  // result parses as an endpoint only if both sides agree on that key.
  const std::string share = business::NodeUrlDeobfuscator().deobfuscate(
      business::NodeConnectResult::fromJson(*connect).nodeUrl);
  std::optional<business::ShareEndpoint> endpoint = business::ShareEndpoint::tryParse(share);
  ASSERT_TRUE(endpoint);
  EXPECT_EQ(endpoint->host, "127.0.0.1");

  // What the service saw: the fixed headers, the token redacted in its log, never a body.
  const auto log = service_->requestLog();
  ASSERT_FALSE(log.empty());
  // Copying into a map allows lookup by name. A header that was not sent reads as an empty string,
  // so it fails the comparison below instead of crashing.
  std::map<std::string, std::string> seen(log.back().headers.begin(), log.back().headers.end());
  EXPECT_EQ(seen["k-token"], "<redacted>");
  EXPECT_EQ(seen["device-name"], "korvix-next");
  EXPECT_EQ(seen["app-id"], "4");
  EXPECT_EQ(seen["content-language"], "en-us");
  ASSERT_FALSE(diag_.empty());
  // The plug-in's bypass answer sends the request to the in-process HTTP client, and the transport
  // label carries that choice into the diagnostics.
  EXPECT_EQ(diag_.back().transport, "process");
  EXPECT_EQ(diag_.back().path, "node/connect");
}

TEST_F(DevServiceTest, ExpiredTokenGivesOneUnauthorizedToTheHandler) {
  guestSession();
  // Only the service forgets the tokens. The client still stores and sends its old one, which is
  // what provokes the unauthorized reply.
  service_->expireAllTokens();
  Task<std::optional<business::JsonValue>> t = api_->client.getData("user/info");
  EXPECT_EQ(apiCodeOf(t), "unauthorized");
  ASSERT_EQ(unauthorized_.size(), 1u);
  // Since the handler changes nothing, the current session must still equal the stamp it was
  // given: the one whose token was refused.
  EXPECT_EQ(unauthorized_[0], tx().capture());
  // A sign-in refused by the service is an envelope error, never a recovery.
  EXPECT_EQ(apiCodeOf(api_->client.postData(
                "user/signin", {.body = json::Record{{"email", "x@y"}, {"password", "z"}}})),
            "api_1001");
  EXPECT_EQ(unauthorized_.size(), 1u);
}

// Requests without a body (sign-out, account removal) and a payment order, all while no tunnel
// is up: each went through the bypass client, and the service took them.
TEST_F(DevServiceTest, SignOutRemovalAndOrderWithoutATunnel) {
  guestSession();
  const std::string digest = md5Hex("pa55word");
  ASSERT_EQ(signUp("bo@korvix.test", digest), "ok");
  signIn("bo@korvix.test", digest);

  auto order = awaitOnQtLoop(api_->client.postData(
      "plans/pay",
      {.body = json::Record{{"planKey", "m1"}, {"payWayKey", "1"}, {"couponCode", ""}}}));
  ASSERT_TRUE(order);
  EXPECT_EQ(business::PayCheckout::fromJson(*order).orderNo.rfind("o", 0), 0u);

  // Sign-out answers with a guest session in the same shape as device/init. The token is only
  // inspected here, not committed; the signIn() that follows replaces the stored one.
  auto out = awaitOnQtLoop(api_->client.postData("user/signout"));
  EXPECT_EQ(business::DeviceInitResult::fromJson(*out).userInfo.token.rfind("guest-", 0), 0u);
  signIn("bo@korvix.test", digest);
  auto removed = awaitOnQtLoop(api_->client.postData("user/remove"));
  EXPECT_EQ(business::DeviceInitResult::fromJson(*removed).userInfo.token.rfind("guest-", 0), 0u);
  // The digest is the one that worked before, so the refusal comes from the removal. It has the
  // same code as a sign-in with unknown credentials.
  EXPECT_EQ(apiCodeOf(api_->client.postData(
                "user/signin",
                {.body = json::Record{{"email", "bo@korvix.test"}, {"password", digest}}})),
            "api_1001");

  for (const business::ApiRequestMeta& m : diag_) EXPECT_EQ(m.transport, "process") << m.path;
  // Every request was first offered to the plug-in, which answered that no tunnel can be up.
  EXPECT_EQ(api_->sender.channel().methods().size(), diag_.size());
}

TEST_F(DevServiceTest, UntrustedServerAndUnsendableHeadersFail) {
  guestSession();
  // The service checks the fixed headers before anything else.
  business::ApiHttpRequest req{"GET", service_->baseUrl() + "system/upgrade", {}, std::nullopt};
  // This goes straight to the sender, past the client that adds the fixed headers, so the service
  // answers 400. An HTTP error status is still an answer here and does not throw.
  EXPECT_EQ(awaitOnQtLoop(api_->send(req)).statusCode, 400);
  // The line break in the value would start a second header line on the wire. The sender has to
  // refuse such a value with an exception rather than pass it on.
  req.headers = {{"k-token", "a\r\nX-Injected: 1"}};
  try {
    awaitOnQtLoop(api_->send(req));
    ADD_FAILURE() << "sent";
  } catch (const async::PlatformException& e) {
    EXPECT_EQ(e.code(), "physical_http");
    EXPECT_STREQ(e.what(), "headers");
  }
  const size_t seen = service_->requestLog().size();
  // Without the test authority the TLS handshake fails: a network error, not an answer.
  const QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
  // The default TLS configuration is shared by the whole process, so a copy reduced to the
  // system's authorities is swapped in and the original kept for restoring.
  QSslConfiguration plain = trusting;
  plain.setCaCertificates(QSslConfiguration::systemCaCertificates());
  QSslConfiguration::setDefaultConfiguration(plain);
  // The bad header has to go first: it raises the same exception type, and the check below would
  // then pass without any handshake being tried.
  req.headers.clear();
  EXPECT_THROW(awaitOnQtLoop(api_->send(req)), async::PlatformException);
  // EXPECT_THROW records a failure and carries on, so this line is reached either way and the swap
  // does not leak into later tests.
  QSslConfiguration::setDefaultConfiguration(trusting);
  EXPECT_EQ(service_->requestLog().size(), seen);  // neither left for the service
}

}  // namespace
}  // namespace korvix::devservice

namespace korvix::devservice {
namespace {

TEST_F(DevServiceTest, KnobsMakeTheNextCallFail) {
  guestSession();
  // One row per failure: the last segment of the admin path, the JSON posted to it, and the code
  // the next user/info call must give.
  struct Case {
    const char* knob;
    const char* body;
    const char* want;
  };
  // An HTTP status becomes "http_" plus the number and an envelope code "api_" plus the number, so
  // 1234 gives "api_1234". Envelope code 429 is the exception: it stays a bare "429", the same as
  // the rate limit knob gives.
  const Case cases[] = {
      {"fail", R"({"path":"user/info","status":502})", "http_502"},
      {"fail", R"({"path":"user/info","code":1234})", "api_1234"},
      {"fail", R"({"path":"user/info","code":429})", "429"},
      {"fail", R"({"path":"user/info","noData":true})", "empty_data"},
      {"fail", R"({"path":"user/info","badJson":true})", "bad_json"},
      {"fail", R"({"path":"user/info","badUtf8":true})", "bad_json"},
      {"ratelimit", R"({"path":"user/info","count":1})", "429"},
  };
  for (const Case& c : cases) {
    // Built from the port, because the admin path lies outside the API's base URL, and sent
    // without the client so that no API header or envelope handling is involved.
    business::ApiHttpRequest knob{
        "POST",
        "https://127.0.0.1:" + std::to_string(service_->port()) + "/admin/" + c.knob,
        {{"Content-Type", "application/json"}},
        std::nullopt};
    knob.body = json::Record::parse(c.body);
    EXPECT_EQ(awaitOnQtLoop(api_->send(knob)).statusCode, 200);
    EXPECT_EQ(apiCodeOf(api_->client.getData("user/info")), c.want) << c.body;
    // Besides proving that the knob is used up, this second call leaves no pending failure behind
    // for the next row.
    EXPECT_EQ(apiCodeOf(api_->client.getData("user/info")), "ok")
        << "only the next call: " << c.body;
  }
}

}  // namespace
}  // namespace korvix::devservice

namespace korvix::devservice {
namespace {

// The PNG's size and, per pixel column, whether any pixel of it is dark; empty when it is no
// 8-bit greyscale PNG.
struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<bool> inkedColumns;
};
// Joins the compressed chunks, inflates them and marks every column that has a dark pixel. Pixel
// bytes are used as they stand, so the picture must be non-interlaced with unfiltered rows; the
// filter byte is skipped, not interpreted.
Picture readGreyPng(const std::string& png) {
  Picture p;
  // PNG numbers are big-endian. Going through unsigned char stops bytes from 0x80 up from being
  // sign-extended into the higher bits. Bytes 00 00 00 78 give 120.
  auto be32 = [&png](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(png[at])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(png[at + 1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(png[at + 2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(png[at + 3]));
  };
  // 33 bytes are the 8-byte signature plus a whole IHDR chunk of 25, so the fixed offsets below
  // are in range once the length test passes. Bytes 24 and 25 hold the bit depth and the colour
  // type, where 0 is greyscale.
  if (png.size() < 33 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
      png.compare(12, 4, "IHDR") != 0 || png[24] != 8 || png[25] != 0) {
    return p;
  }
  std::string packed;
  // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte checksum, hence 12 bytes plus
  // the data. From offset 8 an IHDR of 13 bytes leads to offset 33.
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t size = be32(at);
    // The image data may be split over several chunks that form one zlib stream, so the pieces are
    // joined before inflating.
    if (png.compare(at + 4, 4, "IDAT") == 0) packed += png.substr(at + 8, size);
    at += 12 + size;
  }
  const std::uint32_t width = be32(16), height = be32(20);
  // Each row has one filter byte before its pixels: a picture of 120 by 30 inflates to 121 * 30 =
  // 3630 bytes.
  std::string raw(static_cast<std::size_t>(width + 1) * height, '\0');
  uLongf rawSize = raw.size();
  // rawSize goes in as the buffer's capacity and comes back as the bytes written. Too much data
  // fails the call and too little fails the size comparison, so both give an empty picture.
  if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &rawSize,
                 reinterpret_cast<const Bytef*>(packed.data()), packed.size()) != Z_OK ||
      rawSize != raw.size()) {
    return p;
  }
  p.width = width;
  p.height = height;
  p.inkedColumns.assign(width, false);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // The extra 1 steps over the row's filter byte. Low values are dark, so anything from 0x60
      // up, such as a pale edge pixel, counts as background.
      if (static_cast<unsigned char>(raw[y * (width + 1) + 1 + x]) < 0x60) p.inkedColumns[x] = true;
    }
  }
  return p;
}

// Runs of dark columns: the letters drawn.
int letterCount(const std::vector<bool>& columns) {
  // A run is counted at its first column, where the column is dark and the one before it is not.
  // Light, dark, dark, light, dark gives 2. Letters that touch would count as one.
  int runs = 0;
  for (std::size_t x = 0; x < columns.size(); ++x)
    runs += columns[x] && (x == 0 || !columns[x - 1]);
  return runs;
}

// What the demo shows: a captcha picture of the code the feedback takes, notices whose details
// tell what the list told, and orders listed at the price, discount and pay way they were placed
// with.
TEST_F(DevServiceTest, DemoCaptchaNoticesAndOrdersAgree) {
  guestSession();
  auto captcha = awaitOnQtLoop(api_->client.getData(
      "system/captcha", {.query = business::QueryMap{{"width", "120"}, {"height", "30"}}}));
  const business::CaptchaChallenge challenge = business::CaptchaChallenge::fromJson(*captcha);
  const std::string& image = challenge.image;
  ASSERT_EQ(image.rfind("data:image/png;base64,", 0), 0u);
  auto png = base64::Std().Decode(image.substr(std::strlen("data:image/png;base64,")));
  ASSERT_TRUE(png.ok());
  const Picture picture = readGreyPng(std::string(png->begin(), png->end()));
  EXPECT_EQ(picture.width, 120u);
  EXPECT_EQ(picture.height, 30u);
  EXPECT_EQ(letterCount(picture.inkedColumns), 4) << "AB12, one run of dark columns a letter";
  // Every call reuses the same challenge key, so only the typed code varies. With requireData off,
  // a success that carries no data still counts as "ok".
  auto feedback = [&](const char* code) {
    return apiCodeOf(api_->client.postData(
        "system/feedback",
        {.body =
             json::Record{
                 {"title", "t"}, {"desc", "d"}, {"code", code}, {"captcha_key", challenge.key}},
         .requireData = false}));
  };
  EXPECT_EQ(feedback("AB12"), "ok");
  EXPECT_EQ(feedback("AB13"), "api_1060");

  auto list = awaitOnQtLoop(api_->client.getData(
      "notify", {.query = business::QueryMap{{"page", "1"}, {"pageSize", "20"}}}));
  const business::NotifyPage notices = business::NotifyPage::fromJson(*list);
  ASSERT_EQ(notices.rows.size(), 2u);
  for (const business::NotifyItem& row : notices.rows) {
    auto detail = awaitOnQtLoop(api_->client.getData(
        "notify/detail", {.query = business::QueryMap{{"id", std::to_string(row.notifyId)}}}));
    const business::NotifyItem item = business::NotifyItem::fromJson(*detail);
    EXPECT_EQ(item.title, row.title);
    EXPECT_EQ(item.desc, row.desc);
    EXPECT_EQ(item.date, row.date);
    // Two missing dates would compare equal above, so the date is also required to be present.
    EXPECT_FALSE(item.date.empty());
  }

  const std::string digest = md5Hex("pa55word");
  // A new account has no orders yet, so the list below must hold exactly the ones placed here.
  ASSERT_EQ(signUp("cy@korvix.test", digest), "ok");
  signIn("cy@korvix.test", digest);
  // Returns the unfinished task, so a caller can either take its error code or wait for the
  // checkout.
  auto pay = [&](const char* plan, const char* way, const char* coupon) {
    return api_->client.postData(
        "plans/pay",
        {.body = json::Record{
             {"planKey", plan}, {"payWayKey", way}, {"isQrcode", false}, {"couponCode", coupon}}});
  };
  auto coupon = awaitOnQtLoop(api_->client.postData(
      "plans/verify_coupon_code",
      {.body = json::Record{{"planKey", "y1"}, {"payWayKey", "2"}, {"couponCode", "SAVE2026"}}}));
  EXPECT_EQ(business::CouponPrice::fromJson(*coupon).needPayPriceStr, "$36.00");
  // The refused coupon must not leave an order behind; the two-row check further down would catch
  // one.
  EXPECT_EQ(apiCodeOf(pay("y1", "1", "SAVE10")), "api_1030");
  // The yearly order is placed before the monthly one, which fixes the order expected in the list:
  // month in row 0, year in row 1.
  const business::PayCheckout year =
      business::PayCheckout::fromJson(*awaitOnQtLoop(pay("y1", "2", "SAVE2026")));
  const business::PayCheckout month =
      business::PayCheckout::fromJson(*awaitOnQtLoop(pay("m1", "1", "")));
  auto mine = awaitOnQtLoop(api_->client.getData(
      "order/my", {.query = business::QueryMap{{"page", "1"}, {"pageSize", "20"}}}));
  const business::PaymentRecordPage records = business::PaymentRecordPage::fromJson(*mine);
  ASSERT_EQ(records.rows.size(), 2u);
  EXPECT_EQ(records.rows[0].orderCode, month.orderNo);  // the newest first
  EXPECT_EQ(records.rows[0].amount, "5.00");
  EXPECT_EQ(records.rows[0].payWay, "Card");
  EXPECT_EQ(records.rows[1].orderCode, year.orderNo);
  // The amount charged matches the price quoted for this plan, pay way and coupon, without the
  // currency sign.
  EXPECT_EQ(records.rows[1].amount, "36.00");
  EXPECT_EQ(records.rows[1].payWay, "Wallet");
  for (const business::PaymentRecord& r : records.rows) {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.statusMsg, "") << "the app's own label tells the status";
  }
  // Paying a pending order again gives a page for the same order.
  auto again = awaitOnQtLoop(
      api_->client.postData("order/pay", {.body = json::Record{{"order_code", year.orderNo}}}));
  EXPECT_EQ(business::PayCheckout::fromJson(*again).orderNo, year.orderNo);
}

// KORVIX_DEVSERVICE_NODES: a long list served page by page, each node reachable for a latency
// measurement on the port its link names, and the authority kept across a restart on one port,
// so that a running client still trusts the service.
TEST(DevServiceNodesTest, GeneratedNodesListenersAndRestart) {
  devservice::testing::ensureCoreApplication("app_api_devservice_test");
  // The separate tag gives this service a certificate folder different from the fixture's. It is
  // declared before the executor and the client, so it is destroyed after both.
  devservice::testing::StandInService service("korvix-devservice-nodes", 10000);
  ASSERT_EQ(service.startError(), "");
  async::QtExecutor executor;
  devservice::testing::ServiceClient api(executor, service.service(), "kx-nodes", "pc");
  ASSERT_EQ(apiCodeOf(api.client.getData("device/init")), "ok");
  auto data = awaitOnQtLoop(api.client.getData("device/init"));
  const std::string token = business::DeviceInitResult::fromJson(*data).userInfo.token;
  auto& tx = business::SessionTransactions::of(api.store);
  awaitOnQtLoop(tx.commit(api.store, tx.capture(), token, {.loggedIn = false}));

  auto pageOf = [&](int n) {
    return business::NodeGroupPage::fromJson(*awaitOnQtLoop(api.client.getData(
        "node/group",
        {.query = business::QueryMap{{"page", std::to_string(n)}, {"pageSize", "20"}}})));
  };
  // With 20 rows a page, page 500 is the last full one: it starts at 499 * 20 + 1 = 9981 and ends
  // at 10000. One page further is an empty list, not an error.
  const business::NodeGroupPage last = pageOf(500);
  EXPECT_EQ(last.total, 10000);
  ASSERT_EQ(last.rows.size(), 20u);
  EXPECT_EQ(last.rows.front().key, "n-9981");
  EXPECT_EQ(last.rows.back().key, "n-10000");
  EXPECT_TRUE(pageOf(501).rows.empty());

  std::set<std::string> endpoints;
  for (const char* key : {"n-1", "n-2", "n-10000"}) {
    auto connect =
        awaitOnQtLoop(api.client.postData("node/connect", {.body = json::Record{{"key", key}}}));
    const std::string share = business::NodeUrlDeobfuscator().deobfuscate(
        business::NodeConnectResult::fromJson(*connect).nodeUrl);
    std::optional<business::ShareEndpoint> endpoint = business::ShareEndpoint::tryParse(share);
    ASSERT_TRUE(endpoint) << share;
    // Completing the TCP connection is enough and no data is sent. waitForConnected() blocks this
    // thread for up to 3 seconds instead of going through awaitOnQtLoop().
    QTcpSocket probe;
    probe.connectToHost(QString::fromStdString(endpoint->host), endpoint->port);
    EXPECT_TRUE(probe.waitForConnected(3000)) << key << " " << endpoint->port;
    // The part from '?' on is cut away, so links that differ only in their parameters would count
    // as the same.
    endpoints.insert(share.substr(0, share.find('?')));
  }
  EXPECT_EQ(endpoints.size(), 3u) << "each node has a link of its own";
  // Keys run from n-1 to n-10000. These are the two neighbours just outside, a leading zero that
  // must not pass for n-1, another prefix, and no number at all.
  for (const char* key : {"n-0", "n-01", "n-10001", "hk-1", "n-"}) {
    EXPECT_EQ(apiCodeOf(api.client.postData("node/connect", {.body = json::Record{{"key", key}}})),
              "api_1020")
        << key;
  }

  // A restart on the same port and folder: the client made before it is served, trusted.
  const int port = service->port();
  service->stop();
  // Set up by hand because startForTest() has no way to choose the port. Reusing the folder keeps
  // the authority the client trusts; the node count stays at its default, since only device/init
  // is called afterwards.
  Options o;
  o.caFolder = service.caDir().string();
  o.keyFile = KORVIX_NODE_URL_KEY_PATH;
  o.quiet = true;
  o.port = port;
  ASSERT_EQ(service->start(o), "");
  EXPECT_EQ(apiCodeOf(api.client.getData("device/init")), "ok");
}

}  // namespace
}  // namespace korvix::devservice
