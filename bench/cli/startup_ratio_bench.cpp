// `qbctl get` against the least a libjack program must do for the same traffic (bare_peer, see
// bench/cli/bare_peer.h), over a private JACK server (-p 64) with qbunit, run in pairs (A B A B)
// so that both see the same load: a whole process each (exec to exit, wall and CPU time), and
// in this process the device link's OpenDevice (the client's first open included, the close
// not) against the bare peer's open, traffic and close. Prints each pair and the median ratios;
// a figure, never a verdict.
//
//   startup_ratio_bench [--pairs N] [--load]
//   --load: a busy process per core beside it all.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/cli/bare_peer.h"
#include "device/DeviceLink.h"
#include "device/Protocol.h"
#include "portlib/include/kvmidi/KvMidiExtensions.h"
#include "tests/support/child_process.h"
#include "tests/support/cpu_load.h"
#include "tests/support/jack_port_names.h"
#include "tests/support/jack_server.h"
#include "tests/support/midi_ports.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Cost {
  double wall = 0;  // seconds
  double cpu = 0;   // user and system, seconds
  bool ok = false;
};

double Seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

// Runs a program to its end, its output thrown away: wall time from fork to reaping, and the
// child's own CPU time as the kernel counts it.
Cost RunProcess(const std::vector<std::string>& argv) {
  Cost cost;
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> args;
    for (const auto& a : argv)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return cost;
  cost.wall = std::chrono::duration<double>(Clock::now() - start).count();
  cost.cpu = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  cost.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return cost;
}

// Runs `f` in this process: its wall time and the process's CPU time meanwhile.
template <class F>
Cost RunHere(F f) {
  Cost cost;
  const double cpu0 = qbtest::ProcessCpuSeconds();
  const auto start = Clock::now();
  cost.ok = f(cost);
  if (cost.wall == 0) cost.wall = std::chrono::duration<double>(Clock::now() - start).count();
  if (cost.cpu == 0) cost.cpu = qbtest::ProcessCpuSeconds() - cpu0;
  return cost;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 != 0 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Runs `pairs` pairs of A then B, printing each; false when a run failed.
template <class A, class B>
bool Pairs(const char* title, const char* nameA, int pairs, A a, B b) {
  std::printf("\n%s, %d pairs (A: %s, B: bare_peer)\n", title, pairs, nameA);
  std::printf("%4s %9s %9s %6s   %9s %9s %6s\n", "pair", "A wall ms", "B wall ms", "ratio",
              "A CPU ms", "B CPU ms", "ratio");
  std::vector<double> wallA, wallB, cpuA, cpuB, wallRatio, cpuRatio;
  for (int i = 0; i < pairs; ++i) {
    const Cost ca = a();
    const Cost cb = b();
    if (!ca.ok || !cb.ok) {
      std::printf("pair %d: %s failed\n", i + 1, !ca.ok ? nameA : "bare_peer");
      return false;
    }
    wallA.push_back(ca.wall);
    wallB.push_back(cb.wall);
    cpuA.push_back(ca.cpu);
    cpuB.push_back(cb.cpu);
    wallRatio.push_back(ca.wall / cb.wall);
    cpuRatio.push_back(cb.cpu > 0 ? ca.cpu / cb.cpu : 0);
    std::printf("%4d %9.1f %9.1f %6.2f   %9.1f %9.1f %6.2f\n", i + 1, 1e3 * ca.wall, 1e3 * cb.wall,
                wallRatio.back(), 1e3 * ca.cpu, 1e3 * cb.cpu, cpuRatio.back());
  }
  std::printf(
      "%4s %9.1f %9.1f %6.2f   %9.1f %9.1f %6.2f   (medians; ratio: median of the "
      "pairs' ratios)\n",
      "med", 1e3 * Median(wallA), 1e3 * Median(wallB), Median(wallRatio), 1e3 * Median(cpuA),
      1e3 * Median(cpuB), Median(cpuRatio));
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  kvmidi::requestShortPipeWireQuantum();  // as qbctl does, for OpenDevice in process
  int pairs = 10;
  bool loaded = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--pairs") == 0 && i + 1 < argc) {
      pairs = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--load") == 0) {
      loaded = true;
    } else {
      std::fprintf(stderr, "usage: startup_ratio_bench [--pairs N] [--load]\n");
      return 2;
    }
  }
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("startup-ratio-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // qbctl's settings file lives and dies with the run; the first run writes the factory set.
  setenv("QBREMOTE_REGISTRY", (dir / "settings").c_str(), 1);
  int result = 1;
  {
    qbtest::JackServer server(64);
    if (!server.ok()) {
      std::fprintf(stderr, "no JACK server: %s\n", server.error().c_str());
    } else {
      qbtest::ChildProcess unit({QBUNIT_PATH});
      const bool ready = unit.waitFor("ready", std::chrono::seconds(5)).has_value();
      const auto sources = qbtest::JackPortsNamed(qb::kUsbInputPortName, true);
      const auto sinks = qbtest::JackPortsNamed(qb::kUsbOutputPortName, false);
      if (!ready || sources.size() != 1 || sinks.size() != 1) {
        std::fprintf(stderr, "qbunit did not start\n");
      } else {
        std::unique_ptr<qbtest::CpuLoad> load;
        if (loaded) load = std::make_unique<qbtest::CpuLoad>();
        std::printf("JACK at 64 frames (%s), %s\n", server.realtime() ? "realtime" : "not realtime",
                    loaded ? "a busy process per core beside it" : "no load of its own");
        const auto qbctl = [] { return RunProcess({QBCTL_PATH, "get"}); };
        const auto bare = [&] { return RunProcess({BARE_PEER_PATH, sources[0], sinks[0]}); };
        // Once each first: the settings file's factory set, the page cache.
        (void)qbctl();
        (void)bare();
        bool ok = Pairs("Whole process", "qbctl get", pairs, qbctl, bare);
        const auto open = [] {
          return RunHere([](Cost& cost) {
            const double cpu0 = qbtest::ProcessCpuSeconds();
            const auto start = Clock::now();
            CDeviceLink link;
            const bool opened = link.OpenDevice() == 1 && link.SettingsAnswered();
            cost.wall = std::chrono::duration<double>(Clock::now() - start).count();
            cost.cpu = qbtest::ProcessCpuSeconds() - cpu0;
            return opened;  // the close that follows is not counted
          });
        };
        const auto bareHere = [&] {
          return RunHere([&](Cost&) {
            std::string error;
            return qbbench::RunBarePeer("bare_peer", sources[0], sinks[0], error);
          });
        };
        (void)open();
        ok = ok && Pairs("In process", "OpenDevice", pairs, open, bareHere);
        result = ok ? 0 : 1;
      }
    }
  }
  std::filesystem::remove_all(dir);
  return result;
}
