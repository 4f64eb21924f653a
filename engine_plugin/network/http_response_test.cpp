/*
 * Feeds literal response texts to ParseHttpResponse and checks how each is classified and what is
 * extracted. Most tests are tables: RunCases passes each row through Parse, which folds the
 * returned bool or error text into an Outcome, then compares that and, for complete responses, the
 * status and body. Tests that need headers, untouched results or body slices call Parse or
 * ParseHttpResponse directly. Small builders supply interim responses, chunked framing and padded
 * header blocks. The tests share only constants, so their order does not matter.
 */
#include "engine_plugin/network/http_response.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace korvix_engine::network {
namespace {

// Flattens the two success values and the two error texts of the parser into one value, so that a
// table row can name its expectation in a single field.
enum class Outcome { kComplete, kNotComplete, kInvalid, kOutOfRange };

struct Parsed {
  Outcome outcome;
  HttpParseResult result;
};

// Leaves body_by_slice false, so the body is copied and the returned Parsed holds no view into
// `text`; a temporary string may therefore be passed.
Parsed Parse(std::string_view text, bool closed) {
  Parsed p{Outcome::kNotComplete, {}};
  const korvix::Result<bool> r = ParseHttpResponse(text, closed, p.result);
  if (r.ok()) {
    p.outcome = *r ? Outcome::kComplete : Outcome::kNotComplete;
  } else if (r.error().message() == "stoull argument out of range") {
    p.outcome = Outcome::kOutOfRange;
  } else {
    // An unexpected error text fails the test here but is still counted as kInvalid. Spelling the
    // message out, instead of using the header's constant, makes a change of the text itself show
    // up.
    EXPECT_EQ(r.error().message(), "invalid HTTP response");
    p.outcome = Outcome::kInvalid;
  }
  return p;
}

// Used only in failure messages. The return after the switch covers a value outside the
// enumerators.
const char* Name(Outcome o) {
  switch (o) {
    case Outcome::kComplete:
      return "complete";
    case Outcome::kNotComplete:
      return "not complete";
    case Outcome::kInvalid:
      return "invalid";
    case Outcome::kOutOfRange:
      return "out of range";
  }
  return "?";
}

// One table row. `status` and `body` are compared only for a complete response, so rows expecting
// another outcome leave them at their defaults.
struct Case {
  const char* what;
  std::string text;
  bool closed;
  Outcome outcome;
  int status = 0;
  std::string body = {};
};

// One-letter outcomes keep the table rows short; the letters follow complete, not complete,
// invalid and out of range.
constexpr auto C = Outcome::kComplete;
constexpr auto N = Outcome::kNotComplete;
constexpr auto I = Outcome::kInvalid;
constexpr auto R = Outcome::kOutOfRange;

// Uses EXPECT rather than ASSERT, so one failing row does not hide the rows after it; `what`
// identifies the row in the output.
void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const Parsed p = Parse(c.text, c.closed);
    EXPECT_EQ(p.outcome, c.outcome) << c.what << ": got " << Name(p.outcome);
    // When the outcomes differ, the mismatch is already reported, and comparing default fields
    // would only add noise.
    if (p.outcome == Outcome::kComplete && c.outcome == Outcome::kComplete) {
      EXPECT_EQ(p.result.status, c.status) << c.what;
      EXPECT_EQ(p.result.body, c.body) << c.what;
    }
  }
}

// Each copy is a complete header-only response ending in its own empty line, so the result can be
// put directly in front of a final response.
std::string Interim(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "HTTP/1.1 100 Continue\r\nX: y\r\n\r\n";
  return s;
}

const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi";

