// How long settings files take: reading a large file, parsing it, and the configuration
// store's start (load and the active configuration) with many configurations, all against
// files in a private temporary folder. Figures only.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "config/ConfigStore.h"
#include "config/registry/Registry.h"
#include "config/registry/RegistryFile.h"
#include "device/DeviceLink.h"
#include "ui/Globals.h"

namespace {

const std::string kRoot = "[HKEY_CURRENT_USER\\Software\\Vorlane\\Quillbeck8x8RC";

// About `megabytes` of settings text: values of 9 bytes in one key (the shape of the slowest
// file once measured), or configurations of seven values each.
std::string ManyValues(int megabytes) {
  std::string text = "Windows Registry Editor Version 5.00\n\n" + kRoot + "\\Many]\n";
  for (int i = 0; text.size() < static_cast<std::size_t>(megabytes) << 20; ++i)
    text += "\"Value " + std::to_string(i) + "\"=hex:01,02,03,04,05,06,07,08,09\n";
  return text;
}

// One value of about `megabytes`, continued over lines of 25 bytes as the file writes them.
std::string OneValue(int megabytes) {
  std::string text = "Windows Registry Editor Version 5.00\n\n" + kRoot + "\\One]\n\"Value\"=hex:";
  while (text.size() < static_cast<std::size_t>(megabytes) << 20)
    text += "01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,17,18,19,\\\n  ";
  text += "00\n";
  return text;
}

std::string ManyConfigurations(int count) {
  std::string text = "Windows Registry Editor Version 5.00\n\n" + kRoot +
                     "\\User Configurations]\n\"Active Configuration Name\"=\"Configuration " +
                     std::to_string(count - 1) + "\"\n\n";
  for (int i = 0; i < count; ++i) {
    text += kRoot + "\\User Configurations\\Configuration " + std::to_string(i) +
            "]\n\"Flywheel\"=hex:0a\n\"Format\"=hex:01\n\"Start Time Offset FF\"=hex:00\n"
            "\"Start Time Offset HH\"=hex:00\n\"Start Time Offset MM\"=hex:01\n"
            "\"Start Time Offset SS\"=hex:00\n"
            "\"User Bits\"=hex:00,00,00,00,00,00,00,00,00\n\n";
  }
  return text;
}

class TempFile {
 public:
  explicit TempFile(const std::string& text) {
    std::string pattern = (std::filesystem::temp_directory_path() / "qbbench.XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
    path_ = dir_ + "/settings.reg";
    std::FILE* f = std::fopen(path_.c_str(), "wb");
    if (f) {
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
    }
  }
  ~TempFile() { std::filesystem::remove_all(dir_); }
  const std::string& path() const { return path_; }

 private:
  std::string dir_;
  std::string path_;
};

void BM_ReadFile(benchmark::State& state) {
  const std::string text = ManyValues(static_cast<int>(state.range(0)));
  const TempFile file(text);
  for (auto _ : state) {
    std::string read;
    benchmark::DoNotOptimize(RegReadWholeFile(file.path(), &read));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadFile)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ParseManyValues(benchmark::State& state) {
  const std::string text = ManyValues(static_cast<int>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(RegParseFile(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseManyValues)->Arg(5)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ParseOneValue(benchmark::State& state) {
  const std::string text = OneValue(static_cast<int>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(RegParseFile(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseOneValue)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ParseManyConfigurations(benchmark::State& state) {
  const std::string text = ManyConfigurations(static_cast<int>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(RegParseFile(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseManyConfigurations)
    ->Arg(10'000)
    ->Arg(200'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The store's part of the program's start: LoadConfigurations reads every configuration and
// the active configuration's name from the file, one access each.
void BM_StartWithConfigurations(benchmark::State& state) {
  const TempFile file(ManyConfigurations(static_cast<int>(state.range(0))));
  if (QbRegSetStoreFile(file.path().c_str()) != kRegOk) state.SkipWithError("no settings file");
  for (auto _ : state) {
    CDeviceLink::FreeConfigurationList();
    if (g_deviceLink.LoadConfigurations() != 1) state.SkipWithError("the load failed");
  }
  state.counters["configurations"] = static_cast<double>(g_configList.GetCount());
  CDeviceLink::FreeConfigurationList();
  (void)QbRegSetStoreFile(nullptr);  // back to the default for whatever follows
}
BENCHMARK(BM_StartWithConfigurations)->Arg(10'000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
