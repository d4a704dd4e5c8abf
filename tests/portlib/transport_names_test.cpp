// Device names: what each transport's port names give, and the names that tell every port
// of a list apart.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "portlib/platform/Backend.h"

namespace {

using kvmidi::kDeviceNameMax;
using kvmidi::sys::distinctDeviceNames;
using kvmidi::sys::PortNaming;
using kvmidi::sys::portNamingFromAlsa;
using kvmidi::sys::portNamingFromJack;

// One row of the parsing table. `port` is already the parser's result, because each row calls the
// parser itself, and `what` only labels a failure.
struct FormCase {
  const char* what;
  PortNaming port;
  PortNaming expected;
};

// A JACK name splits at its first colon, so "a2j:Port: with colon" gives client "a2j" and own name
// "Port: with colon"; with no colon the whole text is the own name and the client is empty.
// jackName keeps the full input. An ALSA name also loses a trailing address, but only when it is a
// pair of numbers: " 128:0" goes, " 1:x" stays. Its jackName is empty.
TEST(TransportNames, EachTransportsFormGivesOwnNameAndClient) {
  const FormCase cases[] = {
      {"JACK",
       portNamingFromJack("qbunit:In-SMPTE USB Quillbeck 8x8"),
       {"In-SMPTE USB Quillbeck 8x8", "qbunit", "qbunit:In-SMPTE USB Quillbeck 8x8"}},
      {"JACK, a colon in the port name",
       portNamingFromJack("a2j:Port: with colon"),
       {"Port: with colon", "a2j", "a2j:Port: with colon"}},
      {"JACK, no client part", portNamingFromJack("noclient"), {"noclient", "", "noclient"}},
      {"ALSA",
       portNamingFromAlsa("qbunit:In-SMPTE USB Quillbeck 8x8 128:0"),
       {"In-SMPTE USB Quillbeck 8x8", "qbunit", ""}},
      {"ALSA, spaces",
       portNamingFromAlsa("Midi Through:Midi Through Port-0 14:0"),
       {"Midi Through Port-0", "Midi Through", ""}},
      {"ALSA, not a number pair",
       portNamingFromAlsa("client:port 1:x"),
       {"port 1:x", "client", ""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.port.own, c.expected.own) << c.what;
    EXPECT_EQ(c.port.client, c.expected.client) << c.what;
    EXPECT_EQ(c.port.jackName, c.expected.jackName) << c.what;
  }
}

// Long names are kept whole up to kDeviceNameMax bytes and cut there, in both forms; a
// cut never splits a UTF-8 character.
TEST(TransportNames, NamesAreCutAt79Bytes) {
  const std::string x90(90, 'x');
  const std::string long51 = "Quillbeck 8x8 MIDI interface [24] MIDI 1 (capture)";
  // A plain cut at 79 bytes would keep \xC3 without its \xA9, so the expected name drops both and
  // ends after the 78 letters.
  const std::string accented = std::string(78, 'a') + "\xC3\xA9";  // 80 bytes, "é" at the end
  // Each port is named in a list of its own, so nothing clashes and the result is the own name
  // without its client; only the cut can change it. The row of 79 z's sits exactly on the limit
  // and must come back whole.
  const struct {
    PortNaming port;
    std::string name;
  } cases[] = {
      {portNamingFromJack("a2j:" + long51), long51},
      {portNamingFromAlsa("Quillbeck:" + long51 + " 24:0"), long51},
      {portNamingFromJack("c:" + x90), std::string(79, 'x')},
      {portNamingFromAlsa("c:" + std::string(90, 'y') + " 20:1"), std::string(79, 'y')},
      {portNamingFromJack("c:" + std::string(79, 'z')), std::string(79, 'z')},
      {portNamingFromJack("c:" + accented), std::string(78, 'a')},
  };
  // The lengths 79 and 78 in the table are written out, so another limit must stop the build here
  // until the rows are adapted.
  static_assert(kDeviceNameMax == 79);
  for (const auto& c : cases)
    EXPECT_EQ(distinctDeviceNames({c.port}), std::vector<std::string>{c.name}) << c.port.own;
}

// The client must not contain a colon, since the parser would split there instead.
PortNaming Jack(const std::string& client, const std::string& port) {
  return portNamingFromJack(client + ":" + port);
}
// The fixed address gives the parser a number pair to strip. It leaves no trace in the result, so
// two calls with the same arguments give identical ports.
PortNaming Alsa(const std::string& client, const std::string& port) {
  return portNamingFromAlsa(client + ":" + port + " 130:0");
}
// The empty client marks a virtual device: the loop of the next test exempts such ports from being
// distinct.
PortNaming Virtual(const std::string& name) {
  return {name, "", ""};
}

// The lists run in parallel: names[i] is the name expected for ports[i], so the order of both
// matters.
struct NamesCase {
  const char* what;
  std::vector<PortNaming> ports;
  std::vector<std::string> names;
};

// A port gets its own name if no other port in the list shares it, else "client:own", and if that
// is taken too, a number from " #2" upwards. Unique own names are set aside first: in the row with
// "qbunit:X" as an own name, the port listed before it has to become "qbunit:X #2".
TEST(TransportNames, EveryNameInAListIsDistinct) {
  const std::string mid = "Quillbeck 8x8 MIDI interface [24] MIDI 1 (capture)";
  const std::string smpte = "Quillbeck 8x8 MIDI interface [24] SMPTE (capture)";
  // These two differ only in byte 85, past the limit. With "c:" in front both are cut to "c:" and
  // 77 n's, so the second is shortened to 76 bytes to make room for the three of " #2", 79 in all.
  const std::string long85a = std::string(84, 'n') + "a";
  const std::string long85b = std::string(84, 'n') + "b";
  const NamesCase cases[] = {
      {"own names where they are unique: the built-in names keep working",
       {Jack("qbunit", "In-SMPTE USB Quillbeck 8x8"), Jack("qbunit-01", mid),
        Alsa("Midi Through", "Midi Through Port-0")},
       {"In-SMPTE USB Quillbeck 8x8", mid, "Midi Through Port-0"}},
      {"long look-alikes that differ past 31 characters stay their own names",
       {Jack("qbunit", mid), Jack("qbunit-02", smpte)},
       {mid, smpte}},
      {"the same own name from two programs: told apart by client, the others untouched",
       {Jack("qbunit", "Name (capture)"), Jack("a2j", "Other"),
        Jack("qbunit-02", "Name (capture)")},
       {"qbunit:Name (capture)", "Other", "qbunit-02:Name (capture)"}},
      {"one own name on JACK and ALSA from different clients",
       {Jack("a2j", "Port"), Alsa("card", "Port")},
       {"a2j:Port", "card:Port"}},
      {"the same client and port on two transports: the later one is numbered",
       {Jack("qbunit", "X"), Alsa("qbunit", "X")},
       {"qbunit:X", "qbunit:X #2"}},
      {"three alike on one client and another transport",
       {Jack("c", "X"), Alsa("c", "X"), Alsa("c", "X")},
       {"c:X", "c:X #2", "c:X #3"}},
      {"names alike once cut at 79, client included: numbered within 79",
       {Jack("c", long85a), Jack("c", long85b)},
       {("c:" + long85a).substr(0, 79), ("c:" + long85a).substr(0, 76) + " #2"}},
      {"a client-told name equal to another port's unique own name: the own name keeps it",
       {Jack("qbunit", "X"), Jack("a2j", "qbunit:X"), Jack("qbunit-01", "X")},
       {"qbunit:X #2", "qbunit:X", "qbunit-01:X"}},
      {"a number already in use as a name is skipped",
       {Jack("a2j", "c:X #2"), Jack("c", "X"), Alsa("c", "X"), Alsa("d", "X")},
       {"c:X #2", "c:X", "c:X #3", "d:X"}},
      {"virtual devices keep their names as given, alike or not",
       {Virtual("In"), Virtual("In"), Virtual("Out")},
       {"In", "In", "Out"}},
      {"an empty list", {}, {}},
  };
  for (const auto& c : cases) {
    const auto names = distinctDeviceNames(c.ports);
    EXPECT_EQ(names, c.names) << c.what;
    // Fresh for each case, so the same name may appear in different rows.
    std::set<std::string> seen;
    for (std::size_t i = 0; i < names.size(); ++i) {
      EXPECT_LE(names[i].size(), kDeviceNameMax) << c.what;
      // Virtual ports are left out, as two of them may both be called "In".
      if (!c.ports[i].client.empty()) {
        EXPECT_TRUE(seen.insert(names[i]).second) << c.what << ": " << names[i] << " twice";
      }
    }
  }
}

// The whole name shown beside the device name: the client stays, the address numbers go.
TEST(TransportNames, AlsaPortNameKeepsTheClient) {
  // Joining client and own name again shows that parsing lost nothing but the address.
  const struct {
    const char* full;
    const char* shown;
  } cases[] = {
      {"qbunit:In-SMPTE USB Quillbeck 8x8 128:0", "qbunit:In-SMPTE USB Quillbeck 8x8"},
      {"Midi Through:Midi Through Port-0 14:0", "Midi Through:Midi Through Port-0"},
      {"client:port 1:x", "client:port 1:x"},
  };
  for (const auto& c : cases) {
    const kvmidi::sys::PortNaming naming = kvmidi::sys::portNamingFromAlsa(c.full);
    EXPECT_EQ(naming.client + ":" + naming.own, c.shown) << c.full;
  }
}

// A remembered JACK name whose client was numbered while another had its name finds the
// port under the client's present name, and only when one port fits.
TEST(TransportNames, ARenumberedClientsPortIsFoundByItsJackName) {
  // Keeps the order of the names, so an expected result is simply a position in the list.
  const auto jack = [](std::vector<const char*> names) {
    std::vector<PortNaming> ports;
    for (const char* name : names)
      ports.push_back(portNamingFromJack(name));
    return ports;
  };
  // `asked` is the remembered full name and `expected` the index of the port found, or -1. A
  // numeric ending is ignored on both sides: "qbunit-35" fits "qbunit" as well as "qbunit-41",
  // while "qbunit-pro" is a different client. Two fitting ports give -1 rather than the first one,
  // and a port with an empty jackName is passed over even if client and own name fit.
  const struct {
    const char* what;
    std::vector<PortNaming> ports;
    const char* asked;
    int expected;
  } cases[] = {
      {"PipeWire drops the number once the other has gone",
       jack({"system:midi_capture_1", "qbunit:Unit (capture)"}), "qbunit-35:Unit (capture)", 1},
      {"another number", jack({"qbunit-41:Unit (capture)"}), "qbunit-35:Unit (capture)", 0},
      {"jackd's numbering", jack({"qbunit:Unit (capture)"}), "qbunit-01:Unit (capture)", 0},
      {"two fit: neither", jack({"qbunit:Unit (capture)", "qbunit-02:Unit (capture)"}),
       "qbunit-35:Unit (capture)", -1},
      {"another client", jack({"synth:Unit (capture)"}), "qbunit-35:Unit (capture)", -1},
      {"another port", jack({"qbunit:Unit (playback)"}), "qbunit-35:Unit (capture)", -1},
      {"a name, not a number", jack({"qbunit:Unit (capture)"}), "qbunit-pro:Unit (capture)", -1},
      {"no client given", jack({"qbunit:Unit (capture)"}), "Unit (capture)", -1},
      {"not on JACK", {PortNaming{"Unit (capture)", "qbunit", ""}}, "qbunit-35:Unit (capture)", -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(kvmidi::sys::renumberedJackPort(c.ports, c.asked), c.expected) << c.what;
}

}  // namespace
