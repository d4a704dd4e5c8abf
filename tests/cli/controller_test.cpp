// qbctl's commands in process, over the port library's virtual backend with the emulated
// unit, where what reaches the unit can be counted.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli/Controller.h"
#include "config/ConfigList.h"
#include "device/BackupFile.h"
#include "emulator/VirtualUnit.h"
#include "portlib/include/kvmidi/KvMidiExtensions.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/text_file.h"

namespace {

using namespace qb::cli;

class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("qbctl-controller-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    setenv("QBREMOTE_REGISTRY", (dir_ / "settings").c_str(), 1);
    kvmidi::virt::activate();
    unit_ = std::make_unique<qb::emu::VirtualUnit>(
        qb::emu::VirtualUnit::Timing::RealTime, qb::kUsbInputPortName, qb::kUsbOutputPortName,
        [this](const qb::emu::Bytes& message, std::uint64_t) {
          ++received_;
          if (message.size() >= 20) {
            const int written = ++written_;
            // Runs under the unit's lock, where its engine may be scripted.
            const int silentAfter = silentAfterWrites_.load();
            if (silentAfter != 0 && written >= silentAfter) engine_->faults.silent = true;
          }
        });
    engine_ = unit_->with([](qb::emu::UnitEngine& engine) { return &engine; });
  }
  void TearDown() override {
    link_.CloseDevice();
    unit_.reset();
    std::filesystem::remove_all(dir_);
  }

  // Runs one command on a fresh mirror, as each qbctl run has one; its output in `out_`.
  int Run(std::vector<std::string> words, bool json = false) {
    CommandLine line;
    line.words = std::move(words);
    line.json = json;
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    Controller controller(link_, out, err);
    const int status = controller.Run(line);
    link_.CloseDevice();
    out_ = Slurp(out);
    err_ = Slurp(err);
    return status;
  }
  static std::string Slurp(std::FILE* file) {
    std::rewind(file);
    std::string text;
    for (int c; (c = std::fgetc(file)) != EOF;)
      text += static_cast<char>(c);
    std::fclose(file);
    return text;
  }

  std::filesystem::path dir_;
  std::unique_ptr<qb::emu::VirtualUnit> unit_;
  std::atomic<int> received_{0};
  std::atomic<int> written_{0};  // long messages: programs and settings sent to the unit
  // The unit takes this many writes (0: any number), then answers nothing.
  std::atomic<int> silentAfterWrites_{0};
  qb::emu::UnitEngine* engine_ = nullptr;
  CDeviceLink link_;
  std::string out_, err_;
};

TEST_F(ControllerTest, BackupThenRestoreRoundTripsByteForByte) {
  unit_->with([](qb::emu::UnitEngine& engine) {
    engine.settings.smpte.format = Fps25;
    engine.settings.smpte.startHours = 12;
    engine.settings.smpte.startFrames = 24;
    engine.settings.smpte.userBits[3] = 0xA;
    engine.settings.smpte.userBitsExtra = 0x21;
    engine.settings.activeProgram = 5;
    for (int p = 0; p < kPatchbayProgramCount; ++p)
      for (int x = 0; x < kPatchbaySize; ++x)
        engine.programs[p][x] = static_cast<std::uint8_t>((x * 7 + p) % 3 == 0);
  });
  const std::string first = (dir_ / "first.syx").string();
  ASSERT_EQ(Run({"backup", first}), kExitOk) << err_;
  const std::vector<std::uint8_t> saved = qbtest::ReadByteFile(first);
  ASSERT_EQ(saved.size(), qb::kBackupFileSize);

  // The unit changed meanwhile: the restore puts every byte back.
  unit_->with([](qb::emu::UnitEngine& engine) {
    CopySettings(engine.settings.smpte, FactoryConfigTable[5]);
    engine.settings.activeProgram = 0;
    for (auto& program : engine.programs)
      program.fill(1);
  });
  ASSERT_EQ(Run({"restore", first}), kExitOk) << err_;
  EXPECT_NE(out_.find("all confirmed"), std::string::npos) << out_;

  const std::string second = (dir_ / "second.syx").string();
  ASSERT_EQ(Run({"backup", second}), kExitOk) << err_;
  EXPECT_EQ(qbtest::ReadByteFile(second), saved);
  unit_->with([](qb::emu::UnitEngine& engine) {
    EXPECT_EQ(engine.settings.activeProgram, 5);
    EXPECT_EQ(engine.settings.smpte.userBitsExtra, 0x21) << "the byte no window edits too";
  });
}

