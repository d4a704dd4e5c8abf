// What to say when neither MIDI system a program can use is there.
#pragma once

namespace qb {

inline constexpr const char* kNoMidiSystem =
    "no MIDI system: start a JACK server (or PipeWire's) or load the ALSA sequencer (snd-seq)";

}  // namespace qb
