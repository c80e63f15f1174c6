/*
 * Translates between wire text and packet structs for both protocol layers. Incoming text goes
 * first through the Engine.IO decoder, whose message data is then given to decodeSioPacket;
 * outgoing packets are built the other way round. Decoders return an error for malformed input,
 * and Socket.IO payloads are checked for depth, syntax and a shape fitting the packet type before
 * they reach a caller.
 */
#include "realtime/packets.hpp"

#include <array>

#include "core/json.hpp"

namespace bv::realtime {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits into a number, refusing overflow.
std::optional<std::uint64_t> parseDigits(std::string_view s) {
  // Nineteen digits reach at most 9999999999999999999, below the 64-bit limit of
  // 18446744073709551615, so the loop cannot overflow. Leading zeros count towards the length.
  if (s.empty() || s.size() > 19) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (!isDigit(c)) return std::nullopt;
    v = v * 10 + std::uint64_t(c - '0');
  }
  return v;
}

bool reservedEvent(std::string_view name) {
  for (std::string_view r : {"connect", "connect_error", "disconnect", "disconnecting", "newListener", "removeListener"})
    if (name == r) return true;
  return false;
}

// Called only when a payload is present. An event without one still decodes, with data unset, so
// callers must test data before using it.
bool payloadValid(SioType t, const nlohmann::json& d) {
  switch (t) {
    case SioType::Connect: return d.is_object();
    case SioType::Disconnect: return false;  // carries no payload
    case SioType::ConnectError: return d.is_string() || d.is_object();
    case SioType::Event:
    case SioType::BinaryEvent:
      return d.is_array() && !d.empty() &&
             (d[0].is_number() || (d[0].is_string() && !reservedEvent(d[0].get_ref<const std::string&>())));
    case SioType::Ack:
    case SioType::BinaryAck: return d.is_array();
  }
  return false;
}

}  // namespace

// ---- Engine.IO ------------------------------------------------------------

Result<EioPacket> decodeEioPacket(std::string_view text) {
  if (text.empty()) return err("empty packet");
  EioPacket p;
  // A "b" packet has no type digit and counts as a message: "bSGk=" gives the two bytes "Hi".
  if (text[0] == 'b') {
    auto bytes = base64Decode(text.substr(1));
    if (!bytes) return err("invalid base64 packet");
    p.type = EioType::Message;
    p.binary = true;
    p.data = std::move(*bytes);
    return p;
  }
  if (text[0] < '0' || text[0] > '6') return err("unknown packet type");
  p.type = EioType(text[0]);
  p.data.assign(text.substr(1));
  return p;
}

