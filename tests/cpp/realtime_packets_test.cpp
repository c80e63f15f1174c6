/*
 * Pins down the text form of Engine.IO and Socket.IO packets by running tables of inputs through
 * the decoders and comparing fixed strings with the encoders' output. The Engine.IO layer splits a
 * payload into packets, and the Socket.IO layer parses the text that a message packet carries.
 * Malformed input must come back as a failed result. The nesting check for JSON is tested both
 * through the packet decoder and by itself.
 */
#include <gtest/gtest.h>

#include "realtime/packets.hpp"

using namespace bv::realtime;
using nlohmann::json;

TEST(RealtimePackets, EngineIOPayloads) {
  struct Case {
    std::string body;
    std::vector<EioPacket> want;  // empty = must fail
  };
  const std::string RS(1, kRecordSeparator);
  // A leading "b" marks a binary message in base64: "bAQIDBA==" gives the four bytes 1 to 4, and
  // the length passed to std::string keeps the comparison independent of terminators. "bA" fails
  // because one base64 character carries only six bits, less than a byte. One bad packet fails the
  // whole payload.
  std::vector<Case> cases = {
      {"4hello", {{EioType::Message, "hello", false}}},
      {"2probe", {{EioType::Ping, "probe", false}}},
      {"3", {{EioType::Pong, "", false}}},
      {"4a" + RS + "4€€€" + RS + "1", {{EioType::Message, "a", false}, {EioType::Message, "€€€", false}, {EioType::Close, "", false}}},
      {"4" + RS + "6", {{EioType::Message, "", false}, {EioType::Noop, "", false}}},
      {"bAQIDBA==", {{EioType::Message, std::string("\x01\x02\x03\x04", 4), true}}},
      {"bAQID", {{EioType::Message, std::string("\x01\x02\x03", 3), true}}},
      {"4x" + RS + "bAQID", {{EioType::Message, "x", false}, {EioType::Message, std::string("\x01\x02\x03", 3), true}}},
      {"", {}},
      {"7", {}},
      {"abc", {}},
      {"4a" + RS, {}},  // a trailing separator leaves an empty packet
      {RS + "4a", {}},
      {"b!!!!", {}},
      {"bA", {}},
  };
  for (auto& c : cases) {
    auto got = decodeEioPayload(c.body);
    if (c.want.empty()) {
      EXPECT_FALSE(got.ok()) << c.body;
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.body << ": " << got.message();
    EXPECT_EQ(*got, c.want) << c.body;
  }
  // With 2 as the second argument, a payload of three packets that are each valid must be refused.
  EXPECT_FALSE(decodeEioPayload("4" + RS + "4" + RS + "4", 2).ok());
  // The parts are already encoded packets, so the encoder only joins them. It adds no separator at
  // the end, because the decoder would read that as an empty packet and fail.
  EXPECT_EQ(encodeEioPayload({"0{}", "40", "6"}), "0{}" + RS + "40" + RS + "6");
  EXPECT_EQ(encodeEioPacket(EioType::Pong, "probe"), "3probe");
}

TEST(RealtimePackets, SocketIODecode) {
  struct Case {
    std::string text;
    bool ok;
    // Rows that leave out the later members rely on these defaults, which are also what a packet
    // without those parts must decode to.
    SioType type = SioType::Event;
    std::string nsp = "/";
    std::optional<std::uint64_t> id = std::nullopt;
    std::string data = "";  // expected JSON, "" when absent
    std::size_t attachments = 0;
  };
  // The parts are read in the order type, attachment count with "-", namespace up to the comma,
  // id, JSON. So "62-/a,3[...]" is a BinaryAck with 2 attachments, namespace /a and id 3, while
  // "212[...]" is type 2 with id 12. The count is taken as written, even with a single placeholder
  // in the data. In the malformed rows, the 21-digit id exceeds 64 bits, and "connect" and
  // "disconnect" are refused as event names.
  std::vector<Case> cases = {
      {"0", true, SioType::Connect},
      {"0{\"token\":\"123\"}", true, SioType::Connect, "/", std::nullopt, R"({"token":"123"})"},
      {"0/admin,", true, SioType::Connect, "/admin"},
      {"0/admin", true, SioType::Connect, "/admin"},
      {"0/admin,{\"a\":1}", true, SioType::Connect, "/admin", std::nullopt, R"({"a":1})"},
      {"1", true, SioType::Disconnect},
      {"1/admin,", true, SioType::Disconnect, "/admin"},
      {R"(2["hello",1,"2",{"3":[true]}])", true, SioType::Event, "/", std::nullopt, R"(["hello",1,"2",{"3":[true]}])"},
      {R"(212["ev"])", true, SioType::Event, "/", 12, R"(["ev"])"},
      {R"(2/chat,7["ev",null])", true, SioType::Event, "/chat", 7, R"(["ev",null])"},
      {R"(2[5,"numeric name"])", true, SioType::Event, "/", std::nullopt, R"([5,"numeric name"])"},
      {"3", true, SioType::Ack},
      {R"(31["ok"])", true, SioType::Ack, "/", 1, R"(["ok"])"},
      {R"(4{"message":"no"})", true, SioType::ConnectError, "/", std::nullopt, R"({"message":"no"})"},
      {R"(51-["ev",{"_placeholder":true,"num":0}])", true, SioType::BinaryEvent, "/", std::nullopt,
       R"(["ev",{"_placeholder":true,"num":0}])", 1},
      {R"(62-/a,3[{"_placeholder":true,"num":0}])", true, SioType::BinaryAck, "/a", 3,
       R"([{"_placeholder":true,"num":0}])", 2},
      // malformed
      {"", false},
      {"7", false},
      {"abc", false},
      {"2[]", false},
      {R"(2["disconnect"])", false},
      {R"(2["connect",1])", false},
      {R"(2{"a":1})", false},
      {"2[\"a\"", false},
      {"2[\"a\"]x", false},
      {"1{}", false},
      {"0[1]", false},
      {"3{}", false},
      {"4[1]", false},
      {"5[\"a\"]", false},
      {"5x-[\"a\"]", false},
      {"2123456789012345678901[\"a\"]", false},
      {"2[\"\xff\"]", false},  // not UTF-8
      {"2[\"a\"," + std::string(200, '[') + std::string(200, ']') + "]", false},
  };
  for (auto& c : cases) {
    auto got = decodeSioPacket(c.text);
    // A mismatch has to end the test here, since the lines below read through got and need a
    // successful result.
    ASSERT_EQ(got.ok(), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(got->type, c.type) << c.text;
    EXPECT_EQ(got->nsp, c.nsp) << c.text;
    EXPECT_EQ(got->id, c.id) << c.text;
    EXPECT_EQ(got->attachments, c.attachments) << c.text;
    if (c.data.empty())
      EXPECT_FALSE(got->data.has_value()) << c.text;
    else
      EXPECT_EQ(got->data, json::parse(c.data)) << c.text;
  }
  // Depth right at the limit is fine.
  std::string ok = "2[\"a\"," + std::string(kMaxJsonDepth - 1, '[') + std::string(kMaxJsonDepth - 1, ']') + "]";
  // The outer array is one level itself, so kMaxJsonDepth - 1 arrays inside it reach the limit
  // exactly.
  EXPECT_TRUE(decodeSioPacket(ok).ok());
}

TEST(RealtimePackets, SocketIOEncode) {
  SioPacket p;
  p.type = SioType::ConnectError;
  p.nsp = "/admin";
  p.data = json{{"message", "Invalid namespace"}};
  EXPECT_EQ(encodeSioPacket(p), R"(4/admin,{"message":"Invalid namespace"})");

  SioPacket c;
  c.type = SioType::Connect;
  c.data = json{{"sid", "abc"}};
  EXPECT_EQ(encodeSioPacket(c), R"(0{"sid":"abc"})");

  SioPacket b;
  b.type = SioType::BinaryAck;
  b.attachments = 2;
  b.id = 9;
  b.data = json::array();
  // The attachment count comes before the "-" and the id after it; the default namespace is not
  // written at all.
  EXPECT_EQ(encodeSioPacket(b), "62-9[]");

  // Strings keep the JSON writer's escaping; the event name is escaped too.
  EXPECT_EQ(encodeSioEvent("a\"b", json{{"data", "<x>"}}), R"(2["a\"b",{"data":"\u003cx\u003e"}])");

  // Whatever decodes encodes back to something that decodes the same.
  for (std::string text : {R"(2/chat,7["ev",{"k":[1,2.5,"x"]}])", R"(0/admin,{"a":1})", "1", R"(51-["e",{"_placeholder":true,"num":0}])"}) {
    auto a = decodeSioPacket(text);
    ASSERT_TRUE(a.ok()) << text;
    // Decoded values are compared instead of text, so the encoder is free to order or space the
    // JSON differently.
    auto b2 = decodeSioPacket(encodeSioPacket(*a));
    ASSERT_TRUE(b2.ok()) << text;
    EXPECT_EQ(b2->type, a->type);
    EXPECT_EQ(b2->nsp, a->nsp);
    EXPECT_EQ(b2->id, a->id);
    EXPECT_EQ(b2->data, a->data);
  }
}

TEST(RealtimePackets, JsonDepthIgnoresBracketsInStrings) {
  // The escaped quote must not end the second string, or the brackets after it would count. The
  // real depth is 1.
  EXPECT_FALSE(jsonTooDeep(R"(["[[[[[[[[[[", "\"[[[[[["])", 2));
  EXPECT_TRUE(jsonTooDeep("[[[", 2));
  // Depth falls back to 0 between the two groups, so the peak is 2 and not 4, and reaching the
  // limit is still allowed.
  EXPECT_FALSE(jsonTooDeep("[[]][[]]", 2));
  // Closing brackets with no opening must not wrap the counter round to a huge depth.
  EXPECT_FALSE(jsonTooDeep("]]]][[", 2));
}
