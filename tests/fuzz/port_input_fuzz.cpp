// The port library's input path on the virtual transport, on any input: capture started
// with any number and size of buffers, then System Exclusive messages (whole, broken, or
// spread over many buffers), bursts of short messages that overflow the ring, stops and
// restarts and reads, in any order. Beyond what the sanitizers watch:
// - the System Exclusive bytes read since a start are, message by message, the valid
//   messages sent since then, in order and unchanged; what did not fit is cut at the end;
// - the short messages read are exactly what a 1024-entry ring that overwrites on
//   overflow holds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "portlib/include/kvmidi/KvMidi32.h"
#include "portlib/include/kvmidi/KvMidiExtensions.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

const char* const kName = "Fuzz In";

struct Input {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  bool empty() const { return at >= size; }
  std::uint8_t next() { return at < size ? data[at++] : 0; }
  // The next `n` bytes (fewer at the end), in place: no copy per message.
  const std::uint8_t* take(std::size_t& n) {
    n = n < size - at ? n : size - at;
    const std::uint8_t* p = data + at;
    at += n;
    return p;
  }
};

#define check(ok)                                                                    \
  do {                                                                               \
    if (!(ok)) {                                                                     \
      std::fprintf(stderr, "port_input_fuzz: %s fails at line %d\n", #ok, __LINE__); \
      std::abort();                                                                  \
    }                                                                                \
  } while (0)

// The ring as the library specifies it: no full test, the writer may overtake the reader.
struct ShortModel {
  std::uint32_t entries[1024] = {};
  unsigned read = 0, write = 0;
  void push(std::uint32_t m) {
    entries[write] = m;
    write = (write + 1) & 1023;
  }
};

std::uint32_t packed(const std::uint8_t* m, std::size_t size) {
  std::uint32_t p = m[0];
  if (size > 1) p |= std::uint32_t{m[1]} << 8;
  if (size > 2) p |= std::uint32_t{m[2]} << 16;
  return p;
}

// The valid System Exclusive bytes sent since the start, and how far they have been read.
struct SysexModel {
  Bytes expected;
  std::size_t read = 0;
};

void readSysex(SysexModel& model) {
  // Pass after pass: each buffer end shows as one -1 before the next buffer is read, and a
  // pass that reads nothing means nothing more is waiting (at most 80, the buffers allowed).
  for (int pass = 0; pass < 80; ++pass) {
    int b;
    bool any = false;
    while ((b = kvInputDataByte()) >= 0) {
      check(model.read < model.expected.size());
      check(static_cast<std::uint8_t>(b) == model.expected[model.read]);
      ++model.read;
      any = true;
    }
    if (!any) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::shared_ptr<kvmidi::virt::Source> source = [] {
    kvmidi::virt::activate();
    // Each send is delivered before it returns, on this thread: no thread hand-over per
    // message, which would bound the harness at a few hundred inputs a second.
    kvmidi::virt::setSynchronousDelivery(true);
    auto s = kvmidi::virt::createSource(kName);
    if (kvOpenMidiInput(const_cast<char*>(kName)) != 1) std::abort();
    return s;
  }();
  Input in{data, size};
  while (kvShortDataReady())
    kvInputShortMsg();
  ShortModel shorts;
  // Kept from input to input, so that its storage is not allocated again each time.
  static SysexModel sysex;
  sysex.expected.clear();
  sysex.read = 0;
  const auto start = [&] {
    // Mostly a few buffers, as callers use; now and then up to past the 64 allowed.
    const unsigned b = in.next();
    const unsigned short count = b < 0xC0 ? b % 8 : b % 70;
    const unsigned short bufferSize = static_cast<unsigned short>(in.next() * 2);
    kvStartMidiInput(count, bufferSize);
    sysex.expected.clear();
    sysex.read = 0;
  };
  start();
  // At most 64 operations an input: its cost stays bounded as inputs grow, and 64 reach
  // every state (one burst fills the ring, 64 messages every buffer).
  for (int op = 0; op < 64 && !in.empty(); ++op) {
    switch (in.next() % 6) {
      case 0:
      case 1: {  // a message as the transport delivers it; 1: handed back as broken
        const bool invalid = data[in.at - 1] % 6 == 1;
        const std::size_t high = in.next();
        std::size_t n = high * 4 + in.next();
        const std::uint8_t* m = in.take(n);
        if (n == 0) break;
        source->send(m, n, invalid);
        if (!invalid && m[0] == 0xF0)
          sysex.expected.insert(sysex.expected.end(), m, m + n);
        else if (!invalid && m[0] >= 0x80 && m[0] != 0xF7 && m[0] != 0xF0)
          shorts.push(packed(m, n));
        break;
      }
      case 2: {  // a burst of short messages: mostly up to 7, 1 in 32 up to the ring's size
        // (FF: exactly its 1024), so that two overflow it. Each message costs the same as
        // an input of its own would, so large bursts are kept rare.
        const unsigned b = in.next();
        const unsigned n = b < 0xF8 ? b & 0x07 : (b - 0xF7) * 128u;
        for (unsigned i = 0; i < n; ++i) {
          const std::uint8_t m[3] = {static_cast<std::uint8_t>(0x80 | (i & 0x6F)),  // channel
                                     static_cast<std::uint8_t>((i >> 7) & 0x7F), 0x40};
          source->send(m, sizeof m);
          shorts.push(m[0] | std::uint32_t{m[1]} << 8 | std::uint32_t{m[2]} << 16);
        }
        break;
      }
      case 3:  // read what has arrived
        kvmidi::virt::flush();
        readSysex(sysex);
        while (kvShortDataReady()) {
          check(shorts.read != shorts.write);
          check(kvInputShortMsg() == shorts.entries[shorts.read]);
          shorts.read = (shorts.read + 1) & 1023;
        }
        check(shorts.read == shorts.write);
        break;
      case 4:  // stop and start again: unread System Exclusive is dropped. Half the time, as
               // new buffers are the dearest step; otherwise a read.
        if (in.next() % 2 == 0) {
          kvmidi::virt::flush();
          readSysex(sysex);
          break;
        }
        kvmidi::virt::flush();
        kvStopMidiInput();
        check(kvInputDataByte() == -1);
        start();
        break;
      case 5:  // a read with nothing more sent
        kvmidi::virt::flush();
        readSysex(sysex);
        break;
    }
  }
  kvmidi::virt::flush();
  kvStopMidiInput();
  return 0;
}
