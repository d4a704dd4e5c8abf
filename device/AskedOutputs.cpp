/*
 * Compares each output list with a remembered set, so an output is returned once for each stay in
 * the list.
 */
#include "device/AskedOutputs.h"

std::vector<std::string> CAskedOutputs::TakeNew(const std::vector<std::string>& outputs) {
  const std::set<std::string> present(outputs.begin(), outputs.end());
  // Forgetting comes first, so an output that left and came back counts as new. The set also drops
  // repeats within one list.
  std::erase_if(m_asked, [&](const std::string& name) { return present.count(name) == 0; });
  std::vector<std::string> fresh;
  for (const std::string& name : outputs)
    if (m_asked.insert(name).second) fresh.push_back(name);
  return fresh;
}
