// A second MIDI client for integration tests. It presents a source port and a
// sink port on the running MIDI system (RtMidi, JACK by default), prints every
// message its sink receives as "recv <hex bytes>", and sends what it is told
// on standard input ("send <hex bytes>"). "ready" is printed once the ports
// exist; "quit" or end of input ends it.
#include <rtmidi/RtMidi.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "common/Hex.h"
#include "device/Protocol.h"

namespace {

std::mutex g_printMutex;

void onMessage(double, std::vector<unsigned char>* message, void*) {
  std::lock_guard lock(g_printMutex);
  std::printf("recv");
  if (!message->empty()) std::printf(" %s", qb::FormatHex(*message).c_str());
  std::printf("\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::string sourceName = qb::kUsbInputPortName;
  std::string sinkName = qb::kUsbOutputPortName;
  RtMidi::Api api = RtMidi::UNIX_JACK;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--source") == 0) sourceName = argv[i + 1];
    if (std::strcmp(argv[i], "--sink") == 0) sinkName = argv[i + 1];
    if (std::strcmp(argv[i], "--api") == 0 && std::strcmp(argv[i + 1], "alsa") == 0)
      api = RtMidi::LINUX_ALSA;
  }
  try {
    RtMidiOut out(api, "qbpeer");
    RtMidiIn in(api, "qbpeer");
    in.ignoreTypes(false, false, false);
    in.setCallback(&onMessage, nullptr);
    out.openVirtualPort(sourceName);
    in.openVirtualPort(sinkName);
    {
      std::lock_guard lock(g_printMutex);
      std::printf("ready\n");
      std::fflush(stdout);
    }
    std::string line;
    while (std::getline(std::cin, line)) {
      std::istringstream words(line);
      std::string verb;
      words >> verb;
      if (verb == "quit") break;
      if (verb != "send") continue;
      std::string hex;
      std::getline(words, hex);
      std::vector<unsigned char> bytes;
      if (!qb::ParseHex(hex, bytes)) {
        std::fprintf(stderr, "midi_peer: not hex bytes: %s\n", hex.c_str());
        continue;
      }
      out.sendMessage(&bytes);
      std::lock_guard lock(g_printMutex);
      std::printf("sent\n");
      std::fflush(stdout);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "midi_peer: %s\n", e.what());
    return 1;
  }
  return 0;
}
