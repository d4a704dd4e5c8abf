/*
 * A position is the address of an entry, which std::list never moves, and the entry's own iterator
 * lets that bare pointer step on or erase. MarkStored copies the live record into the entry, and
 * HasUnstoredChange compares the two later.
 */
#include "config/ConfigList.h"

#include <cstring>
#include <iterator>

POSITION CConfigList::AddTail(std::unique_ptr<ConfigRecord> record) {
  if (!record) record = std::make_unique<ConfigRecord>();
  auto it = entries_.emplace(entries_.end());
  it->record = std::move(record);
  it->self = it;
  return &*it;
}

POSITION CConfigList::GetHeadPosition() const {
  return entries_.empty() ? nullptr : const_cast<ConfigListEntry*>(&entries_.front());
}

ConfigRecord& CConfigList::GetNext(POSITION& pos) const {
  ConfigRecord& record = *pos->record;
  auto next = std::next(pos->self);
  // The end iterator has no entry to point at, so it becomes null here.
  pos = next == entries_.end() ? nullptr : &*next;
  return record;
}

ConfigRecord& CConfigList::GetAt(POSITION pos) const {
  return *pos->record;
}

void CConfigList::MarkStored(POSITION pos) {
  pos->stored = *pos->record;
}

bool CConfigList::HasUnstoredChange(POSITION pos) const {
  if (!pos->stored) return true;
  const ConfigRecord& now = *pos->record;
  // Letter case counts: "Show" renamed to "SHOW" is a change.
  return std::strncmp(now.name, pos->stored->name, sizeof now.name) != 0 ||
         !SameSettings(now, *pos->stored);
}

void CConfigList::RemoveAt(POSITION pos) {
  entries_.erase(pos->self);
}

void CConfigList::RemoveAll() {
  entries_.clear();
}
