// The reply recognisers and decoders on any received bytes: no byte sequence makes them read
// out of bounds, and what they accept is a reply of the unit's form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "device/Protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  qb::SettingsReplyRecogniser settings;
  qb::IdentityReplyRecogniser identity;
  qb::PatchbayReplyRecogniser patchbay(data[0] % kPatchbayProgramCount);
  for (std::size_t i = 1; i < size; ++i) {
    const qb::Byte byte = data[i];
    if (settings.Feed(byte)) {
      const auto& reply = settings.Reply();
      if (reply.front() != qb::kSysExStart || reply.back() != qb::kSysExEnd) std::abort();
      ConfigRecord record{};
      int program = 0;
      qb::DecodeSettingsData(reply, record, program);
    }
    if (patchbay.Feed(byte)) {
      PatchbayProgram program{};
      qb::DecodePatchbayData(patchbay.Reply(), program);
      for (std::uint8_t crossing : program)
        if (crossing > 1) std::abort();
    }
    if (identity.Feed(byte)) {
      int major = 0;
      int minor = 0;
      qb::DecodeIdentityReply(identity.Reply(), major, minor);
    }
  }
  (void)qb::ClassifyRequest(data, size);  // only that it returns
  return 0;
}
