// The registry's operations: keys, values, names, handles and the file they end up in.
#include <algorithm>
#include <cstring>

#include "tests/config/registry/registry_fixture.h"

namespace {

using RegistryTest = RegistryFixture;

// Every value reads back exactly as it was set, its type and bytes, whatever form the file
// gives it.
struct RoundTripCase {
  // An empty name stands for the key's default value, which the file writes as @ instead of a
  // quoted name.
  const char* name;
  std::uint32_t type;
  std::string data;  // as set, and as read after the file was written and loaded again
  // Null leaves the text unchecked, as for "Long", whose value is wrapped over several lines; its
  // bytes are still compared after the reload.
  const char* line;  // expected line in the file, or null
};

// All cases go into one key, and the file is read only once both handles are closed. The text is
// checked first, then the key is opened again by its full path and each value compared with what
// was set.
TEST_F(RegistryTest, ValuesRoundTripThroughTheFile) {
  std::string longData;
  for (int i = 0; i < 100; ++i)
    longData.push_back(static_cast<char>(i));
  // Built by count, because a std::string made from the literal "\0" would stop at the NUL and be
  // empty.
  const std::string nul(1, '\0');
  const RoundTripCase cases[] = {
      // Text with its terminating NUL is written as text; the text form reads back with one.
      {"Terminated", REG_SZ, "x" + nul, "\"Terminated\"=\"x\""},
      {"Say \"hi\" \\ back", REG_SZ, "C:\\dir\\\"x\"" + nul,
       "\"Say \\\"hi\\\" \\\\ back\"=\"C:\\\\dir\\\\\\\"x\\\"\""},
      {"Empty text", REG_SZ, nul, "\"Empty text\"=\"\""},
      {"", REG_SZ, "default" + nul, "@=\"default\""},
      // A backslash at the end of a text is no continuation of the line.
      {"Folder", REG_SZ, "C:\\" + nul, "\"Folder\"=\"C:\\\\\""},
      // Text without its NUL, or with more than one, keeps its bytes as hex.
      {"Plain", REG_SZ, "hello", "\"Plain\"=hex(1):68,65,6c,6c,6f"},
      {"Empty", REG_SZ, "", "\"Empty\"=hex(1):"},
      {"Two NULs", REG_SZ, "a" + nul + nul, "\"Two NULs\"=hex(1):61,00,00"},
      {"Two lines", REG_SZ, "a\nb", "\"Two lines\"=hex(1):61,0a,62"},
      {"Byte", REG_BINARY, "\x0a", "\"Byte\"=hex:0a"},
      {"Nothing", REG_BINARY, "", "\"Nothing\"=hex:"},
      {"Long", REG_BINARY, longData, nullptr},
      {"Word", REG_DWORD, "\x78\x56\x34\x12", "\"Word\"=dword:12345678"},
      {"Multi", 7, "a" + nul + "b" + nul + nul, "\"Multi\"=hex(7):61,00,62,00,00"},
  };
  HKEY app = CreateApp();
  HKEY key{};
  ASSERT_EQ(QbRegCreateKey(app, "Round Trip", KEY_ALL_ACCESS, &key), kRegOk);
  for (const RoundTripCase& c : cases) {
    // The size leaves out the terminator std::string keeps for itself, so "Plain" stores 5 bytes
    // without a NUL, while "Terminated" stores 2, the x and its NUL. That difference decides
    // between the text and the hex form.
    ASSERT_EQ(QbRegSetValue(key, c.name, c.type, c.data.data(),
                            static_cast<std::uint32_t>(c.data.size())),
              kRegOk)
        << c.name;
  }
  EXPECT_EQ(QbRegCloseKey(key), kRegOk);
  EXPECT_EQ(QbRegCloseKey(app), kRegOk);

  std::string text = ReadText(file_);
  // With a start position of 0, rfind can match only at the very beginning, so this tests that the
  // file starts with the header.
  EXPECT_EQ(text.rfind(kFileHeader, 0), 0u);
  EXPECT_NE(text.find(std::string(kRoot) + "\\Round Trip]\n"), std::string::npos);
  std::istringstream lines(text);
  int continued = 0;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_LE(line.size(), 80u) << line;
    // A text value's line ends in its closing quote, so "Folder", whose data ends in a backslash,
    // is not counted here.
    if (!line.empty() && line.back() == '\\') ++continued;
  }
  // 100 bytes as two digits each with 99 commas make 299 characters, and the name and hex: bring
  // that to 310. At no more than 80 a line this needs at least four lines, so three of them end in
  // a backslash.
  EXPECT_GE(continued, 3) << "a 100-byte value continues over several lines";
  for (const RoundTripCase& c : cases) {
    if (!c.line) continue;
    // The newlines on both sides demand a whole line. Without them "Empty"=hex(1): would also
    // match if stray bytes followed it.
    EXPECT_NE(text.find(std::string("\n") + c.line + "\n"), std::string::npos) << c.line;
  }

