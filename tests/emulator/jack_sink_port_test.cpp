// The unit's JACK sink putting System Exclusive together, event by event, without a server.
#include "emulator/JackSinkPort.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

struct Sink {
  std::vector<Bytes> got;
  qb::emu::JackSinkPort port{[this](const Bytes& m) { got.push_back(m); }};
  void feed(const Bytes& event) { port.feed(event.data(), event.size()); }
};

TEST(JackSinkPort, PutsSplitMessagesTogetherAndPassesTheRest) {
  Sink s;
  s.feed({0xF0, 0x00, 0x01});
  s.feed({0xF8});  // a clock byte inside System Exclusive goes out on its own
  s.feed({0x05, 0x42});
  s.feed({0xF7});
  s.feed({0x90, 0x3C, 0x64});
  s.feed({0xF0, 0x01});
  s.feed({0x80, 0x3C, 0x00});  // a status byte cuts the message short: nothing of it is kept
  const std::vector<Bytes> expected = {
      {0xF8}, {0xF0, 0x00, 0x01, 0x05, 0x42, 0xF7}, {0x90, 0x3C, 0x64}, {0x80, 0x3C, 0x00}};
  EXPECT_EQ(s.got, expected);
  EXPECT_EQ(s.port.droppedMessages(), 0u);
}

// Up to 1 MB a message is put together; a longer one is dropped whole and counted, and the
// one after it arrives.
TEST(JackSinkPort, DropsMessagesLongerThanOneMegabyte) {
  constexpr std::size_t kLimit = qb::emu::JackSinkPort::kMaxMessage;
  for (const std::size_t length : {kLimit, kLimit + 1}) {
    SCOPED_TRACE(length);
    Sink s;
    Bytes piece(1000, 0x11);
    piece[0] = 0xF0;
    std::size_t sent = 0;
    while (sent + 1 < length) {
      const std::size_t n = std::min(piece.size(), length - 1 - sent);
      s.feed(Bytes(piece.begin(), piece.begin() + static_cast<long>(n)));
      piece[0] = 0x11;
      sent += n;
    }
    s.feed({0xF7});
    s.feed({0xF0, 0x42, 0xF7});
    const bool kept = length <= kLimit;
    ASSERT_EQ(s.got.size(), kept ? 2u : 1u);
    if (kept) {
      EXPECT_EQ(s.got[0].size(), length);
    }
    EXPECT_EQ(s.got.back(), (Bytes{0xF0, 0x42, 0xF7}));
    EXPECT_EQ(s.port.droppedMessages(), kept ? 0u : 1u);
  }
}

}  // namespace
