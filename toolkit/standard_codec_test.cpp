/*
 * Checks the codecs from several sides: values must survive a round trip, hand-written bytes must
 * match in both directions, damaged input must give an error, and decoded byte lists must point
 * into a buffer that was handed over but not into one that was lent. StandardMethodCodec is tested
 * last because its calls and envelopes are standard values written back to back, an envelope with
 * a status byte in front. Where a test goes on to read a decoded value it asserts ok() first, so a
 * failed decode ends the test instead of dereferencing a missing result.
 */
#include "toolkit/standard_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace korvix::toolkit {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(StandardMessageCodec, RoundTripsByteExactly) {
  // Mixes key types in one map (text, int32 and int64) and nests a null value, so both the key
  // order and the integer width have to survive the trip.
  EncodableMap nested{{EncodableValue("inner"),
                       EncodableValue(EncodableMap{{EncodableValue(1), EncodableValue(2.5)},
                                                   {EncodableValue("x"), EncodableValue()}})},
                      {EncodableValue(int64_t{7}), EncodableValue(EncodableList{true, false})}};
  // The text lengths sit on both sides of each change in the size prefix: 253 and 254, then 65535
  // and 65536.
  const std::vector<EncodableValue> values = {
      EncodableValue(),
      EncodableValue(true),
      EncodableValue(false),
      EncodableValue(std::numeric_limits<int32_t>::min()),
      EncodableValue(std::numeric_limits<int64_t>::max()),
      EncodableValue(-0.0),
      EncodableValue(std::string()),
      EncodableValue(std::string(253, 'a')),
      EncodableValue(std::string(254, 'b')),
      EncodableValue(std::string(65535, 'c')),
      EncodableValue(std::string(65536, 'd')),
      EncodableValue(std::vector<uint8_t>(300, 0xfe)),
      EncodableValue(std::vector<int32_t>{-1, 2, 3}),
      EncodableValue(std::vector<int64_t>{std::numeric_limits<int64_t>::min(), 0}),
      EncodableValue(std::vector<double>{1.5, -2.25, 1e300}),
      EncodableValue(std::vector<float>{0.5f, -8.0f}),
      // Aligned values after every odd offset, inside a list.
      EncodableValue(EncodableList{true, 1.0, "ab", 2.0, std::vector<int32_t>{9},
                                   std::vector<double>{3.0}, std::vector<float>{4.0f},
                                   std::vector<int64_t>{5}, EncodableList{}}),
      EncodableValue(nested),
  };
  for (const auto& v : values) {
    Bytes bytes = StandardMessageCodec::Encode(v);
    // The size is worked out before writing, alignment included: one allocation, nothing spare.
    EXPECT_EQ(bytes.capacity(), bytes.size()) << "type " << v.index();
    auto decoded = StandardMessageCodec::Decode(bytes);
    ASSERT_TRUE(decoded.ok()) << decoded.error << " (type " << v.index() << ")";
    EXPECT_TRUE(*decoded.value == v) << "type " << v.index();
    // Comparing bytes catches what value equality can hide: -0.0 equals 0.0 as a number, but the
    // two differ in the sign bit.
    EXPECT_EQ(StandardMessageCodec::Encode(*decoded.value), bytes) << "type " << v.index();
  }
}