  ASSERT_EQ(QbRegOpenKey(HKEY_CURRENT_USER, (std::string(kAppPath) + "\\Round Trip").c_str(),
                         KEY_READ, &key),
            kRegOk);
  for (const RoundTripCase& c : cases) {
    std::uint32_t type = 0;
    EXPECT_EQ(Query(key, c.name, &type), c.data) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
  }
  EXPECT_EQ(QbRegCloseKey(key), kRegOk);
}

// The size argument works both ways: it gives the buffer's capacity going in and the value's
// length coming out, so it has to be set again before a read that fills the buffer.
TEST_F(RegistryTest, QueryValueReportsSizeAndRefusesShortBuffers) {
  HKEY app = CreateApp();
  ASSERT_EQ(QbRegSetValue(app, "Four", REG_BINARY, "\x01\x02\x03\x04", 4), kRegOk);

  std::uint8_t buf[8] = {0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee};
  // One byte less than the value's four, the largest capacity that must still be refused.
  std::uint32_t size = 3;
  EXPECT_EQ(QbRegQueryValue(app, "Four", nullptr, buf, &size), kRegMoreData);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(buf[0], 0xee) << "a refused read leaves the buffer alone";

  // Without a buffer the call only asks for type and length, so a capacity of 0 is no error here.
  size = 0;
  std::uint32_t type = 0;
  EXPECT_EQ(QbRegQueryValue(app, "four", &type, nullptr, &size), kRegOk);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(type, REG_BINARY);

  size = sizeof buf;
  EXPECT_EQ(QbRegQueryValue(app, "FOUR", nullptr, buf, &size), kRegOk);
  EXPECT_EQ(size, 4u);
  // The fifth byte compared is the 0xee filler from the initialisation, which shows that the read
  // stopped after four bytes.
  EXPECT_EQ(std::memcmp(buf, "\x01\x02\x03\x04\xee", 5), 0);

  EXPECT_EQ(QbRegQueryValue(app, "Five", nullptr, buf, &size), kRegNotFound);
  EXPECT_EQ(QbRegQueryValue(app, "Four", nullptr, buf, nullptr), kRegInvalidParameter);
  EXPECT_EQ(QbRegCloseKey(app), kRegOk);
}

TEST_F(RegistryTest, NamesIgnoreCaseAndKeepTheirCase) {
  HKEY app = CreateApp();
  HKEY key{};
  bool created = false;
  ASSERT_EQ(QbRegCreateKey(app, "Mixed Case", KEY_ALL_ACCESS, &key, &created), kRegOk);
  EXPECT_TRUE(created);
  EXPECT_EQ(QbRegCloseKey(key), kRegOk);
  ASSERT_EQ(QbRegCreateKey(app, "MIXED case", KEY_ALL_ACCESS, &key, &created), kRegOk);
  // The flag was true from the first call, so this also shows that opening an existing key writes
  // false to it.
  EXPECT_FALSE(created);
  ASSERT_EQ(QbRegSetValue(key, "Format", REG_BINARY, "\x01", 1), kRegOk);
  // The second set replaces the data but not the spelling: the file must show "Format", from the
  // first set, with 02, from this one.
  ASSERT_EQ(QbRegSetValue(key, "FORMAT", REG_BINARY, "\x02", 1), kRegOk);
  EXPECT_EQ(QbRegCloseKey(key), kRegOk);
  EXPECT_EQ(QbRegCloseKey(app), kRegOk);

  std::string text = ReadText(file_);
  // The section line, a single value line and the blank line must follow each other directly, so a
  // separate "FORMAT" value would fail the match.
  EXPECT_NE(text.find("\\Mixed Case]\n\"Format\"=hex:02\n\n"), std::string::npos) << text;

  app = OpenApp(KEY_READ);
  std::uint32_t count = 0;
  ASSERT_EQ(QbRegQueryInfoKey(app, &count, nullptr), kRegOk);
  EXPECT_EQ(count, 1u);
  char name[64];
  std::uint32_t size = sizeof name;
  ASSERT_EQ(QbRegEnumKey(app, 0, name, &size), kRegOk);
  EXPECT_STREQ(name, "Mixed Case");
  ASSERT_EQ(QbRegOpenKey(app, "mixed CASE", KEY_READ, &key), kRegOk);
  EXPECT_EQ(Query(key, "format"), "\x02");
  EXPECT_EQ(QbRegCloseKey(key), kRegOk);
  EXPECT_EQ(QbRegCloseKey(app), kRegOk);
}