// Accepted rows carry Content-Length: 0 so that they complete on an open connection. In the
// huge-number row the parsed value stops growing at 999999, which is above 599, so it is refused
// without overflow. The -200 row fails because the sign is applied before the range check.
TEST(ParseHttpResponse, StatusLine) {
  RunCases({
      {"plain 200", kOk, false, C, 200, "hi"},
      {"version exactly HTTP/1.", "HTTP/1. 200\r\nContent-Length: 0\r\n\r\n", false, C, 200},
      {"HTTP/1.0", "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n", false, C, 404},
      {"reason glued to the code", "HTTP/1.1 200OK\r\nContent-Length: 0\r\n\r\n", false, C, 200},
      {"no reason, code then CR", "HTTP/1.1 503\r\nContent-Length: 0\r\n\r\n", false, C, 503},
      {"599", "HTTP/1.1 599 x\r\nContent-Length: 0\r\n\r\n", false, C, 599},
      {"version too short", "HTTP/1 200 OK\r\n\r\n", true, I},
      {"HTTP/2", "HTTP/2 200\r\n\r\n", true, I},
      {"lower-case version", "http/1.1 200 OK\r\n\r\n", true, I},
      {"600", "HTTP/1.1 600 x\r\n\r\n", true, I},
      {"99", "HTTP/1.1 99 x\r\n\r\n", true, I},
      {"negative", "HTTP/1.1 -200 x\r\n\r\n", true, I},
      {"huge number", "HTTP/1.1 99999999999999999999200 x\r\n\r\n", true, I},
      {"non-numeric", "HTTP/1.1 OK\r\n\r\n", true, I},
      {"no status", "HTTP/1.1\r\n\r\n", true, I},
      {"empty block", "\r\n\r\n", true, I},
  });
}

// Covers lower-cased names, trimmed values, splitting at the first colon only, and joining of
// repeats. Set-Cookie is joined with a newline because cookie attributes such as Expires can
// contain commas; Vary is joined with a comma.
TEST(ParseHttpResponse, HeaderLines) {
  const Parsed p = Parse(
      "HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nVary: Accept\r\nset-cookie: b=2\r\n"
      "VARY:\tOrigin \r\nX-Empty:   \r\nX-Colon: a:b\r\nContent-Length: 0\r\n\r\n",
      false);
  ASSERT_EQ(p.outcome, Outcome::kComplete);
  EXPECT_EQ(p.result.headers, (HttpHeaderMap{{"content-length", "0"},
                                             {"set-cookie", "a=1\nb=2"},
                                             {"vary", "Accept, Origin"},
                                             {"x-colon", "a:b"},
                                             {"x-empty", ""}}));
  // In the CR-only row the line is two CRs; one is stripped as the line end and the other remains,
  // so it fails for want of a colon. In the last row the name keeps its trailing blank and does
  // not match content-length, so the body runs to the close and "abc" is complete despite the 5.
  RunCases({
      {"bare LF line ends", "HTTP/1.1 200 OK\nA: b\nContent-Length: 1\r\n\r\nx", false, C, 200,
       "x"},
      {"line without a colon", "HTTP/1.1 200 OK\r\nNoColon\r\n\r\n", true, I},
      {"line that is only a CR", "HTTP/1.1 200 OK\r\n\r\r\nA: b\r\n\r\n", true, I},
      {"bare LF before the terminator leaves an empty line", "HTTP/1.1 200 OK\r\nA: b\n\r\n\r\n",
       true, I},
      {"two equal Content-Length",
       "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nx", false, I},
      {"two Transfer-Encoding",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\ntransfer-encoding: chunked\r\n\r\n", false,
       I},
      {"blank before the colon is another name", "HTTP/1.1 200 OK\r\nContent-Length : 5\r\n\r\nabc",
       true, C, 200, "abc"},
  });
}

