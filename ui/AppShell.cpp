/*
 * Turns the program's arguments into a CommandLine and supplies what the choices in it need: the
 * help and version texts, a check for the unit without a window, and the run of the main window.
 * Parsing stops at the first problem it meets and leaves the message in the error field, so a
 * caller has to look there before it relies on the other fields. The unit check and the main
 * window work on objects shared with the rest of the program.
 */
#include "ui/AppShell.h"

#include <QCommandLineParser>
#include <QStringList>
#include <cstring>
#include <utility>

#include "common/PortOptions.h"

#include "config/PortMemory.h"
#include "config/RemoteApp.h"
#include "device/DeviceLink.h"
#include "ui/Globals.h"

#include "ui/RemoteDlg.h"
#include "ui/Strings.h"

#ifndef QBREMOTE_VERSION
// Used when the build defines no version of its own.
#define QBREMOTE_VERSION "0"
#endif

CommandLine ParseCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  QStringList args;
  // The program's own name stays in the list, since QCommandLineParser skips the first entry.
  for (int i = 0; i < argc; ++i) {
    const QString arg = QString::fromLocal8Bit(argv[i]);
    // The demo option is declared without a value because its file may be left out, and Qt refuses
    // a value attached to such an option. So --demo=a.syx becomes --demo and a.syx, 7 being the
    // length of "--demo="; a bare --demo= leaves an empty argument, which is refused below.
    if (i > 0 && arg.startsWith(QStringLiteral("--demo=")))  // --demo=FILE as --demo FILE
      args << QStringLiteral("--demo") << arg.mid(7);
    else
      args << arg;
  }
  QCommandLineParser parser;
  const QCommandLineOption help({"h", "help"}, {});
  const QCommandLineOption version("version", {});
  const QCommandLineOption demo("demo", {});
  const QCommandLineOption unitPresent("unit-present", {});
  const QCommandLineOption input("input", {}, "NAME");
  const QCommandLineOption output("output", {}, "NAME");
  parser.addOptions({help, version, demo, unitPresent, input, output});
  if (!parser.parse(args)) {
    if (const QStringList unknown = parser.unknownOptionNames(); !unknown.isEmpty()) {
      const QString& name = unknown.front();
      // Qt gives the name without its dashes: x is reported as -x, foo as --foo.
      line.error =
          "unknown option " + std::string(name.size() == 1 ? "-" : "--") + name.toStdString();
    } else {
      // The one other way to fail: an option that takes a name came last.
      line.error = qb::PortOptionNeedsName(args.back().toStdString());
    }
    return line;
  }
  // Set before the checks that follow, so --help with a stray argument carries both the help flag
  // and an error.
  line.help = parser.isSet(help);
  line.version = parser.isSet(version);
  line.demo = parser.isSet(demo);
  // The one argument: the backup file the demo unit starts from.
  QStringList extra = parser.positionalArguments();
  // Without --demo a lone a.syx is unexpected. With --demo a.syx b.syx the first is taken and the
  // second is reported.
  if (line.demo && !extra.isEmpty()) {
    line.demoFile = extra.takeFirst().toStdString();
    if (line.demoFile.empty()) {
      line.error = "--demo needs a backup file name, or none";
      return line;
    }
  }
  if (!extra.isEmpty()) {
    line.error = "unexpected argument " + extra.front().toStdString();
    return line;
  }
  line.unitPresent = parser.isSet(unitPresent);
  // An option that is absent leaves its field empty, while one given an empty name, as in
  // --input=, is an error. An empty field in a valid line therefore means the option was not
  // given.
  for (const auto& [option, name] : {std::pair{&input, &line.input}, {&output, &line.output}}) {
    if (!parser.isSet(*option)) continue;
    *name = parser.value(*option).toStdString();
    if (name->empty()) {
      line.error = qb::PortOptionNeedsName("--" + option->names().front().toStdString());
      return line;
    }
  }
  line.error = qb::CheckPortOptions(line.demo, line.input, line.output);
  return line;
}

std::string UsageText() {
  return std::string("Usage: ") + qbtext::kProgramName +
         " [--demo [FILE.syx]] [--input NAME --output NAME] [--unit-present]\n"
         "Remote control for the Quillbeck 8x8/s MIDI interface: SMPTE settings, timecode\n"
         "writer and named configurations.\n"
         "\n"
         "  --demo [FILE.syx]\n"
         "                  run against an emulated unit inside the program; nothing is\n"
         "                  sent to any MIDI port. With a backup file (Back Up Unit,\n"
         "                  qbctl backup) the unit starts with its settings and programs\n"
         "  --input NAME    with --output, the MIDI ports to use for this run instead of\n"
         "  --output NAME   finding the unit (names as Hardware > Choose Ports lists them,\n"
         "                  or JACK's client:port); --input=NAME works as well\n"
         "  --unit-present  exit with status 0 when the unit is found as at start (its\n"
         "                  ports' names, or its answer), 1 when not, without a window\n"
         "  --version       print the version and exit\n"
         "  -h, --help      print this help and exit\n"
         "\n"
         "KVMIDI_API (jack, alsa, virtual; jack-jackd or jack-pipewire: JACK on that\n"
         "JACK library) chooses the MIDI transport; QBREMOTE_REGISTRY names the settings\n"
         "file.\n";
}

std::string VersionText() {
  return std::string(qbtext::kProgramName) + " " + QBREMOTE_VERSION + "\n";
}

int UnitPresent(const CommandLine& line) {
  // Testing the input alone is enough, since a valid line names both ports or neither. A chosen
  // pair is looked up by name and not probed.
  if (!line.input.empty())
    return InputPortExists(line.input.c_str()) && OutputPortExists(line.output.c_str());
  // The names are tried first, so the outputs are asked only when no pair is found by name.
  if (FindUnitPorts().found()) return 1;
  // As the program finds it: by its answer, the remembered pair's output asked first.
  qb::store::RememberedPorts remembered;
  (void)qb::store::ReadRememberedPorts(theApp, remembered);  // none: no output goes first
  return ProbeUnitPorts(remembered.output).found() ? 1 : 0;
}

// Blocks until the window closes; how it was closed does not change the result.
int InitInstance(qb::ReadClock* readClock) {
  CRemoteDlg dlg(g_deviceLink, g_configList, readClock);
  dlg.DoModal();
  return 0;
}
