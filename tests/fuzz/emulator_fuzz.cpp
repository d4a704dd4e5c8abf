// The emulated unit on any input: each message is a length byte and that many bytes, and time
// moves on between messages. It never crashes and never sends a malformed message: every
// System Exclusive reply is whole, and every other message a quarter frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "device/Protocol.h"
#include "emulator/UnitEngine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qb::emu::UnitEngine unit([](const qb::emu::Bytes& message) {
    if (message.empty()) std::abort();
    if (message[0] == qb::kSysExStart) {
      if (!qb::IsWellFormedSysEx(message.data(), message.size())) std::abort();
    } else if (!(message.size() == 2 && message[0] == 0xF1 && message[1] < 0x80)) {
      std::abort();
    }
  });
  std::uint64_t nowUs = 0;
  std::size_t at = 0;
  while (at < size) {
    const std::size_t length = data[at++];
    const std::size_t take = length < size - at ? length : size - at;
    unit.receive(data + at, take, nowUs);
    at += take;
    nowUs += 10000;  // 10 ms: enough for the writer to send now and then
    unit.advance(nowUs);
  }
  unit.advance(nowUs + 1000000);
  return 0;
}
