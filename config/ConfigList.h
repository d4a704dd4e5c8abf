// The list of named configurations: an ordered list whose entries each own one heap record.
// An entry is addressed by a position that stays valid until that entry is removed.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <optional>

#include "config/ConfigRecord.h"

struct ConfigListEntry {
  std::unique_ptr<ConfigRecord> record;
  std::list<ConfigListEntry>::iterator self;  // this entry's place in its list
  // The record as this program last read it from the settings file or wrote it there; none
  // for an entry that was never stored so.
  std::optional<ConfigRecord> stored;
};

// Handle of a list entry; null is no entry.
using POSITION = ConfigListEntry*;

class CConfigList {
 public:
  CConfigList() = default;
  CConfigList(const CConfigList&) = delete;
  CConfigList& operator=(const CConfigList&) = delete;

  // Appends `record` (null: a zeroed one) and returns its position.
  POSITION AddTail(std::unique_ptr<ConfigRecord> record = nullptr);
  // The first entry, or null when the list is empty.
  POSITION GetHeadPosition() const;
  // The record at `pos`; `pos` moves on to the next entry (null after the last).
  ConfigRecord& GetNext(POSITION& pos) const;
  ConfigRecord& GetAt(POSITION pos) const;
  // Notes that the settings file holds the entry's record as it is now: just read or written.
  void MarkStored(POSITION pos);
  // Whether the entry holds a change of this program's that the settings file does not: an
  // entry never stored, or one changed since it was last read or written.
  bool HasUnstoredChange(POSITION pos) const;
  // Frees the record and removes the entry; other positions stay valid.
  void RemoveAt(POSITION pos);
  // Frees every record and empties the list.
  void RemoveAll();
  bool IsEmpty() const { return entries_.empty(); }
  std::size_t GetCount() const { return entries_.size(); }

 private:
  std::list<ConfigListEntry> entries_;
};

// The program's configuration list and its active entry (null when none is active).
extern CConfigList g_configList;
extern POSITION g_activeConfig;
