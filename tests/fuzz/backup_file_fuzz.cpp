// The backup file check on any bytes: no file makes it read out of bounds, and a file it
// accepts is exactly the nine messages it took apart, in the unit's ranges.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "device/BackupFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  const qb::BackupParse parse = qb::ParseBackup(bytes);
  if (!parse.ok()) return 0;
  if (qb::FormatBackup(parse.backup) != bytes) std::abort();
  ConfigRecord record{};
  int program = 0;
  qb::DecodeSettingsData(parse.backup.settings, record, program);
  ConfigRecord repaired = record;
  if (!RepairSettings(repaired, FactoryConfigTable[0]).empty()) std::abort();
  if (program < -1 || program >= kPatchbayProgramCount) std::abort();
  return 0;
}
