// The bookkeeping of outputs asked for their identity while no pair is open.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/AskedOutputs.h"

namespace {

using Names = std::vector<std::string>;

// Each step gives the output list as it is at one look and the outputs to ask then: an
// output is asked once while it stays, and again only after it has gone and come back.
TEST(AskedOutputs, AnOutputIsAskedOnceWhileItStays) {
  struct Step {
    const char* what;
    Names present;
    Names asked;
  };
  const std::vector<Step> steps = {
      {"at start every output is new", {"A", "B"}, {"A", "B"}},
      {"nothing changed", {"A", "B"}, {}},
      {"one appears", {"A", "B", "Bridge out"}, {"Bridge out"}},
      {"it stays", {"Bridge out", "A", "B"}, {}},
      {"it goes", {"A", "B"}, {}},
      {"it comes back", {"A", "Bridge out", "B"}, {"Bridge out"}},
      {"all go", {}, {}},
      {"all come back, in list order", {"B", "A"}, {"B", "A"}},
  };
  CAskedOutputs asked;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    EXPECT_EQ(asked.TakeNew(step.present), step.asked);
    for (const std::string& name : step.present)
      EXPECT_TRUE(asked.WasAsked(name));
  }
  EXPECT_FALSE(asked.WasAsked("Bridge out")) << "gone with the list";
}

}  // namespace
