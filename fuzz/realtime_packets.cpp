// libFuzzer target over the Engine.IO / Socket.IO decoders: a polling POST
// body and a WebSocket text frame, as a client would send them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "realtime/packets.hpp"

using namespace bv::realtime;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void socketIO(std::string_view text) {
  auto p = decodeSioPacket(text);
  if (!p) return;
  // What decodes must encode to text that decodes to the same packet.
  auto again = decodeSioPacket(encodeSioPacket(*p));
  check(again.ok());
  check(again->type == p->type && again->nsp == p->nsp && again->id == p->id &&
        again->attachments == p->attachments && again->data == p->data);
  if ((p->type == SioType::Event) && p->data) encodeSioEvent("e", *p->data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);

  // Polling payload.
  if (auto packets = decodeEioPayload(in)) {
    for (auto& p : *packets)
      if (p.type == EioType::Message && !p.binary) socketIO(p.data);
  }
  // WebSocket frame.
  if (auto p = decodeEioPacket(in); p && p->type == EioType::Message && !p->binary) socketIO(p->data);
  // The Socket.IO layer on its own, for depth.
  socketIO(in);
  return 0;
}