// Eight interim responses are the limit. The ninth pushes the depth to 9, which is refused before
// the remaining text is looked at, so the row without a final response is invalid rather than not
// complete.
TEST(ParseHttpResponse, InterimResponses) {
  RunCases({
      {"100 then 200", Interim(1) + kOk, false, C, 200, "hi"},
      {"eight interim", Interim(8) + kOk, false, C, 200, "hi"},
      {"nine interim", Interim(9) + kOk, false, I},
      {"nine interim, final not yet sent", Interim(9), false, I},
      {"interim only so far", Interim(1), false, N},
      {"102 and 103", "HTTP/1.1 102 P\r\n\r\nHTTP/1.1 103 E\r\nLink: x\r\n\r\n" + kOk, false, C,
       200, "hi"},
      {"101", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\n" + kOk, false, I},
  });
  // Headers of an interim response do not reach the result.
  const Parsed p = Parse(Interim(2) + kOk, false);
  // Each response is parsed into its own map, so the "X: y" of the skipped ones must be absent.
  EXPECT_EQ(p.result.headers, (HttpHeaderMap{{"content-length", "2"}}));
}

// These statuses complete before the framing headers are examined, so a length of 99 is not waited
// for and an unsupported coding is not refused.
TEST(ParseHttpResponse, NoBodyStatuses) {
  RunCases({
      {"204 with bytes after", "HTTP/1.1 204 No Content\r\n\r\ngarbage", false, C, 204, ""},
      {"304 with a length and no body", "HTTP/1.1 304 NM\r\nContent-Length: 99\r\n\r\n", false, C,
       304, ""},
      {"304 with a bad Transfer-Encoding", "HTTP/1.1 304 NM\r\nTransfer-Encoding: gzip\r\n\r\n",
       false, C, 304, ""},
  });
}

// 2097152 is kMaxHttpBody. The over-limit rows have no body, which shows that the header alone is
// enough to refuse them. 2^64-1 still fits in 64 bits and so fails the size limit as invalid; 2^64
// fails on its last digit, where 1844674407370955161 exceeds (2^64-1-6)/10, and is out of range.
TEST(ParseHttpResponse, ContentLength) {
  const std::string big(kMaxHttpBody, 'b');
  // Inserts `v` unchanged, so rows can supply blanks, signs or nothing at all as the value.
  auto with_length = [](const std::string& v, const std::string& body = "") {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + v + "\r\n\r\n" + body;
  };
  RunCases({
      {"exact", with_length("5", "hello"), false, C, 200, "hello"},
      {"extra bytes ignored", with_length("2", "hello"), false, C, 200, "he"},
      {"short while open", with_length("5", "hel"), false, N},
      {"short once closed", with_length("5", "hel"), true, I},
      {"zero", with_length("0"), false, C, 200, ""},
      {"trailing blanks framed", with_length("5 \t", "hello"), false, C, 200, "hello"},
      {"leading zeros", with_length("0005", "hello"), false, C, 200, "hello"},
      {"at the body limit", with_length("2097152", big), false, C, 200, big},
      {"one byte over the limit", with_length("2097153"), false, I},
      {"largest 64-bit value", with_length("18446744073709551615"), false, I},
      {"2^64", with_length("18446744073709551616"), false, R},
      {"20 nines", with_length("99999999999999999999"), false, R},
      {"empty", with_length(""), false, I},
      {"sign", with_length("+5", "hello"), false, I},
      {"inner blank", with_length("1 2"), false, I},
      {"hex", with_length("0x5", "hello"), false, I},
  });
}

// `framing` goes in raw, so a row can cut or break it at any byte.
std::string Chunked(const std::string& framing, const std::string& te = "chunked") {
  return "HTTP/1.1 200 OK\r\nTransfer-Encoding: " + te + "\r\n\r\n" + framing;
}

// Sizes are hex: 1a is 26, and 100000 is half of kMaxHttpBody, so two such chunks land exactly on
// the limit. 100001 after the first half is refused from its size line, before any of its data
// arrives. Overflow depends on the value and not the digit count: sixteen zeros and a 1 mean one
// byte, while 1 and sixteen zeros mean 2^64.
TEST(ParseHttpResponse, ChunkedBodies) {
  const std::string chunk26(26, 'z');
  const std::string half(kMaxHttpBody / 2, 'h');
  RunCases({
      {"two chunks", Chunked("3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n"), false, C, 200, "abcde"},
      {"Chunked in capitals", Chunked("1\r\nx\r\n0\r\n\r\n", "Chunked"), false, C, 200, "x"},
      {"trailing blank on the coding", Chunked("1\r\nx\r\n0\r\n\r\n", "chunked "), false, C, 200,
       "x"},
      {"extension dropped", Chunked("1a;ext=1\r\n" + chunk26 + "\r\n0\r\n\r\n"), false, C, 200,
       chunk26},
      {"upper-case hex", Chunked("1A\r\n" + chunk26 + "\r\n0\r\n\r\n"), false, C, 200, chunk26},
      {"trailers skipped", Chunked("1\r\nx\r\n0\r\nA: b\r\nC: d\r\n\r\nafter"), false, C, 200, "x"},
      {"awaiting the trailer end", Chunked("1\r\nx\r\n0\r\nA: b\r\n"), false, N},
      {"trailer cut at close", Chunked("1\r\nx\r\n0\r\nA: b\r\n"), true, I},
      {"awaiting the last CRLF", Chunked("0\r\n\r"), false, N},
      {"awaiting a size line", Chunked("1\r\nx\r\n"), false, N},
      {"size line cut at close", Chunked("1\r\nx\r\n"), true, I},
      {"data cut while open", Chunked("5\r\nab"), false, N},
      {"data cut at close", Chunked("5\r\nab"), true, I},
      {"no CRLF after data", Chunked("1\r\nxy\r\n0\r\n\r\n"), false, I},
      {"blank before the line end", Chunked("1 \r\nx\r\n0\r\n\r\n"), false, I},
      {"empty size", Chunked("\r\nx\r\n0\r\n\r\n"), false, I},
      {"empty size before extension", Chunked(";x\r\n"), false, I},
      {"non-hex size", Chunked("g\r\n"), false, I},
      {"gzip, chunked", Chunked("0\r\n\r\n", "gzip, chunked"), false, I},
      {"gzip", Chunked("", "gzip"), true, I},
      {"with Content-Length",
       "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", false,
       I},
      {"16 hex digits over the limit", Chunked("ffffffffffffffff\r\n"), false, I},
      {"17 hex digits with leading zero", Chunked("00000000000000001\r\nx\r\n0\r\n\r\n"), false, C,
       200, "x"},
      {"17 hex digits", Chunked("10000000000000000\r\n"), false, R},
      {"two chunks at the limit",
       Chunked("100000\r\n" + half + "\r\n100000\r\n" + half + "\r\n0\r\n\r\n"), false, C, 200,
       half + half},
      {"one byte over the limit across chunks", Chunked("100000\r\n" + half + "\r\n100001\r\n"),
       false, I},
  });
}

// Without a length or chunking only the close ends the body, so an open connection stays not
// complete whatever has arrived. The size limit applies while open too, which bounds what a caller
// has to buffer.
TEST(ParseHttpResponse, BodyUntilClose) {
  const std::string head = "HTTP/1.1 200 OK\r\nServer: x\r\n\r\n";
  RunCases({
      {"open", head + "abc", false, N},
      {"closed", head + "abc", true, C, 200, "abc"},
      {"closed and empty", head, true, C, 200, ""},
      {"at the limit", head + std::string(kMaxHttpBody, 'a'), true, C, 200,
       std::string(kMaxHttpBody, 'a')},
      {"over the limit while open", head + std::string(kMaxHttpBody + 1, 'a'), false, I},
      {"no header end at close", "HTTP/1.1 200 OK\r\n", true, I},
      {"nothing yet", "", false, N},
  });
}

// A response with a header block of exactly `block` bytes before "\r\n\r\n".
std::string WithHeaderBlock(std::size_t block) {
  // `block` must be at least the 43 bytes of this prefix, since the subtraction below is unsigned.
  // A block of 65536 gets 65493 bytes of padding.
  std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-Pad: ";
  head.append(block - head.size(), 'p');
  return head + "\r\n\r\nok";
}

// The limit counts the bytes before the terminator, so 65536 is the largest block accepted.
TEST(ParseHttpResponse, HeaderBlockLimit) {
  // Cutting at block to block + 3 leaves zero to three bytes of the terminator. The longest such
  // text is 65539 bytes, still within the limit plus the four terminator bytes, so it must not be
  // refused early.
  for (std::size_t block : {std::size_t{65534}, std::size_t{65535}, std::size_t{65536}}) {
    const std::string full = WithHeaderBlock(block);
    EXPECT_EQ(Parse(full, false).outcome, Outcome::kComplete) << block;
    // The terminator may arrive split across reads.
    for (std::size_t cut = block; cut < block + 4; ++cut)
      EXPECT_EQ(Parse(full.substr(0, cut), false).outcome, Outcome::kNotComplete)
          << block << " cut at " << cut;
  }
  const std::string over = WithHeaderBlock(65537);
  EXPECT_EQ(Parse(over, false).outcome, Outcome::kInvalid);
  // This cut keeps the whole terminator and one body byte, so the refusal comes from where the
  // terminator was found.
  EXPECT_EQ(Parse(over.substr(0, 65537 + 5), false).outcome, Outcome::kInvalid);
  // 0x10005 is 65541, one more than the limit plus a terminator: the shortest text refused when no
  // terminator has been seen.
  EXPECT_EQ(Parse(std::string(0x10005, 'x'), false).outcome, Outcome::kInvalid);
}

// Reads of any size must never change the answer: each prefix of a valid response is either
// not complete or complete with the same result as the whole.
TEST(ParseHttpResponse, EveryPrefixAgreesWithTheWhole) {
  // The samples mix framings, interim responses and bare LF line ends. In the chunked one, a cut
  // inside the size "10" must wait for its CRLF and not be read as a chunk of one byte.
  const std::vector<std::string> responses = {
      kOk,
      Interim(2) + "HTTP/1.1 201 Created\r\nLocation: /x\r\nContent-Length: 3\r\n\r\nabc",
      Chunked("3;a=b\r\nabc\r\n10\r\n0123456789abcdef\r\n0\r\nT: 1\r\n\r\n"),
      "HTTP/1.1 204 No Content\r\nA: b\r\n\r\n",
      "HTTP/1.0 200 OK\nServer: x\nContent-Length: 1\r\n\r\nz",
  };
  for (const std::string& full : responses) {
    const Parsed whole = Parse(full, false);
    // Stops the test here, since the prefix checks below need a complete result to compare with.
    ASSERT_EQ(whole.outcome, Outcome::kComplete) << full;
    for (std::size_t n = 0; n < full.size(); ++n) {
      const Parsed p = Parse(full.substr(0, n), false);
      // Waiting is a correct answer for a prefix; an error is not, and the assertion after this
      // catches a prefix refused too early.
      if (p.outcome == Outcome::kNotComplete) continue;
      ASSERT_EQ(p.outcome, Outcome::kComplete) << full << " cut at " << n;
      EXPECT_EQ(p.result.status, whole.result.status);
      EXPECT_EQ(p.result.body, whole.result.body);
      EXPECT_EQ(p.result.headers, whole.result.headers);
    }
  }
}

// The preset status and body act as markers: both the waiting call and the failing one must leave
// them in place, so a caller can reuse one result across reads.
TEST(ParseHttpResponse, LeavesTheResultAloneUntilComplete) {
  HttpParseResult r;
  r.status = 7;
  r.body = "keep";
  const korvix::Result<bool> open =
      ParseHttpResponse("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc", false, r);
  // The value may be read only after success is established, hence ASSERT before the dereference.
  ASSERT_TRUE(open.ok());
  EXPECT_FALSE(*open);
  EXPECT_FALSE(ParseHttpResponse("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc", true, r).ok());
  EXPECT_EQ(r.status, 7);
  EXPECT_EQ(r.body, "keep");
  EXPECT_TRUE(r.headers.empty());
}

}  // namespace
}  // namespace korvix_engine::network

