// Which outputs have been asked for their identity while no pair is open: each output once,
// until it leaves the device list; back again, it is asked again.
#pragma once

#include <set>
#include <string>
#include <vector>

class CAskedOutputs {
 public:
  // Takes the output list as it is now: forgets the outputs that have left it and returns
  // those in it not asked yet, in list order; they count as asked from now on.
  std::vector<std::string> TakeNew(const std::vector<std::string>& outputs);
  bool WasAsked(const std::string& output) const { return m_asked.count(output) != 0; }

 private:
  std::set<std::string> m_asked;
};
