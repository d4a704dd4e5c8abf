// Several transports combined into one pair of device lists, over fake transports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "portlib/platform/Backend.h"

namespace {

class FakeTransport final : public kvmidi::sys::Backend {
 public:
  FakeTransport(const char* name, std::vector<std::string> devices)
      : name_(name), devices_(std::move(devices)) {}
  const char* name() const override { return name_; }
  bool available() override {
    ++asked;
    return up;
  }
  std::vector<kvmidi::sys::PortNaming> inputPorts() override { return ports(); }
  std::vector<kvmidi::sys::PortNaming> outputPorts() override { return ports(); }
  std::unique_ptr<kvmidi::sys::InputPort> openInput(int device, kvmidi::sys::Receiver*,
                                                    kvmidi::sys::Result* error) override {
    opened.push_back(device);
    *error = kvmidi::sys::kNoMemory;
    return nullptr;
  }
  std::unique_ptr<kvmidi::sys::OutputPort> openOutput(int device,
                                                      kvmidi::sys::Result* error) override {
    opened.push_back(device);
    *error = kvmidi::sys::kNoMemory;
    return nullptr;
  }
  bool up = true;
  int asked = 0;
  std::vector<int> opened;

 private:
  std::vector<kvmidi::sys::PortNaming> ports() const {
    std::vector<kvmidi::sys::PortNaming> ports;
    for (const auto& d : devices_)
      ports.push_back({d, name_, ""});
    return ports;
  }

  const char* name_;
  std::vector<std::string> devices_;
};

// An open goes to the transport that listed the device, with its number in that
// transport's own list; a number past the end reaches no transport.
TEST(CombinedBackend, OpensOnTheListingTransportWithItsOwnNumber) {
  auto first = std::make_unique<FakeTransport>("one", std::vector<std::string>{"a", "b"});
  auto second = std::make_unique<FakeTransport>("two", std::vector<std::string>{"c", "d", "e"});
  FakeTransport* one = first.get();
  FakeTransport* two = second.get();
  std::vector<std::unique_ptr<kvmidi::sys::Backend>> parts;
  parts.push_back(std::move(first));
  parts.push_back(std::move(second));
  auto combined = kvmidi::sys::makeCombinedBackend(std::move(parts));

  kvmidi::sys::Result error = 0;
  EXPECT_EQ(combined->openOutput(1, &error), nullptr);
  EXPECT_EQ(combined->openOutput(3, &error), nullptr);
  EXPECT_EQ(combined->openInput(2, nullptr, &error), nullptr);
  EXPECT_EQ(one->opened, std::vector<int>{1});
  EXPECT_EQ(two->opened, (std::vector<int>{1, 0}));
  EXPECT_STREQ(combined->transportOf(true, 4), "two");
  EXPECT_STREQ(combined->transportOf(false, 0), "one");
  EXPECT_EQ(combined->transportOf(false, 5), nullptr);
  EXPECT_EQ(combined->portNameOf(true, 3), "two:d");
  EXPECT_EQ(combined->portNameOf(false, 1), "one:b");
  EXPECT_EQ(combined->portNameOf(false, 5), "");
  error = 0;
  EXPECT_EQ(combined->openOutput(5, &error), nullptr);
  EXPECT_EQ(error, kvmidi::sys::kInvalidHandle);
  EXPECT_EQ(one->opened.size() + two->opened.size(), 3u);
}

// A transport that cannot be reached is left out, the other keeps its devices listed, and
// the first is listed again as soon as it answers.
TEST(CombinedBackend, AnUnreachableTransportIsLeftOutUntilItAnswers) {
  auto first = std::make_unique<FakeTransport>("one", std::vector<std::string>{"a"});
  auto second = std::make_unique<FakeTransport>("two", std::vector<std::string>{"b"});
  FakeTransport* one = first.get();
  std::vector<std::unique_ptr<kvmidi::sys::Backend>> parts;
  parts.push_back(std::move(first));
  parts.push_back(std::move(second));
  auto combined = kvmidi::sys::makeCombinedBackend(std::move(parts));

  one->up = false;
  EXPECT_EQ(combined->inputNames(), std::vector<std::string>{"b"});
  EXPECT_STREQ(combined->transportOf(true, 0), "two");
  kvmidi::sys::Result error = 0;
  EXPECT_EQ(combined->openInput(1, nullptr, &error), nullptr);
  EXPECT_EQ(error, kvmidi::sys::kInvalidHandle);
  one->up = true;
  EXPECT_EQ(combined->inputNames(), (std::vector<std::string>{"a", "b"}));
}

// The names are made over the combined list: a name that each transport alone lists once
// is told apart when both list it.
TEST(CombinedBackend, NamesAreDistinctOverTheCombinedList) {
  std::vector<std::unique_ptr<kvmidi::sys::Backend>> parts;
  parts.push_back(std::make_unique<FakeTransport>("one", std::vector<std::string>{"X", "a"}));
  parts.push_back(std::make_unique<FakeTransport>("two", std::vector<std::string>{"X"}));
  auto combined = kvmidi::sys::makeCombinedBackend(std::move(parts));
  EXPECT_EQ(combined->outputNames(), (std::vector<std::string>{"one:X", "a", "two:X"}));
}

}  // namespace