namespace korvix_engine::network {
namespace {

// A body framed by length or by the close is returned as a view, and a chunked one is still
// copied. The texts are named variables because the slice points into them and must not outlive
// them.
TEST(ParseHttpResponse, ASliceInsteadOfACopyWhenTheBodyIsOnePiece) {
  const std::string framed = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi-extra";
  const std::string until_close = "HTTP/1.1 200 OK\r\n\r\nrest";
  const std::string chunked =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\n\r\n";
  // One result serves all three calls on purpose: body_by_slice is the caller's setting and
  // persists, while the body and slice are replaced by each complete parse.
  HttpParseResult r;
  r.body_by_slice = true;
  ASSERT_TRUE(*ParseHttpResponse(framed, false, r));
  EXPECT_TRUE(r.body.empty());
  // Comparing addresses proves that the slice points into the caller's text; equal contents alone
  // would also hold for a copy.
  EXPECT_EQ(r.body_slice.data(), framed.data() + framed.find("hi"));
  EXPECT_EQ(r.body_slice, "hi");
  ASSERT_TRUE(*ParseHttpResponse(until_close, true, r));
  EXPECT_EQ(r.body_slice, "rest");
  ASSERT_TRUE(*ParseHttpResponse(chunked, false, r));  // framing removed: copied
  EXPECT_EQ(r.body, "x");
  // A null pointer shows that the slice left by the previous call was cleared and not kept beside
  // the copied body.
  EXPECT_EQ(r.body_slice.data(), nullptr);
}

}  // namespace
}  // namespace korvix_engine::network