TEST_F(ControllerTest, ARefusedFileSendsNothing) {
  const std::string file = (dir_ / "unit.syx").string();
  ASSERT_EQ(Run({"backup", file}), kExitOk) << err_;
  std::vector<std::uint8_t> bytes = qbtest::ReadByteFile(file);
  const std::vector<std::vector<std::uint8_t>> damaged = {
      {bytes.begin(), bytes.begin() + 150},  // truncated
      [&] {
        auto b = bytes;
        b[27 + 5 * 28 + 12] = 0x40;  // a damaged patchbay byte in program 6
        return b;
      }(),
      {0x4D, 0x54, 0x68, 0x64, 0x00, 0x00, 0x00, 0x06},  // a MIDI file
  };
  for (const auto& b : damaged) {
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<long>(b.size()));
    kvmidi::virt::flush();
    const int before = received_.load();
    EXPECT_EQ(Run({"restore", file}), kExitUsage);
    EXPECT_NE(err_.find("is refused, nothing was sent"), std::string::npos) << err_;
    kvmidi::virt::flush();
    EXPECT_EQ(received_.load(), before) << "nothing on the wire: " << err_;
  }
}

TEST_F(ControllerTest, RestoreNamesWhatTheUnitDidNotConfirm) {
  const std::string file = (dir_ / "unit.syx").string();
  ASSERT_EQ(Run({"backup", file}), kExitOk) << err_;
  // Every PatchbayData reply now names the wrong program: no program can be confirmed.
  unit_->with([](qb::emu::UnitEngine& engine) { engine.faults.wrongProgram = true; });
  EXPECT_EQ(Run({"restore", file}), kExitFailed);
  EXPECT_NE(
      err_.find("the unit differs from " + file + " in: patchbay program 1, patchbay program 2"),
      std::string::npos)
      << err_;
  EXPECT_EQ(err_.find("the settings"), std::string::npos) << "the settings were confirmed";
}

// The unit goes away while the programs are sent: the message says so, and names what
// was not confirmed and what was not sent.
TEST_F(ControllerTest, RestoreSaysWhenTheUnitWentAway) {
  const std::string file = (dir_ / "unit.syx").string();
  ASSERT_EQ(Run({"backup", file}), kExitOk) << err_;
  // The unit leaves once two programs of the restore have arrived (long messages: opening
  // sends only short requests). It answers nothing from the second on, so that how far the
  // restore gets does not hang on how soon its ports are gone.
  silentAfterWrites_ = 2;
  std::thread leaver([&] {
    while (written_.load() < 2)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    unit_.reset();
  });
  EXPECT_EQ(Run({"restore", file}), kExitFailed);
  leaver.join();
  EXPECT_EQ(err_.rfind("qbctl: unit lost during the restore: the unit differs from " + file +
                           " in: patchbay program ",
                       0),
            0u)
      << err_;
  EXPECT_NE(err_.find("patchbay program 8 (not sent), the settings (not sent)\n"),
            std::string::npos)
      << err_;
}

TEST_F(ControllerTest, ASilentUnitFailsWithWhatToDo) {
  unit_->with([](qb::emu::UnitEngine& engine) { engine.faults.silent = true; });
  EXPECT_EQ(Run({"get"}), kExitFailed);
  EXPECT_EQ(err_.rfind("qbctl: the unit's ports are open but the unit does not answer", 0), 0u)
      << err_;
  EXPECT_EQ(out_, "") << "no settings shown that were never read";
}