TEST_F(RegistryTest, SubkeysEnumerateInNameOrderIgnoringCase) {
  // Sections in the file in scrambled order, plus keys created afterwards.
  WriteText(file_, std::string(kFileHeader) + kRoot + "\\Keys\\delta]\n\n" + kRoot +
                       "\\Keys\\_under]\n\n" + kRoot + "\\Keys\\Bravo]\n\n");
  HKEY app = OpenApp();
  HKEY keys{};
  // The file has no section for "Keys" itself; the sections below it are enough for the key to
  // exist.
  ASSERT_EQ(QbRegOpenKey(app, "Keys", KEY_ALL_ACCESS, &keys), kRegOk);
  for (const char* name : {"Charlie", "alpha"}) {
    HKEY k{};
    ASSERT_EQ(QbRegCreateKey(keys, name, KEY_ALL_ACCESS, &k), kRegOk);
    EXPECT_EQ(QbRegCloseKey(k), kRegOk);
  }
  std::vector<std::string> names;
  char name[16];
  std::uint32_t size = sizeof name;
  for (std::uint32_t i = 0; QbRegEnumKey(keys, i, name, &size) == kRegOk; ++i) {
    EXPECT_EQ(size, std::strlen(name));
    names.push_back(name);
    // The call replaced the capacity with the name's length. Left at 5 after "alpha", it would be
    // too small for "Bravo" and its NUL, and the loop would end early.
    size = sizeof name;
  }
  // The underscore comes last because names compare as if in upper case: '_' is 0x5f, above 'Z' at
  // 0x5a but below 'a' at 0x61. Folding to lower case would put "_under" first.
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Bravo", "Charlie", "delta", "_under"}));
  EXPECT_EQ(QbRegEnumKey(keys, 5, name, &size), kRegNoMoreItems);
  size = 5;  // "alpha" needs 6 with its NUL
  EXPECT_EQ(QbRegEnumKey(keys, 0, name, &size), kRegMoreData);
  // A refused call reports the room needed with the NUL, 6, whereas a successful one reports the
  // length without it, 5.
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(QbRegCloseKey(keys), kRegOk);
  EXPECT_EQ(QbRegCloseKey(app), kRegOk);
}

TEST_F(RegistryTest, DeleteTreeRemovesEverythingBelow) {
  HKEY app = CreateApp();
  HKEY key{};
  // Creating a path also creates the keys on the way, so A and A\B come into being here without a
  // value of their own.
  for (const char* path : {"A\\B\\C", "A\\B\\D", "A\\E"}) {
    ASSERT_EQ(QbRegCreateKey(app, path, KEY_ALL_ACCESS, &key), kRegOk);
    EXPECT_EQ(QbRegSetValue(key, "V", REG_BINARY, "\x01", 1), kRegOk);
    EXPECT_EQ(QbRegCloseKey(key), kRegOk);
  }
  HKEY held{};
  // This handle stays open across the deletion of its key. Afterwards it can no longer store
  // anything, but it is still a valid handle that has to be closed.
  ASSERT_EQ(QbRegOpenKey(app, "A\\B\\C", KEY_ALL_ACCESS, &held), kRegOk);

  EXPECT_EQ(QbRegDeleteTree(app, "a\\b"), kRegOk);
  EXPECT_EQ(QbRegOpenKey(app, "A\\B", KEY_READ, &key), kRegNotFound);
  // The variable still held a closed handle from the loop above; a failed open resets it to the
  // null handle.
  EXPECT_EQ(key, HKEY{});
  EXPECT_EQ(QbRegSetValue(held, "V", REG_BINARY, "\x02", 1), kRegKeyDeleted);
  EXPECT_EQ(QbRegCloseKey(held), kRegOk);
  EXPECT_EQ(QbRegDeleteTree(app, "A\\B"), kRegNotFound);
  ASSERT_EQ(QbRegOpenKey(app, "A\\E", KEY_READ, &key), kRegOk);
  EXPECT_EQ(QbRegCloseKey(key), kRegOk);
  EXPECT_EQ(QbRegCloseKey(app), kRegOk);

  std::string text = ReadText(file_);
  EXPECT_EQ(text.find("\\B"), std::string::npos) << text;
  EXPECT_NE(text.find("\\A\\E]"), std::string::npos) << text;

  // The keys above the application key stay; the application key itself can go.
  HKEY software{};
  ASSERT_EQ(QbRegOpenKey(HKEY_CURRENT_USER, "Software", KEY_ALL_ACCESS, &software), kRegOk);
  // The handle was opened with full access, so the refusal comes from the key's place above the
  // application key and not from the handle's rights.
  EXPECT_EQ(QbRegDeleteTree(software, "Vorlane"), kRegAccessDenied);
  EXPECT_EQ(QbRegDeleteTree(software, "Vorlane\\Quillbeck8x8RC"), kRegOk);
  EXPECT_EQ(QbRegCloseKey(software), kRegOk);
  // With the application key gone, the file remains but holds nothing except its header.
  EXPECT_EQ(ReadText(file_), kFileHeader);
  EXPECT_EQ(QbRegOpenKey(HKEY_CURRENT_USER, kAppPath, KEY_READ, &key), kRegNotFound);
}

