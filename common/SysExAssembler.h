// Puts System Exclusive messages together from the events of a MIDI transport that hands a
// long message over in pieces (JACK does), in a buffer allocated once, at construction. A
// message longer than the limit is dropped whole and the rest of it skipped, so one that
// never ends cannot take memory without bound. Feeding allocates nothing and takes no lock:
// it runs on the transport's realtime thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace qb {

class SysExAssembler {
 public:
  // `limit`: the longest message put together, in bytes.
  explicit SysExAssembler(std::size_t limit) : limit_(limit), bytes_(new std::uint8_t[limit]) {}

  // Takes one event and calls `deliver(data, length, cutShort)` for each message it
  // completes or carries:
  // - an event that is not part of a split System Exclusive message, as it is;
  // - a real-time byte that falls inside one, on its own;
  // - the whole message, once its end (F7) arrives;
  // - with `cutShort`, what there was of a message that a new status byte ended early
  //   (before that event itself is delivered).
  // False when this event made the message longer than the limit: it is dropped.
  template <class Deliver>
  [[nodiscard]] bool feed(const std::uint8_t* data, std::size_t length, Deliver&& deliver) {
    if (length == 0) return true;
    const std::uint8_t first = data[0];
    bool kept = true;
    if (assembling_) {
      if (first >= 0xF8 && length == 1) {  // real-time bytes may fall inside System Exclusive
        deliver(data, length, false);
        return true;
      }
      if (first < 0x80 || first == 0xF7) {
        kept = append(data, length);
        if (data[length - 1] == 0xF7) finish(false, deliver);
        return kept;
      }
      finish(true, deliver);  // a new status byte cut the message short
    }
    if (first == 0xF0 && data[length - 1] != 0xF7) {
      assembling_ = true;
      used_ = 0;
      overflow_ = false;
      return append(data, length);
    }
    deliver(data, length, false);
    return true;
  }

 private:
  // False when the message has just outgrown the limit.
  bool append(const std::uint8_t* data, std::size_t length) {
    if (overflow_) return true;  // counted once, when it overflowed
    if (length > limit_ - used_) {
      overflow_ = true;
      return false;
    }
    std::memcpy(bytes_.get() + used_, data, length);
    used_ += length;
    return true;
  }
  template <class Deliver>
  void finish(bool cutShort, Deliver& deliver) {
    assembling_ = false;
    if (!overflow_) deliver(static_cast<const std::uint8_t*>(bytes_.get()), used_, cutShort);
  }

  const std::size_t limit_;
  const std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t used_ = 0;
  bool assembling_ = false;
  bool overflow_ = false;
};

}  // namespace qb