// get sends the start-up traffic and no more: two WriterStops, four settings requests and four
// requests per patchbay program. The settings the synchronisation confirmed are not read again.
TEST_F(ControllerTest, GetSendsOnlyTheStartUpTraffic) {
  ASSERT_EQ(Run({"get"}), kExitOk) << err_;
  EXPECT_EQ(received_.load(), 2 + 4 + 8 * 4);
  EXPECT_NE(out_.find("format:"), std::string::npos) << out_;
}

TEST_F(ControllerTest, SetSendsAndConfirms) {
  ASSERT_EQ(Run({"set", "start", "10:20:30:15"}), kExitOk) << err_;
  unit_->with([](qb::emu::UnitEngine& engine) {
    EXPECT_EQ(engine.settings.smpte.startHours, 10);
    EXPECT_EQ(engine.settings.smpte.startMinutes, 20);
    EXPECT_EQ(engine.settings.smpte.startSeconds, 30);
    EXPECT_EQ(engine.settings.smpte.startFrames, 15);
  });
  // At 24 fps the frames stop at 23, checked against the unit's own format.
  unit_->with([](qb::emu::UnitEngine& engine) { engine.settings.smpte.format = Fps24; });
  EXPECT_EQ(Run({"set", "start", "00:00:00:27"}), kExitUsage);
  EXPECT_NE(err_.find("at 24 fps the frames go up to 23"), std::string::npos) << err_;
}

// A change the unit took without confirming it is said to be possibly applied, not failed.
TEST_F(ControllerTest, AnUnconfirmedSetSaysItMayHaveBeenApplied) {
  silentAfterWrites_ = 1;
  EXPECT_EQ(Run({"set", "flywheel", "12"}), kExitFailed);
  EXPECT_EQ(err_,
            "qbctl: the unit did not confirm the new flywheel: it may have been applied "
            "(qbctl get shows what the unit holds)\n");
  unit_->with([](qb::emu::UnitEngine& engine) { EXPECT_EQ(engine.settings.smpte.flywheel, 12); });
}

// `get` and `config list` name the same active configuration, or none, after each change.
TEST_F(ControllerTest, GetAndTheListAgreeOnTheActiveConfiguration) {
  const auto listed = [this] {
    EXPECT_EQ(Run({"config", "list"}, true), kExitOk) << err_;
    std::vector<std::string> active;
    for (const auto& entry : nlohmann::json::parse(out_))
      if (entry.at("active").get<bool>()) active.push_back(entry.at("name"));
    return active;
  };
  const auto got = [this] {
    EXPECT_EQ(Run({"get"}, true), kExitOk) << err_;
    const auto name = nlohmann::json::parse(out_).at("name");
    return name.is_null() ? std::string() : name.get<std::string>();
  };
  ASSERT_EQ(Run({"config", "apply", "Audio for Film"}), kExitOk) << err_;
  EXPECT_EQ(got(), "Audio for Film");
  EXPECT_EQ(listed(), std::vector<std::string>{"Audio for Film"});

  // A setting that no saved configuration holds: none is active, in both.
  ASSERT_EQ(Run({"set", "start", "10:20:30:15"}), kExitOk) << err_;
  EXPECT_EQ(got(), "");
  EXPECT_EQ(listed(), std::vector<std::string>{});

  ASSERT_EQ(Run({"config", "save", "Late Show"}), kExitOk) << err_;
  EXPECT_EQ(got(), "Late Show");
  EXPECT_EQ(listed(), std::vector<std::string>{"Late Show"});
}

