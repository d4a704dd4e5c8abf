// bare_peer SOURCE SINK: the start-up traffic of `qbctl get` from a plain libjack client
// (bench/cli/bare_peer.h); exit status 0 when every reply came.
#include <cstdio>
#include <string>

#include "bench/cli/bare_peer.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bare_peer SOURCE SINK (full JACK port names)\n");
    return 2;
  }
  std::string error;
  if (!qbbench::RunBarePeer("bare_peer", argv[1], argv[2], error)) {
    std::fprintf(stderr, "bare_peer: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