// A round trip would still pass if the writer and reader shared a mistake, so these bytes are
// written out by hand and checked in each direction.
TEST(StandardMessageCodec, MatchesTheWireFormat) {
  struct Case {
    const char* name;
    EncodableValue value;
    Bytes bytes;
  };
  // Numbers are little-endian, and wide ones are padded to a multiple of their size, counted from
  // the start of the message. A lone 1.0 has its type byte at offset 0, seven zeros, then eight
  // bytes from offset 8. In the list, the bytes 12, 2, 1, 6 fill offsets 0 to 3, so four zeros are
  // enough to reach offset 8.
  const Case cases[] = {
      {"null", EncodableValue(), {0}},
      {"int32", EncodableValue(5), {3, 5, 0, 0, 0}},
      {"int64", EncodableValue(int64_t{-2}), {4, 0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
      {"text", EncodableValue("hi"), {7, 2, 'h', 'i'}},
      {"float64 aligned to 8",
       EncodableValue(1.0),
       {6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f}},
      {"float64 inside a list",
       EncodableValue(EncodableList{true, 1.5}),
       {12, 2, 1, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xf8, 0x3f}},
      {"int32 list",
       EncodableValue(std::vector<int32_t>{1, 2}),
       {9, 2, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}},
      {"float32 list", EncodableValue(std::vector<float>{1.0f}), {14, 1, 0, 0, 0, 0, 0x80, 0x3f}},
      {"bytes", EncodableValue(std::vector<uint8_t>{9, 8}), {8, 2, 9, 8}},
      {"map",
       EncodableValue(EncodableMap{{EncodableValue("a"), EncodableValue(true)}}),
       {13, 1, 7, 1, 'a', 1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StandardMessageCodec::Encode(c.value), c.bytes) << c.name;
    auto d = StandardMessageCodec::Decode(c.bytes);
    ASSERT_TRUE(d.ok()) << c.name << ": " << d.error;
    EXPECT_TRUE(*d.value == c.value) << c.name;
  }
  // Size prefixes: one byte below 254, 254 + u16 up to 65535, 255 + u32 above.
  Bytes s253 = StandardMessageCodec::Encode(EncodableValue(std::string(253, 'x')));
  EXPECT_EQ(Bytes(s253.begin(), s253.begin() + 2), (Bytes{7, 253}));
  // A length of 254 no longer fits the one-byte form, because that byte value now announces a u16:
  // the prefix is 254 followed by 254, 0.
  Bytes s254 = StandardMessageCodec::Encode(EncodableValue(std::string(254, 'x')));
  EXPECT_EQ(Bytes(s254.begin(), s254.begin() + 4), (Bytes{7, 254, 254, 0}));
  Bytes s65535 = StandardMessageCodec::Encode(EncodableValue(std::string(65535, 'x')));
  EXPECT_EQ(Bytes(s65535.begin(), s65535.begin() + 4), (Bytes{7, 254, 0xff, 0xff}));
  // 65536 is 0x00010000, written low byte first as 0, 0, 1, 0 after the 255. With the type byte
  // that makes six bytes ahead of the text.
  Bytes s65536 = StandardMessageCodec::Encode(EncodableValue(std::string(65536, 'x')));
  EXPECT_EQ(Bytes(s65536.begin(), s65536.begin() + 6), (Bytes{7, 255, 0, 0, 1, 0}));
  EXPECT_EQ(s65536.size(), 6u + 65536u);
}

TEST(StandardMessageCodec, RejectsTruncatedAndCorruptInput) {
  Bytes good = StandardMessageCodec::Encode(EncodableValue(EncodableList{
      "text", 2.0, std::vector<int64_t>{1, 2},
      EncodableMap{{EncodableValue("k"), EncodableValue(std::vector<uint8_t>{1, 2, 3})}}}));
  // Each strict prefix must fail, the empty one included. The message ends in the contents of a
  // byte list, so losing even the final byte cuts a value short.
  for (size_t n = 0; n < good.size(); ++n) {
    auto d = StandardMessageCodec::Decode(good.data(), n);
    EXPECT_FALSE(d.ok()) << "prefix of " << n << " bytes decoded";
    EXPECT_FALSE(d.error.empty());
  }

  struct Case {
    const char* name;
    Bytes bytes;
    const char* error;
  };
  // The loop runs kMaxDepth + 1 times, each pass opening a list (12) of one element (1), and the
  // closing 0 is the innermost null. That is one level more than the decoder accepts.
  Bytes deep_list;
  for (int i = 0; i <= StandardMessageCodec::kMaxDepth; ++i) {
    deep_list.push_back(12);
    deep_list.push_back(1);
  }
  deep_list.push_back(0);
  // The huge counts have at most two bytes behind them, so they must be refused by comparison with
  // the remaining input. The offset for an unknown type is the position after the type byte, hence
  // 1 for a message that starts with 15.
  const Case cases[] = {
      {"unknown type", {15}, "unknown type byte 15 at offset 1"},
      {"trailing bytes", {0, 0}, "trailing bytes at offset 1"},
      {"huge list count", {12, 255, 0xff, 0xff, 0xff, 0xff}, "list longer than input"},
      {"huge map count", {13, 255, 0xff, 0xff, 0xff, 0x7f, 0, 0}, "map longer than input"},
      {"huge typed list", {11, 255, 0xff, 0xff, 0xff, 0x0f, 0, 0}, "list longer than input"},
      {"text past the end", {7, 5, 'a'}, "text longer than input"},
      {"nesting too deep", deep_list, "nesting too deep"},
  };
  for (const auto& c : cases) {
    auto d = StandardMessageCodec::Decode(c.bytes);
    EXPECT_FALSE(d.ok()) << c.name;
    EXPECT_NE(d.error.find(c.error), std::string::npos) << c.name << ": " << d.error;
  }
  // The deepest accepted nesting still decodes.
  Bytes ok_list(deep_list.begin() + 2, deep_list.end());
  EXPECT_TRUE(StandardMessageCodec::Decode(ok_list).ok());
}

// Another writer may send map keys in any order, and repeat one: the decoded map is ordered, the
// last value of a repeated key wins, and encoding it again writes the keys in order.
TEST(StandardMessageCodec, OrdersMapsFromOtherWriters) {
  // Writes the length as a single byte, so it is valid only for texts shorter than 254 bytes.
  auto text = [](const std::string& t) {
    Bytes b{7, static_cast<uint8_t>(t.size())};
    b.insert(b.end(), t.begin(), t.end());
    return b;
  };
  const Bytes int1{3, 1, 0, 0, 0}, int2{3, 2, 0, 0, 0}, int3{3, 3, 0, 0, 0}, int4{3, 4, 0, 0, 0};
  // Four entries arrive with the keys s, b, s, a. The second s replaces the value 1 with 3, so
  // three entries remain and the count byte written back is 3 instead of 4.
  const Bytes wire =
      Cat({{13, 4}, text("s"), int1, text("b"), int2, text("s"), int3, text("a"), int4});
  auto d = StandardMessageCodec::Decode(wire);
  ASSERT_TRUE(d.ok()) << d.error;
  const EncodableValue want(EncodableMap{{EncodableValue("a"), EncodableValue(4)},
                                         {EncodableValue("b"), EncodableValue(2)},
                                         {EncodableValue("s"), EncodableValue(3)}});
  EXPECT_TRUE(*d.value == want);
  EXPECT_EQ(StandardMessageCodec::Encode(*d.value),
            Cat({{13, 3}, text("a"), int4, text("b"), int2, text("s"), int3}));
}

// A byte list decoded from a buffer handed to the decoder refers to that buffer and keeps it alive
// once the rest of the decoded value is gone; one decoded from a lent buffer is a copy.
TEST(StandardMessageCodec, ByteListsOfAHandedOverBufferReferToIt) {
  const Bytes body(300, 0xab);
  const EncodableValue reply(EncodableMap{{EncodableValue("bodyBytes"), EncodableValue(body)},
                                          {EncodableValue("empty"), EncodableValue(Bytes{})}});
  // The explicit return type keeps this a reference into `v`; a deduced one would copy the list.
  // `v` has to outlive the result.
  auto body_of = [](const EncodableValue& v) -> const ByteList& {
    return v.Get<EncodableMap>().at(EncodableValue("bodyBytes")).Get<ByteList>();
  };
  // Compares addresses, not contents: a copy with equal bytes lies outside the range and gives
  // false.
  auto inside = [](const ByteList& list, const uint8_t* base, size_t size) {
    return list.data() >= base && list.data() + list.size() <= base + size;
  };

  Bytes message = StandardMessageCodec::Encode(reply);
  // Taken before the move below. Moving a vector passes on its allocation, so this address still
  // identifies the bytes once the decoder owns them.
  const uint8_t* base = message.data();
  const size_t size = message.size();
  auto lent = StandardMessageCodec::Decode(message);
  ASSERT_TRUE(lent.ok());
  EXPECT_FALSE(inside(body_of(*lent.value), base, size));
  // Declared outside the block so that it outlives `owned`. After the block it is the holder that
  // keeps the message's buffer alive for the checks that follow.
  EncodableValue kept;
  {
    auto owned = StandardMessageCodec::Decode(std::move(message));
    ASSERT_TRUE(owned.ok()) << owned.error;
    EXPECT_TRUE(*owned.value == *lent.value);
    EXPECT_TRUE(inside(body_of(*owned.value), base, size));
    kept = owned.value->Get<EncodableMap>().at(EncodableValue("bodyBytes"));
  }
  EXPECT_TRUE(inside(kept.Get<ByteList>(), base, size));
  EXPECT_EQ(kept.Get<ByteList>().ToVector(), body);

  // Envelopes: a success value and error details alike.
  for (Bytes envelope : {StandardMethodCodec::EncodeSuccessEnvelope(&reply),
                         StandardMethodCodec::EncodeErrorEnvelope("c", "m", &reply)}) {
    // `envelope` is the loop's own copy, so it can be moved from; its address and size must be
    // read before that happens.
    const uint8_t* at = envelope.data();
    const size_t n = envelope.size();
    auto e = StandardMethodCodec::DecodeEnvelope(std::move(envelope));
    ASSERT_TRUE(e.ok()) << e.error;
    EXPECT_TRUE(e.value->value == reply);
    EXPECT_TRUE(inside(body_of(e.value->value), at, n));
  }
  auto empty = StandardMethodCodec::DecodeEnvelope(Bytes{});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value->kind, MethodReply::Kind::kNotImplemented);
  // The bounds are checked the same way.
  auto cut = StandardMessageCodec::Decode(Bytes{8, 5, 1, 2});
  // The message announces five bytes, but only two follow the count.
  EXPECT_FALSE(cut.ok());
  EXPECT_NE(cut.error.find("list longer than input"), std::string::npos) << cut.error;
}

TEST(EncodableValue, ByteListsCompareByTheirBytes) {
  auto in_place = StandardMessageCodec::Decode(StandardMessageCodec::Encode(Bytes{1, 2}));
  ASSERT_TRUE(in_place.ok());
  // The key owns its bytes while the value looked up refers to a decoded message. The lookup
  // succeeds only if ordering ignores where the bytes are stored.
  const EncodableMap map{{EncodableValue(Bytes{1, 2}), EncodableValue("own")}};
  EXPECT_EQ(map.count(*in_place.value), 1u);
  EXPECT_TRUE(*in_place.value == EncodableValue(Bytes{1, 2}));
  EXPECT_TRUE(*in_place.value != EncodableValue(Bytes{1, 3}));
  // The order is lexicographic: a prefix comes first, so {1} is below {1, 0}, and the first
  // differing byte outweighs length, so {1, 0} is below {2}. A value must not be less than itself,
  // or map lookups would break.
  EXPECT_TRUE(EncodableValue(Bytes{1}) < EncodableValue(Bytes{1, 0}));
  EXPECT_TRUE(EncodableValue(Bytes{1, 0}) < EncodableValue(Bytes{2}));
  EXPECT_FALSE(EncodableValue(Bytes{2}) < EncodableValue(Bytes{2}));
  EXPECT_TRUE(EncodableValue(Bytes{}) == EncodableValue(ByteList()));
  // A copy of a value shares its bytes.
  const EncodableValue big(Bytes(1000, 1));
  const EncodableValue copy = big;  // NOLINT(performance-unnecessary-copy-initialization)
  EXPECT_EQ(copy.Get<ByteList>().data(), big.Get<ByteList>().data());
}

TEST(StandardMethodCodec, CallsAndEnvelopes) {
  EXPECT_EQ(StandardMethodCodec::EncodeMethodCall({"m", EncodableValue()}), (Bytes{7, 1, 'm', 0}));
  // The size 16 is the 6 bytes of the name plus the 10 of the map, and has to change with them.
  // The joined buffer is gone after this statement, so the decoded call must not depend on it.
  auto call = StandardMethodCodec::DecodeMethodCall(
      Cat({{7, 4, 's', 't', 'o', 'p'}, {13, 1, 7, 1, 'k', 3, 9, 0, 0, 0}}).data(), 16);
  ASSERT_TRUE(call.ok()) << call.error;
  EXPECT_EQ(call.value->method, "stop");
  EXPECT_TRUE(call.value->arguments ==
              EncodableValue(EncodableMap{{EncodableValue("k"), EncodableValue(9)}}));
  // A call with only its name has no arguments; a name of another type is refused.
  Bytes bare{7, 1, 'x'};
  auto b = StandardMethodCodec::DecodeMethodCall(bare.data(), bare.size());
  ASSERT_TRUE(b.ok());
  EXPECT_TRUE(b.value->arguments.IsNull());
  // A well-formed int32 followed by a null: both values can be read, so the refusal comes from the
  // name not being text.
  Bytes bad{3, 1, 0, 0, 0, 0};
  EXPECT_FALSE(StandardMethodCodec::DecodeMethodCall(bad.data(), bad.size()).ok());

  EncodableValue v(7);
  // A missing result is written as a null value: status byte 0, then type byte 0. That differs
  // from an empty envelope, which means not implemented.
  EXPECT_EQ(StandardMethodCodec::EncodeSuccessEnvelope(nullptr), (Bytes{0, 0}));
  EXPECT_EQ(StandardMethodCodec::EncodeSuccessEnvelope(&v), (Bytes{0, 3, 7, 0, 0, 0}));
  Bytes err = StandardMethodCodec::EncodeErrorEnvelope("c", "msg", nullptr);
  EXPECT_EQ(err, (Bytes{1, 7, 1, 'c', 7, 3, 'm', 's', 'g', 0}));
  // An empty message is written as null (a single 0), not as a text of length zero (7, 0).
  EXPECT_EQ(StandardMethodCodec::EncodeErrorEnvelope("stop", "", &v),
            (Bytes{1, 7, 4, 's', 't', 'o', 'p', 0, 3, 7, 0, 0, 0}));

  auto e = StandardMethodCodec::DecodeEnvelope(err.data(), err.size());
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e.value->kind, MethodReply::Kind::kError);
  EXPECT_EQ(e.value->code, "c");
  EXPECT_EQ(e.value->message, "msg");
  auto empty = StandardMethodCodec::DecodeEnvelope(nullptr, 0);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value->kind, MethodReply::Kind::kNotImplemented);

  // In order: an unknown status byte, a success without its value, an error whose code is an int32
  // instead of text, and a success with one byte left over.
  const Bytes corrupt[] = {{2, 0}, {0}, {1, 3, 1, 0, 0, 0, 0, 0}, {0, 0, 0}};
  for (const auto& c : corrupt) {
    EXPECT_FALSE(StandardMethodCodec::DecodeEnvelope(c.data(), c.size()).ok());
  }
}

}  // namespace
}  // namespace korvix::toolkit