// A unit reporting values it cannot hold: get says so and fails, and nothing built on them
// is sent, saved, or backed up unless forced.
TEST_F(ControllerTest, OutOfRangeSettingsAreSaidAndNeverSentSavedOrBackedUp) {
  unit_->with([](qb::emu::UnitEngine& engine) {
    engine.settings.smpte.flywheel = 127;
    engine.settings.smpte.format = 7;
    engine.settings.smpte.startHours = 99;
    engine.settings.smpte.userBits[0] = 0x7F;
    engine.settings.activeProgram = 8;
  });
  const std::string said =
      "qbctl: the unit reported values out of range: flywheel 127, format 7, start time "
      "99:01:00:00, user bits 7F, program 9";
  EXPECT_EQ(Run({"get"}), kExitFailed);
  EXPECT_EQ(err_, said + "\n");
  EXPECT_NE(out_.find("flywheel:      127"), std::string::npos) << out_;

  EXPECT_EQ(Run({"set", "format", "25"}), kExitFailed);
  // The format given is in range; what stays out of range holds the send back.
  EXPECT_EQ(err_,
            "qbctl: the unit reported values out of range: flywheel 127, start time 99:01:00:00, "
            "user bits 7F, program 9; nothing was sent: set those too, or apply a "
            "configuration\n");
  EXPECT_EQ(Run({"config", "save", "Bad"}), kExitFailed);
  EXPECT_EQ(err_, said + "; nothing was saved\n");
  const std::string file = (dir_ / "bad.syx").string();
  EXPECT_EQ(Run({"backup", file}), kExitFailed);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(written_, 0) << "nothing long reached the unit";
  unit_->with([](qb::emu::UnitEngine& engine) { EXPECT_EQ(engine.settings.smpte.format, 7); });

  CommandLine forced;
  forced.words = {"backup", file};
  forced.force = true;
  {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    Controller controller(link_, out, err);
    EXPECT_EQ(controller.Run(forced), kExitOk);
    link_.CloseDevice();
    std::fclose(out);
    std::fclose(err);
  }
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(Run({"config", "list"}), kExitOk);
  EXPECT_EQ(out_.find("Bad"), std::string::npos) << out_;
}

// When the settings file cannot be read or written, what failed is named: the file and why.
TEST_F(ControllerTest, AFailingSettingsFileIsNamedWithItsReason) {
  // Unreachable: its folder is a plain file.
  const std::string blocker = (dir_ / "not-a-folder").string();
  std::ofstream{blocker};
  const std::string unreachable = blocker + "/settings";
  setenv("QBREMOTE_REGISTRY", unreachable.c_str(), 1);
  EXPECT_EQ(Run({"config", "list"}), kExitFailed);
  EXPECT_EQ(err_, "qbctl: cannot read the configurations from the settings file " + unreachable +
                      ": " + std::strerror(ENOTDIR) + "\n");

  // Unwritable: saves fail as on a full disk, while reading still works.
  const std::string file = (dir_ / "settings").string();
  setenv("QBREMOTE_REGISTRY", file.c_str(), 1);
  ASSERT_EQ(Run({"config", "list"}), kExitOk) << err_;  // writes the factory set
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"config", "save", "Show"},
        std::vector<std::string>{"config", "restore-factory", "Audio for Film"}}) {
    // Room for qbctl's message, none for the settings file.
    ASSERT_GT(std::filesystem::file_size(file), 1024u);
    const qbtest::FileSizeLimit full(1024);
    EXPECT_EQ(Run(words), kExitFailed) << words[1];
    EXPECT_EQ(err_, "qbctl: could not write the settings file " + file + ": " +
                        std::strerror(EFBIG) + "\n");
  }
}

// Help, dispatch and the bash completion go by one table: the completion offers exactly the
// table's commands, and each has its own help.
TEST(CommandTable, TheCompletionOffersTheTablesCommands) {
  std::ifstream file(QBCTL_COMPLETION_PATH);
  const std::string text((std::istreambuf_iterator<char>(file)), {});
  const std::string marker = "0) words=\"";
  const std::size_t at = text.find(marker);
  ASSERT_NE(at, std::string::npos) << "the completion's list of commands";
  std::istringstream list(
      text.substr(at + marker.size(), text.find('"', at + marker.size()) - at - marker.size()));
  std::vector<std::string> offered;
  for (std::string word; list >> word;)
    offered.push_back(word);
  EXPECT_EQ(offered, Controller::CommandNames());
  for (const std::string& name : Controller::CommandNames()) {
    ASSERT_NE(Controller::HelpText(name), nullptr) << name;
    EXPECT_EQ(std::string(Controller::HelpText(name)).rfind("Usage: qbctl " + name, 0), 0u) << name;
  }
}

}  // namespace
