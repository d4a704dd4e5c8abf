// The configuration list on its own: order, and positions that outlive other entries.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/ConfigList.h"

namespace {

std::unique_ptr<ConfigRecord> Named(const char* name) {
  auto r = std::make_unique<ConfigRecord>();
  SetConfigName(*r, name);
  return r;
}

std::vector<std::string> Names(const CConfigList& list) {
  std::vector<std::string> names;
  for (POSITION pos = list.GetHeadPosition(); pos != nullptr;)
    names.emplace_back(list.GetNext(pos).name);
  return names;
}

TEST(ConfigList, PositionsStayValidWhileTheirEntryLives) {
  CConfigList list;
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_EQ(list.GetHeadPosition(), nullptr);

  POSITION a = list.AddTail(Named("A"));
  POSITION b = list.AddTail(Named("B"));
  POSITION c = list.AddTail(Named("C"));
  POSITION d = list.AddTail();  // a zeroed record
  EXPECT_EQ(list.GetCount(), 4u);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"A", "B", "C", ""}));
  EXPECT_EQ(list.GetAt(d).flywheel, 0);

  // Removing the head, a middle and the tail entry leaves the other handles working.
  list.RemoveAt(b);
  EXPECT_EQ(list.GetHeadPosition(), a);
  list.RemoveAt(a);
  EXPECT_EQ(list.GetHeadPosition(), c);
  list.RemoveAt(d);
  EXPECT_STREQ(list.GetAt(c).name, "C");
  POSITION next = c;
  list.GetNext(next);
  EXPECT_EQ(next, nullptr);

  POSITION e = list.AddTail(Named("E"));
  next = c;
  list.GetNext(next);
  EXPECT_EQ(next, e);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"C", "E"}));

  list.RemoveAll();
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_EQ(list.GetCount(), 0u);
}

}  // namespace
