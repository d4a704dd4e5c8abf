/* A client of the port library written in C, with no Qt of its own: it links only
 * libKvMidi32.so. Driven line by line from standard input by the test:
 *   "open-input <name>", "open-output <name>"
 *                   opens a port by name; prints "opened <result>"
 *   "dialog"        runs the driver setup dialog, then prints "input <name>" and
 *                   "output <name>"
 *   "send <n>"      sends a System Exclusive message of n bytes; prints "sent <result>"
 *   "monitor"       starts capture and creates the input monitor; prints "monitor"
 *   "quit"          destroys the monitor, closes both ports and prints "bye"
 *   "exit"          prints "bye" and returns from main, leaving all that to the library
 * Between commands it only polls the library's input queue, printing "read <count>"
 * whenever the count of System Exclusive bytes it has read changes. */
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "portlib/include/kvmidi/KvMidi32.h"

static void say(const char* format, const char* text, long number) {
  if (text != NULL)
    printf(format, text);
  else
    printf(format, number);
  fflush(stdout);
}

static void sendSysex(long length) {
  char message[256];
  if (length < 2 || length > (long)sizeof message) {
    say("sent %ld\n", NULL, 0);
    return;
  }
  memset(message, 0x33, (size_t)length);
  message[0] = (char)0xF0;
  message[length - 1] = (char)0xF7;
  say("sent %ld\n", NULL, kvOutputLongMessage(message, (unsigned long)length));
}

int main(void) {
  char line[256];
  char name[64];
  size_t used = 0;
  long readBytes = 0;
  kvInitializeDLL(NULL);
  say("%s\n", "ready", 0);
  for (;;) {
    struct pollfd in = {0, POLLIN, 0};
    if (poll(&in, 1, 5) > 0) {
      ssize_t n = read(0, line + used, sizeof line - 1 - used);
      if (n <= 0) break;
      used += (size_t)n;
      line[used] = '\0';
      char* end;
      while ((end = strchr(line, '\n')) != NULL) {
        *end = '\0';
        if (strncmp(line, "open-input ", 11) == 0) {
          say("opened %ld\n", NULL, kvOpenMidiInput(line + 11));
        } else if (strncmp(line, "open-output ", 12) == 0) {
          say("opened %ld\n", NULL, kvOpenMidiOutput(line + 12));
        } else if (strcmp(line, "dialog") == 0) {
          kvMidiDriverDialog();
          kvGetMidiInputName(name, sizeof name);
          say("input %s\n", name, 0);
          kvGetMidiOutputName(name, sizeof name);
          say("output %s\n", name, 0);
        } else if (strncmp(line, "send ", 5) == 0) {
          sendSysex(strtol(line + 5, NULL, 10));
        } else if (strcmp(line, "monitor") == 0) {
          kvStartMidiInput(8, 256);
          kvCreateMidiInputDlg();
          say("%s\n", "monitor", 0);
        } else if (strcmp(line, "exit") == 0) {
          say("%s\n", "bye", 0);
          return 0;
        } else if (strcmp(line, "quit") == 0) {
          kvDestroyMidiInputDlg();
          kvStopMidiInput();
          kvCloseMidiInput();
          kvCloseMidiOutput();
          say("%s\n", "bye", 0);
          return 0;
        }
        used -= (size_t)(end + 1 - line);
        memmove(line, end + 1, used + 1);
      }
      if (used == sizeof line - 1) used = 0; /* a line too long: dropped */
    }
    long before = readBytes;
    while (kvInputDataByte() >= 0)
      ++readBytes;
    if (readBytes != before) say("read %ld\n", NULL, readBytes);
  }
  return 1;
}
