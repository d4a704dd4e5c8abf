// The least a libjack program must do for the traffic `qbctl get` sends at its start: its own
// client with an input and an output port, connected by the ports' full names, the two
// WriterStops, the confirmed settings read (four requests) and the confirmed read of each of
// the eight patchbay programs (four requests each), every request answered before the next,
// then the client closed. The yardstick the start-up figures are compared with.
#pragma once

#include <string>

namespace qbbench {

// `source`: the unit's sending port ("client:port"), `sink`: its receiving port. False, with
// `error` said, when a step failed or a reply did not come within 250 ms.
bool RunBarePeer(const std::string& clientName, const std::string& source, const std::string& sink,
                 std::string& error);

}  // namespace qbbench
