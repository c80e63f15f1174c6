#pragma once
// Engine.IO v4 and Socket.IO v5 packet codecs. Pure functions: no I/O, no
// state, so the fuzzer and the tests can drive them directly.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace bv::realtime {

// ---- Engine.IO ------------------------------------------------------------

enum class EioType : char {
  Open = '0',
  Close = '1',
  Ping = '2',
  Pong = '3',
  Message = '4',
  Upgrade = '5',
  Noop = '6',
};

struct EioPacket {
  EioType type = EioType::Noop;
  std::string data;
  bool binary = false;  // a base64 "b" packet of a polling payload; data holds the bytes
  bool operator==(const EioPacket&) const = default;
};

// Polling payloads separate packets with the ASCII record separator.
inline constexpr char kRecordSeparator = '\x1e';

// One packet: a WebSocket text frame or one part of a polling payload.
Result<EioPacket> decodeEioPacket(std::string_view text);
// A polling POST body; fails as a whole when any part is malformed or when it
// holds more than maxPackets packets.
Result<std::vector<EioPacket>> decodeEioPayload(std::string_view body, std::size_t maxPackets = 4096);
std::string encodeEioPacket(EioType type, std::string_view data = {});
// Text packets only: the server never sends binary.
std::string encodeEioPayload(const std::vector<std::string>& encodedPackets);

// ---- Socket.IO ------------------------------------------------------------

enum class SioType : int {
  Connect = 0,
  Disconnect = 1,
  Event = 2,
  Ack = 3,
  ConnectError = 4,
  BinaryEvent = 5,
  BinaryAck = 6,
};

struct SioPacket {
  SioType type = SioType::Event;
  std::string nsp = "/";
  std::optional<std::uint64_t> id;  // acknowledgement id
  std::size_t attachments = 0;      // binary packets only
  std::optional<nlohmann::json> data;
};

// JSON nested deeper than this is refused: re-encoding recurses.
inline constexpr std::size_t kMaxJsonDepth = 128;

Result<SioPacket> decodeSioPacket(std::string_view text);
std::string encodeSioPacket(const SioPacket& p);
// "2[<event>,<arg>]" on the default namespace, ready to go inside an Engine.IO message.
std::string encodeSioEvent(std::string_view event, const nlohmann::json& arg);

// True when brackets nest deeper than maxDepth outside strings.
bool jsonTooDeep(std::string_view text, std::size_t maxDepth);

std::optional<std::string> base64Decode(std::string_view in);

}  // namespace bv::realtime