TEST_F(RegistryTest, KeyNamesSplitAtBackslashesAndBadNamesAreRefused) {
  HKEY app = CreateApp();
  HKEY key{};
  ASSERT_EQ(QbRegCreateKey(app, "Outer\\Inner", KEY_ALL_ACCESS, &key), kRegOk);
  EXPECT_EQ(QbRegCloseKey(key), kRegOk);
  ASSERT_EQ(QbRegOpenKey(app, "Outer", KEY_READ, &key), kRegOk);
  char name[16];
  std::uint32_t size = sizeof name;
  EXPECT_EQ(QbRegEnumKey(key, 0, name, &size), kRegOk);
  EXPECT_STREQ(name, "Inner");
  EXPECT_EQ(QbRegCloseKey(key), kRegOk);

  // One character over the limit; the 255 character name further down is the longest accepted.
  const std::string tooLong(256, 'x');
  for (const char* bad :
       {"\\Lead", "Trail\\", "Dou\\\\ble", "new\nline", "tab\there", tooLong.c_str()}) {
    EXPECT_EQ(QbRegCreateKey(app, bad, KEY_ALL_ACCESS, &key), kRegInvalidName) << bad;
    EXPECT_EQ(key, HKEY{});
  }
  // Value names are held to the same rule on control characters as key names.
  EXPECT_EQ(QbRegSetValue(app, "bad\rname", REG_BINARY, "", 0), kRegInvalidName);
  ASSERT_EQ(QbRegCreateKey(app, std::string(255, 'y').c_str(), KEY_ALL_ACCESS, &key), kRegOk);
  EXPECT_EQ(QbRegCloseKey(key), kRegOk);

  // An empty name opens the key itself.
  ASSERT_EQ(QbRegCreateKey(app, "", KEY_ALL_ACCESS, &key), kRegOk);
  EXPECT_EQ(QbRegSetValue(key, "Here", REG_BINARY, "\x05", 1), kRegOk);
  EXPECT_EQ(QbRegCloseKey(key), kRegOk);
  // The value was set through another handle to the same key, and this one, open all along, sees
  // it without being opened again.
  EXPECT_EQ(Query(app, "Here"), "\x05");
  EXPECT_EQ(QbRegCloseKey(app), kRegOk);
}

TEST_F(RegistryTest, HandlesEnforceAccessAndTheFixedKeys) {
  HKEY app = CreateApp();
  EXPECT_EQ(QbRegSetValue(app, "V", REG_BINARY, "\x01", 1), kRegOk);
  EXPECT_EQ(QbRegCloseKey(app), kRegOk);

  HKEY reader = OpenApp(KEY_READ);
  HKEY writer = OpenApp(KEY_WRITE);
  HKEY key{};
  EXPECT_EQ(QbRegSetValue(reader, "V", REG_BINARY, "\x02", 1), kRegAccessDenied);
  EXPECT_EQ(QbRegCreateKey(reader, "New", KEY_ALL_ACCESS, &key), kRegAccessDenied);
  // No key "New" exists, since its creation was just refused. The answer is still access denied
  // and not "not found", so the handle's rights are checked first.
  EXPECT_EQ(QbRegDeleteTree(reader, "New"), kRegAccessDenied);
  std::uint32_t size = 0;
  // KEY_WRITE does not include reading, not even asking for a value's size.
  EXPECT_EQ(QbRegQueryValue(writer, "V", nullptr, nullptr, &size), kRegAccessDenied);
  EXPECT_EQ(QbRegSetValue(writer, "V", REG_BINARY, "\x02", 1), kRegOk);
  EXPECT_EQ(Query(reader, "V"), "\x02");
  EXPECT_EQ(QbRegCloseKey(writer), kRegOk);
  EXPECT_EQ(QbRegCloseKey(reader), kRegOk);

  // Above the application key nothing can be stored.
  HKEY software{};
  ASSERT_EQ(QbRegOpenKey(HKEY_CURRENT_USER, "Software", KEY_ALL_ACCESS, &software), kRegOk);
  EXPECT_EQ(QbRegSetValue(software, "V", REG_BINARY, "\x01", 1), kRegAccessDenied);
  EXPECT_EQ(QbRegCreateKey(software, "Other", KEY_ALL_ACCESS, &key), kRegAccessDenied);
  EXPECT_EQ(QbRegCreateKey(software, "Vorlane\\Other", KEY_ALL_ACCESS, &key), kRegAccessDenied);
  EXPECT_EQ(key, HKEY{});
  EXPECT_EQ(QbRegCloseKey(software), kRegOk);

  // Stale and made-up handles are refused.
  EXPECT_EQ(QbRegCloseKey(software), kRegInvalidHandle);
  EXPECT_EQ(QbRegSetValue(software, "V", REG_BINARY, "\x01", 1), kRegInvalidHandle);
  EXPECT_EQ(QbRegQueryInfoKey(HKEY{12345}, nullptr, nullptr), kRegInvalidHandle);
  EXPECT_EQ(QbRegOpenKey(HKEY{}, "x", KEY_READ, &key), kRegInvalidHandle);
  EXPECT_EQ(QbRegSetStoreFile(file_.c_str()), kRegOk);
}

