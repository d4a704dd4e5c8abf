/* Counts the System Exclusive bytes the unit sends, with the library's input monitor
 * on screen, until 1000 bytes have come or 30 seconds have passed.
 * Build: cc monitor.c $(pkg-config --cflags --libs kvmidi32) -o monitor */
#define _POSIX_C_SOURCE 200809L
#include <kvmidi/KvMidi32.h>
#include <stdio.h>
#include <time.h>

enum { kBuffers = 8, kBufferSize = 256, kWanted = 1000, kSeconds = 30 };

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

int main(void) {
  kvInitializeDLL(NULL);
  kvOpenMidiInput("In-SMPTE USB Quillbeck 8x8"); /* the last choice, if any */
  kvOpenMidiOutput("Out-SMPTE USB Quillbeck 8x8");
  kvMidiDriverDialog(); /* returns once the user has chosen */
  char name[80];
  kvGetMidiInputName(name, sizeof name);
  if (!kvOpenMidiInput(name)) { /* the input chosen, open once more */
    fprintf(stderr, "monitor: no MIDI input \"%s\"\n", name);
    return 1;
  }
  kvStartMidiInput(kBuffers, kBufferSize);
  kvCreateMidiInputDlg(); /* the monitor counts on its own */
  int seen = 0, inBuffer = 0, buffersUsed = 0;
  const double deadline = now() + kSeconds;
  while (seen < kWanted && now() < deadline) {
    while (kvShortDataReady())
      kvInputShortMsg(); /* short messages are not counted */
    int byte = kvInputDataByte();
    if (byte >= 0) {
      ++seen;
      ++inBuffer;
      continue;
    }
    if (inBuffer > 0) { /* -1 after bytes: a buffer read whole */
      inBuffer = 0;
      if (++buffersUsed == kBuffers) { /* each buffer is filled once: start again */
        kvStartMidiInput(kBuffers, kBufferSize);
        buffersUsed = 0;
      }
      continue;
    }
    const struct timespec pause = {0, 10 * 1000 * 1000};
    nanosleep(&pause, NULL); /* nothing yet: wait, do not spin */
  }
  printf("%d bytes received\n", seen);
  kvDestroyMidiInputDlg();
  kvCloseMidiInput();
  kvCloseMidiOutput();
  return seen >= kWanted ? 0 : 1;
}
