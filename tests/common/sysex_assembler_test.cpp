// System Exclusive put together from a transport's events: split messages, real-time bytes
// inside them, messages cut short, and the size limit.
#include "common/SysExAssembler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// One callback from the assembler, kept so that a test can compare it later.
struct Delivered {
  Bytes message;
  bool cutShort;
  // The defaulted comparison lets EXPECT_EQ compare two whole lists, so the number of deliveries,
  // their order, their bytes and the cut-short flag must all match.
  bool operator==(const Delivered&) const = default;
};

struct Feeder {
  explicit Feeder(std::size_t limit) : assembler(limit) {}
  // Feeds each event; counts those the assembler reports as dropping a message.
  void feed(const std::vector<Bytes>& events) {
    for (const Bytes& e : events) {
      const bool kept =
          assembler.feed(e.data(), e.size(), [this](const std::uint8_t* d, std::size_t n, bool c) {
            // The bytes are copied during the callback, so a record doesn't depend on the
            // assembler's buffer, which later messages use again.
            got.push_back({Bytes(d, d + n), c});
          });
      // A false return adds one per event, not per lost byte. The events that follow in a message
      // already dropped must therefore return true, or the count would pass 1.
      if (!kept) ++dropped;
    }
  }
  qb::SysExAssembler assembler;
  std::vector<Delivered> got;
  int dropped = 0;
};

// Each row feeds events in order to a fresh assembler with the given limit. With limit 4, F0 01
// and 02 03 just fit and 04 is the fifth byte, which drops the message; the F7 after it delivers
// nothing, and F0 09 F7 then arrives as usual.
struct Case {
  const char* what;
  std::size_t limit;
  std::vector<Bytes> events;
  std::vector<Delivered> expected;
  int dropped;
};

TEST(SysExAssembler, PutsMessagesTogetherAsTheTransportSplitsThem) {
  const std::vector<Case> cases = {
      {"whole events pass as they are",
       8,
       {{0x90, 0x3C, 0x64}, {0xF0, 0x01, 0xF7}, {0xF8}, {0x05}},
       {{{0x90, 0x3C, 0x64}, false}, {{0xF0, 0x01, 0xF7}, false}, {{0xF8}, false}, {{0x05}, false}},
       0},
      {"split over three events",
       16,
       {{0xF0, 0x00, 0x01}, {0x02, 0x03}, {0x04, 0xF7}},
       {{{0xF0, 0x00, 0x01, 0x02, 0x03, 0x04, 0xF7}, false}},
       0},
      {"the end byte in an event of its own",
       16,
       {{0xF0, 0x7E}, {0xF7}},
       {{{0xF0, 0x7E, 0xF7}, false}},
       0},
      {"a real-time byte inside goes out on its own, first",
       16,
       {{0xF0, 0x01}, {0xF8}, {0x02, 0xF7}},
       {{{0xF8}, false}, {{0xF0, 0x01, 0x02, 0xF7}, false}},
       0},
      {"a status byte cuts the message short, then goes out itself",
       16,
       {{0xF0, 0x01, 0x02}, {0x80, 0x3C, 0x00}, {0x03}},
       {{{0xF0, 0x01, 0x02}, true}, {{0x80, 0x3C, 0x00}, false}, {{0x03}, false}},
       0},
      {"a new start cuts the old message short and begins again",
       16,
       {{0xF0, 0x01}, {0xF0, 0x02}, {0xF7}},
       {{{0xF0, 0x01}, true}, {{0xF0, 0x02, 0xF7}, false}},
       0},
      {"exactly the limit is kept",
       4,
       {{0xF0, 0x01}, {0x02, 0xF7}},
       {{{0xF0, 0x01, 0x02, 0xF7}, false}},
       0},
      {"one byte over is dropped whole, once, and the next message arrives",
       4,
       {{0xF0, 0x01}, {0x02, 0x03}, {0x04}, {0xF7}, {0xF0, 0x09, 0xF7}},
       {{{0xF0, 0x09, 0xF7}, false}},
       1},
      {"an oversize message cut short delivers nothing of it",
       4,
       {{0xF0, 0x01, 0x02, 0x03, 0x04}, {0x90, 0x3C, 0x64}},
       {{{0x90, 0x3C, 0x64}, false}},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Feeder f(c.limit);
    f.feed(c.events);
    EXPECT_EQ(f.got, c.expected);
    EXPECT_EQ(f.dropped, c.dropped);
  }
}

// The buffer is reused: a long message after a dropped one and after a short one comes out
// whole, with nothing of the earlier ones in it.
TEST(SysExAssembler, EachMessageStartsAfresh) {
  constexpr std::size_t kLimit = 1000;
  Feeder f(kLimit);
  // 999 bytes here and the two fed after them make 1001, against a limit of 1000.
  Bytes big(kLimit - 1, 0x11);
  big[0] = 0xF0;
  f.feed({big, {0x22, 0xF7}});  // one past the limit
  f.feed({{0xF0, 0x33}, {0xF7}});
  // 998 bytes and the end byte make 999, so this message fits and fills nearly the whole buffer,
  // where remains of the dropped one would show.
  Bytes body(kLimit - 2, 0x44);
  body[0] = 0xF0;
  f.feed({body, {0xF7}});
  // The dropped message must leave no entry, and the checks below index both entries, hence the
  // ASSERT.
  ASSERT_EQ(f.got.size(), 2u);
  EXPECT_EQ(f.got[0].message, (Bytes{0xF0, 0x33, 0xF7}));
  body.push_back(0xF7);
  EXPECT_EQ(f.got[1].message, body);
  EXPECT_EQ(f.dropped, 1);
}

}  // namespace
