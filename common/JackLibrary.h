// libjack, loaded at run time. Programs link qb_jack instead of libjack: it defines the
// jack_* functions the project calls, each passing the call on to the library chosen.
//
// The usual JACK library (libjack.so.0, jackd's or whatever the library path finds) comes
// first. When no server answers through it and a PipeWire daemon runs, PipeWire's own copy
// of libjack (pipewire-0.3/jack/ in the system's library folder) is used instead, as
// pw-jack would. KVMIDI_API=jack-jackd keeps to the first, KVMIDI_API=jack-pipewire to the
// second. A library that cannot be loaded makes JACK unavailable: jack_client_open fails
// with JackServerFailed and nothing else is called.
//
// The choice is made at a client open while the process holds no client, and kept while
// one is open: every client, port and buffer belongs to one library. Once PipeWire's copy
// has served, it is asked first; jackd's library again only when PipeWire does not answer.
#pragma once

#include <string>

namespace qb::jack {

enum class Preference { Any, Jackd, PipeWire };

// What KVMIDI_API asks of the JACK library.
Preference PreferenceFromEnvironment();

// The file of the library the last client was opened with; empty before.
std::string LoadedLibraryPath();
// Whether that library is PipeWire's.
bool UsingPipeWire();

// Where PipeWire's libjack is expected (the first candidate that exists, or the first).
std::string PipeWireLibraryPath();
// Whether a PipeWire daemon's socket is there to connect to.
bool PipeWireDaemonRunning();

}  // namespace qb::jack