TEST_F(RegistryTest, StoreFileFollowsTheEnvironment) {
  // Null drops the file set explicitly, which would otherwise hide what the environment gives.
  EXPECT_EQ(QbRegSetStoreFile(nullptr), kRegOk);
  // The override wins, then an absolute XDG folder, then .config under the home folder. A relative
  // XDG folder and an empty override count as not set.
  struct Case {
    const char* override;
    const char* xdg;
    const char* home;
    std::string expected;
  } cases[] = {
      {"/x/y.reg", "/xdg", "/home/u", "/x/y.reg"},
      {nullptr, "/xdg", "/home/u", "/xdg/Vorlane/Quillbeck8x8RC.reg"},
      {nullptr, "relative", "/home/u", "/home/u/.config/Vorlane/Quillbeck8x8RC.reg"},
      {"", nullptr, "/home/u", "/home/u/.config/Vorlane/Quillbeck8x8RC.reg"},
  };
  // Null removes the variable, while an empty string sets it to empty; the last case needs the two
  // kept apart.
  auto set = [](const char* name, const char* value) {
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  };
  const char* saved[3];
  // Copies of the text, because setenv and unsetenv may invalidate what getenv returned. The saved
  // pointers serve afterwards only to tell a variable that was set from one that was not.
  std::string keep[3];
  const char* names[3] = {"QBREMOTE_REGISTRY", "XDG_CONFIG_HOME", "HOME"};
  for (int i = 0; i < 3; ++i) {
    saved[i] = std::getenv(names[i]);
    if (saved[i]) keep[i] = saved[i];
  }
  for (const Case& c : cases) {
    set(names[0], c.override);
    set(names[1], c.xdg);
    set(names[2], c.home);
    // The path is worked out anew on each call, so a changed environment takes effect at once.
    EXPECT_EQ(QbRegStoreFile(), c.expected);
  }
  for (int i = 0; i < 3; ++i)
    set(names[i], saved[i] ? keep[i].c_str() : nullptr);
}

TEST_F(RegistryTest, OnlyChangesRewriteTheFile) {
  HKEY app = CreateApp();
  EXPECT_EQ(QbRegSetValue(app, "V", REG_BINARY, "\x01", 1), kRegOk);
  EXPECT_EQ(QbRegCloseKey(app), kRegOk);
  // The comment serves as a marker: rewriting the file drops it, so finding it later means that
  // the file was left alone.
  WriteText(file_, ReadText(file_) + "; a comment the user added\n");

  app = OpenApp();
  EXPECT_EQ(QbRegSetValue(app, "V", REG_BINARY, "\x01", 1), kRegOk);  // same data
  EXPECT_EQ(QbRegCloseKey(app), kRegOk);
  EXPECT_NE(ReadText(file_).find("; a comment"), std::string::npos);

  // One changed byte is enough to have the file written again, and the marker goes with it.
  app = OpenApp();
  EXPECT_EQ(QbRegSetValue(app, "V", REG_BINARY, "\x02", 1), kRegOk);
  EXPECT_EQ(QbRegCloseKey(app), kRegOk);
  EXPECT_EQ(ReadText(file_).find("; a comment"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(file_ + ".bak")) << "comments are not damage";
}

}  // namespace
