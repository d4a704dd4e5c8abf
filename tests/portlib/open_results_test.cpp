// What a failed open reports: each cause its own result, none of them "no memory"; and
// libjack's status bits in words for the debug output.
#include <gtest/gtest.h>
#include <jack/jack.h>

#include <string>

#include "portlib/include/kvmidi/KvMidiExtensions.h"
#include "portlib/platform/Backend.h"

namespace {

namespace sys = kvmidi::sys;

// Opens virtual ports through the sys layer and checks the result code for each way an open can
// fail, then the wording of JACK status bits. One source and one sink go through a missing index,
// a refusal and a success, and the handles are checked to be still null after the failures.
void ignore(KvMidiInHandle, unsigned, unsigned long, unsigned long, unsigned long) {}

TEST(OpenResults, EachCauseHasItsOwnResult) {
  kvmidi::virt::activate();
  auto source = kvmidi::virt::createSource("Source A");
  auto sink = kvmidi::virt::createSink("Sink A", [](const kvmidi::virt::Bytes&) {});
  KvMidiInHandle in = nullptr;
  KvMidiOutHandle out = nullptr;

  // Devices are numbered from 0, so with one source and one sink index 1 is just past the end.
  EXPECT_EQ(sys::inputOpen(&in, 1, &ignore, 0), sys::kInvalidHandle) << "no such device";
  EXPECT_EQ(sys::outputOpen(&out, 1), sys::kInvalidHandle) << "no such device";

  source->setFaults({.refuseOpen = true});
  sink->setFaults({.refuseOpen = true});
  EXPECT_EQ(sys::inputOpen(&in, 0, &ignore, 0), sys::kAllocated);
  EXPECT_EQ(sys::outputOpen(&out, 0), sys::kAllocated);
  EXPECT_EQ(in, nullptr);
  EXPECT_EQ(out, nullptr);

  source->setFaults({});
  sink->setFaults({});
  ASSERT_EQ(sys::inputOpen(&in, 0, &ignore, 0), sys::kOk);
  ASSERT_EQ(sys::outputOpen(&out, 0), sys::kOk);
  EXPECT_EQ(sys::inputClose(in), sys::kOk);
  EXPECT_EQ(sys::outputClose(out), sys::kOk);
}

TEST(OpenResults, JackStatusInWords) {
  // Named bits are joined by commas. A bit without a name, such as 0x10000, is still reported, in
  // hex after the named ones, and 0 gets words of its own.
  const struct {
    unsigned status;
    const char* text;
  } cases[] = {
      {0, "no status"},
      {JackFailure | JackServerFailed, "open failed, server not found"},
      {JackNameNotUnique, "name not unique"},
      {JackFailure | JackVersionError, "open failed, version mismatch"},
      {JackFailure | JackInitFailure | JackShmFailure,
       "open failed, init failure, shared memory failure"},
      {JackServerError, "server failed"},
      {JackFailure | 0x10000u, "open failed, status 0x10000"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sys::jackStatusText(c.status), c.text) << c.status;
}

}  // namespace
