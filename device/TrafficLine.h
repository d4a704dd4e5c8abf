// The lines of a traffic view: one message to or from the unit, with its time, direction,
// bytes and meaning. The meaning comes from the message set's own classifier, recognisers and
// decoders; the traffic window and `qbctl --trace` both show these lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "device/Protocol.h"

namespace qb {

// What a whole message means, in words: "Settings request", "Patchbay data, program 3",
// "Identity reply, version 1.2", "Quarter frame 5: minutes high 1"... `outgoing`: sent to the
// unit, which judges it as a request; received, it is judged as the link judges replies.
// `length` may exceed `kept` (the bytes at hand): such a message is described by its start.
// `broken`: the transport said the System Exclusive message arrived broken.
std::string DescribeMessage(const Byte* data, std::size_t kept, std::size_t length, bool outgoing,
                            bool broken = false);

struct TrafficLine {
  std::string time;       // milliseconds since the view started: "1234.567"
  std::string direction;  // "to unit" or "from unit"
  std::string bytes;      // "F0 7E 7F 06 01 F7"; a longer message's first bytes, then "…"
  std::string meaning;

  // The whole line as text, the columns padded: how a copy, a save and `--trace` write it.
  std::string Text() const;
};

TrafficLine MakeTrafficLine(std::uint64_t elapsedNs, bool outgoing, const Byte* data,
                            std::size_t kept, std::size_t length, bool broken = false);

// The line that says how many messages a full ring could not keep.
std::string DroppedText(std::uint64_t dropped);

}  // namespace qb