Result<std::vector<EioPacket>> decodeEioPayload(std::string_view body, std::size_t maxPackets) {
  std::vector<EioPacket> out;
  std::size_t start = 0;
  for (;;) {
    // Checked before each decode, so work and memory stay bounded by maxPackets.
    if (out.size() >= maxPackets) return err("too many packets");
    auto end = body.find(kRecordSeparator, start);
    auto part = body.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // An empty part is an error, so an empty body or a trailing separator fails the whole payload.
    auto p = decodeEioPacket(part);
    if (!p) return p.error();
    out.push_back(std::move(*p));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

std::string encodeEioPacket(EioType type, std::string_view data) {
  std::string s;
  s.reserve(1 + data.size());
  s += char(type);
  s.append(data);
  return s;
}

std::string encodeEioPayload(const std::vector<std::string>& encodedPackets) {
  std::size_t n = 0;
  for (auto& p : encodedPackets) n += p.size() + 1;
  std::string s;
  s.reserve(n);
  for (std::size_t i = 0; i < encodedPackets.size(); ++i) {
    if (i) s += kRecordSeparator;
    s += encodedPackets[i];
  }
  return s;
}

// ---- Socket.IO ------------------------------------------------------------

Result<SioPacket> decodeSioPacket(std::string_view text) {
  if (text.empty()) return err("empty packet");
  if (text[0] < '0' || text[0] > '6') return err("unknown packet type");
  SioPacket p;
  p.type = SioType(text[0] - '0');
  std::size_t i = 1;

  if (p.type == SioType::BinaryEvent || p.type == SioType::BinaryAck) {
    auto dash = text.find('-', i);
    if (dash == std::string_view::npos) return err("illegal attachments");
    // At least one digit is required before the dash, as parseDigits refuses empty text.
    auto n = parseDigits(text.substr(i, dash - i));
    if (!n) return err("illegal attachments");
    p.attachments = std::size_t(*n);
    i = dash + 1;
  }

  if (i < text.size() && text[i] == '/') {
    auto comma = text.find(',', i);
    // Without a comma the namespace takes all the remaining text, so the packet has no id and no
    // payload.
    if (comma == std::string_view::npos) {
      p.nsp.assign(text.substr(i));
      i = text.size();
    } else {
      p.nsp.assign(text.substr(i, comma - i));
      i = comma + 1;
    }
  }

  // Leading digits can only be an id, because payloadValid accepts no payload that is a bare
  // number.
  std::size_t idStart = i;
  while (i < text.size() && isDigit(text[i])) ++i;
  if (i > idStart) {
    auto id = parseDigits(text.substr(idStart, i - idStart));
    if (!id) return err("illegal ack id");
    p.id = *id;
  }

  if (i < text.size()) {
    auto rest = text.substr(i);
    // Scanned before parsing, so deep nesting is refused before any JSON tree is built and gets
    // its own error text.
    if (jsonTooDeep(rest, kMaxJsonDepth)) return err("payload nested too deeply");
    auto d = jsonio::parse(rest, int(kMaxJsonDepth));
    if (d.is_discarded()) return err("invalid payload");
    if (!payloadValid(p.type, d)) return err("invalid payload");
    p.data = std::move(d);
  }
  return p;
}

std::string encodeSioPacket(const SioPacket& p) {
  std::string s(1, char('0' + int(p.type)));
  if (p.type == SioType::BinaryEvent || p.type == SioType::BinaryAck) {
    s += std::to_string(p.attachments);
    s += '-';
  }
  // The default namespace is left out, which decodeSioPacket reads back as "/".
  if (!p.nsp.empty() && p.nsp != "/") {
    s += p.nsp;
    s += ',';
  }
  if (p.id) s += std::to_string(*p.id);
  if (p.data) s += bv::jsonio::marshal(*p.data);
  return s;
}

std::string encodeSioEvent(std::string_view event, const nlohmann::json& arg) {
  std::string s = "2[";
  bv::jsonio::appendString(s, event);
  s += ',';
  s += bv::jsonio::marshal(arg);
  s += ']';
  return s;
}

bool jsonTooDeep(std::string_view text, std::size_t maxDepth) { return jsonio::nestsDeeperThan(text, int(maxDepth)); }

std::optional<std::string> base64Decode(std::string_view in) {
  static const std::array<signed char, 256> table = [] {
    std::array<signed char, 256> t{};
    t.fill(-1);
    const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(a[i])] = static_cast<signed char>(i);
    return t;
  }();
  while (!in.empty() && in.back() == '=') in.remove_suffix(1);
  // Padding is optional and already stripped. One character left over from a group of four carries
  // 6 bits, too few for a byte.
  if (in.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(in.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    // The cast matters: where char is signed, a byte above 127 would give a negative index.
    int v = table[static_cast<unsigned char>(c)];
    if (v < 0) return std::nullopt;
    // Old high bits shift out of acc harmlessly, as they have already been written. For "SGk", the
    // values 18, 6 and 36 give 'H' after the second character and 'i' after the third; the last 2
    // bits are dropped.
    acc = (acc << 6) | std::uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += char((acc >> bits) & 0xFF);
    }
  }
  return out;
}

}  // namespace bv::realtime
