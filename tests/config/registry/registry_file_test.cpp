// Reading hand-edited and damaged settings files.
#include <random>

#include "config/registry/RegistryFile.h"
#include "tests/config/registry/registry_fixture.h"

namespace {

// Feeds well-formed, foreign and damaged registry text to the parser and compares the values found
// and the line numbers reported with tables of expected results. The later tests go through a real
// settings file: they open it with the registry calls, change a value, close the handles and then
// look at the rewritten file. That order matters, since the rewritten text is read after the last
// handle is closed. The header and key strings are shared by many cases, and the expected line
// numbers depend on how many lines they take up.
const std::string kHeader = "Windows Registry Editor Version 5.00\n";
const std::string kKey = "[HKEY_CURRENT_USER\\Software\\Vorlane\\Quillbeck8x8RC\\K]\n";

struct ParseCase {
  const char* what;
  std::string text;
  const char* value;                // looked up in key K
  // A string literal converts only up to its first zero byte, so data holding zeros is built with
  // a length, as in std::string("t\0", 2). With nullopt the type is not compared.
  std::optional<std::string> data;  // nullopt: the value must be missing
  std::uint32_t type;
  std::vector<int> skipped;  // lines reported
};

const RegValue* FindInK(const RegFileContent& content, const char* value) {
  if (!content.app) return nullptr;
  RegNode* k = content.app->FindSubkey("K");
  return k ? k->FindValue(value) : nullptr;
}

TEST(RegistryFileParse, ReadsWhatItCanAndReportsTheRest) {
  const ParseCase cases[] = {
      {"crlf and bom",
       "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n\r\n" +
           kKey.substr(0, kKey.size() - 1) + "\r\n\"V\"=hex:01,02\r\n",
       "V",
       "\x01\x02",
       3,
       {}},
      {"continued hex",
       kHeader + kKey + "\"V\"=hex:01,02,\\\n  03,\\\n    04\n",
       "V",
       "\x01\x02\x03\x04",
       3,
       {}},
      {"other case of the root, comments",
       kHeader + "; note\n[hkey_current_user\\SOFTWARE\\vorlane\\quillbeck8x8rc\\k]\n\n"
                 "\"V\"=\"t\"\n",
       "V",
       std::string("t\0", 2),
       1,
       {}},
      {"dword and other types",
       kHeader + kKey + "\"V\"=dword:1\n\"W\"=hex(2):41,00\n",
       "V",
       std::string("\x01\0\0\0", 4),
       4,
       {}},
      {"value removed", kHeader + kKey + "\"V\"=hex:01\n\"V\"=-\n", "V", std::nullopt, 0, {}},
      {"key removed",
       kHeader + kKey + "\"V\"=hex:01\n[-" + kKey.substr(1),
       "V",
       std::nullopt,
       0,
       {}},
      {"old header", "REGEDIT4\n" + kKey + "@=\"d\"\n", "", std::string("d\0", 2), 1, {}},
      {"bad hex digit", kHeader + kKey + "\"V\"=hex:1g\n\"W\"=hex:01\n", "V", std::nullopt, 0, {3}},
      {"hex byte too long", kHeader + kKey + "\"V\"=hex:123\n", "V", std::nullopt, 0, {3}},
      {"open quote", kHeader + kKey + "\"V\"=\"abc\n", "V", std::nullopt, 0, {3}},
      {"unknown escape", kHeader + kKey + "\"V\"=\"a\\qb\"\n", "V", std::nullopt, 0, {3}},
      {"text after the quote", kHeader + kKey + "\"V\"=\"a\" x\n", "V", std::nullopt, 0, {3}},
      {"bad type", kHeader + kKey + "\"V\"=hex(zz):00\n", "V", std::nullopt, 0, {3}},
      {"no equals sign", kHeader + kKey + "\"V\" hex:00\n", "V", std::nullopt, 0, {3}},
      {"key outside",
       kHeader + "[HKEY_CURRENT_USER\\Software\\Other]\n\"V\"=hex:01\n" + kKey + "\"V\"=hex:02\n",
       "V",
       "\x02",
       3,
       {2}},
      {"prefix of the root is not the root",
       kHeader + "[HKEY_CURRENT_USER\\Software\\Vorlane\\Quillbeck8x8RCX]\n",
       "V",
       std::nullopt,
       0,
       {2}},
      {"value before any key",
       "Windows Registry Editor Version 5.00\n\"V\"=hex:01\n",
       "V",
       std::nullopt,
       0,
       {2}},
      {"empty key level",
       kHeader + "[HKEY_CURRENT_USER\\Software\\Vorlane\\Quillbeck8x8RC\\\\K]\n\"V\"=hex:01\n",
       "V",
       std::nullopt,
       0,
       {2}},
      {"no closing bracket", kHeader + "[HKEY_CURRENT_USER\\Software\n", "V", std::nullopt, 0, {2}},
      {"blank lines before the header",
       "\n\r\n" + kHeader + kKey + "\"V\"=hex:06\n",
       "V",
       "\x06",
       3,
       {}},
      {"no header", kKey + "\"V\"=hex:05\n", "V", "\x05", 3, {1}},
      {"stray continuation at the end", kHeader + kKey + "\"V\"=hex:01,\\\n", "V", "\x01", 3, {}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.what);
    RegFileContent content = RegParseFile(c.text);
    std::vector<int> lines;
    for (const RegFileIssue& issue : content.issues)
      lines.push_back(issue.line);
    EXPECT_EQ(lines, c.skipped);
    const RegValue* v = FindInK(content, c.value);
    if (!c.data) {
      EXPECT_EQ(v, nullptr);
      continue;
    }
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(std::string(v->data.begin(), v->data.end()), *c.data);
    EXPECT_EQ(v->type, c.type);
  }
}

// ASCII text as UTF-16LE bytes; what is not ASCII the cases give as literal bytes.
std::string Utf16(std::string_view ascii) {
  // Each character becomes itself plus a zero high byte: "K" gives 4B 00.
  std::string out;
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

const std::string kUtf16Bom = "\xFF\xFE";
const std::string kUtf16Header = Utf16("Windows Registry Editor Version 5.00\r\n\r\n");
const std::string kUtf16Key =
    Utf16("[HKEY_CURRENT_USER\\Software\\Vorlane\\Quillbeck8x8RC\\K]\r\n");

// The platform's registry editor exports UTF-16LE with a byte-order mark, its string bytes
// UTF-16LE too; its older form is in the Western code page. Everything reads as UTF-8.
TEST(RegistryFileParse, ReadsThePlatformEditorsExports) {
  struct ForeignCase {
    const char* what;
    std::string text;
    const char* key;  // below the application key
    const char* value;
    std::string data;
    std::uint32_t type;
    bool foreign;
    std::vector<int> skipped;
  };
  // AC 20 is U+20AC and becomes E2 82 AC, plus a zero as the text is quoted. The bytes 3c,d8,b5,df
  // are the surrogate pair D83C DFB5, which joins to U+1F3B5, or F0 9F 8E B5. A lone surrogate is
  // reported, but its value is kept with EF BF BD in its place. String data given in hex is
  // converted too, so 80,00 under REGEDIT4 becomes the euro sign, while e9,00 under our own header
  // stays as it is. REGEDIT4 text that is already UTF-8 keeps its bytes yet still counts as
  // foreign.
  const ForeignCase cases[] = {
      {"UTF-16LE: binary",
       kUtf16Bom + kUtf16Header + kUtf16Key + Utf16("\"Format\"=hex:01\r\n"),
       "K",
       "Format",
       "\x01",
       3,
       true,
       {}},
      {"UTF-16LE: a key name with e acute",
       kUtf16Bom + kUtf16Header +
           Utf16("[HKEY_CURRENT_USER\\Software\\Vorlane\\Quillbeck8x8RC\\Caf") +
           std::string("\xE9\x00", 2) + Utf16("]\r\n\"Flywheel\"=hex:0a\r\n"),
       "Caf\xC3\xA9",
       "Flywheel",
       "\x0a",
       3,
       true,
       {}},
      {"UTF-16LE: text and the euro sign",
       kUtf16Bom + kUtf16Header + kUtf16Key + Utf16("\"S\"=\"") + "\xAC\x20" + Utf16("\"\r\n"),
       "K",
       "S",
       std::string("\xE2\x82\xAC\0", 4),
       1,
       true,
       {}},
      {"UTF-16LE: string bytes without terminator",
       kUtf16Bom + kUtf16Header + kUtf16Key +
           Utf16("\"Active Configuration Name\"=hex(1):41,00,e9,00\r\n"),
       "K",
       "Active Configuration Name",
       "A\xC3\xA9",
       1,
       true,
       {}},
      {"UTF-16LE: a character beyond the first plane",
       kUtf16Bom + kUtf16Header + kUtf16Key + Utf16("\"M\"=hex(7):3c,d8,b5,df,00,00,00,00\r\n"),
       "K",
       "M",
       std::string("\xF0\x9F\x8E\xB5\0\0", 6),
       7,
       true,
       {}},
      {"UTF-16LE: a lone surrogate on line 4",
       kUtf16Bom + kUtf16Header + kUtf16Key + Utf16("\"S\"=\"a") + std::string("\x00\xD8", 2) +
           Utf16("\"\r\n"),
       "K",
       "S",
       std::string("a\xEF\xBF\xBD\0", 5),
       1,
       true,
       {4}},
      {"REGEDIT4 in the Western code page",
       "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Vorlane\\Quillbeck8x8RC\\Caf\xE9]\r\n"
       "\"Q\"=\"\x93x\x94\"\r\n",
       "Caf\xC3\xA9",
       "Q",
       std::string("\xE2\x80\x9Cx\xE2\x80\x9D\0", 8),
       1,
       true,
       {}},
      {"REGEDIT4: string bytes in the code page",
       "REGEDIT4\r\n\r\n" + kKey + "\"N\"=hex(1):80,00\r\n",
       "K",
       "N",
       std::string("\xE2\x82\xAC\0", 4),
       1,
       true,
       {}},
      {"REGEDIT4 that is UTF-8 already",
       "REGEDIT4\n" + kKey + "\"S\"=\"\xC3\xA9\"\n",
       "K",
       "S",
       std::string("\xC3\xA9\0", 3),
       1,
       true,
       {}},
      {"our own form: string bytes are kept",
       kHeader + kKey + "\"S\"=hex(1):e9,00\n",
       "K",
       "S",
       std::string("\xE9\0", 2),
       1,
       false,
       {}},
  };
  for (const ForeignCase& c : cases) {
    SCOPED_TRACE(c.what);
    RegFileContent content = RegParseFile(c.text);
    std::vector<int> lines;
    for (const RegFileIssue& issue : content.issues)
      lines.push_back(issue.line);
    EXPECT_EQ(lines, c.skipped);
    EXPECT_EQ(content.foreign, c.foreign);
    ASSERT_TRUE(content.app);
    RegNode* key = content.app->FindSubkey(c.key);
    ASSERT_NE(key, nullptr);
    const RegValue* v = key->FindValue(c.value);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(std::string(v->data.begin(), v->data.end()), c.data);
    EXPECT_EQ(v->type, c.type);
  }
}

using RegistryFileTest = RegistryFixture;

TEST_F(RegistryFileTest, DamagedFileWarnsOnceKeepsWhatItCanAndIsBackedUp) {
  const std::string original = kHeader + "\n" + kKey + "\"Good\"=hex:01\n\"Bad\"=hex:zz\n" +
                               "garbage line\n\"Also Good\"=\"yes\"\n";
  WriteText(file_, original);

  testing::internal::CaptureStderr();
  HKEY app = OpenApp(KEY_READ);
  HKEY k{};
  ASSERT_EQ(QbRegOpenKey(app, "K", KEY_READ, &k), kRegOk);
  EXPECT_EQ(Query(k, "Good"), "\x01");
  EXPECT_EQ(Query(k, "Also Good"), std::string("yes\0", 4));
  EXPECT_EQ(Query(k, "Bad"), "missing");
  EXPECT_EQ(QbRegCloseKey(k), kRegOk);
  EXPECT_EQ(QbRegCloseKey(app), kRegOk);
  std::string warnings = testing::internal::GetCapturedStderr();
  EXPECT_NE(warnings.find(file_ + ":5:"), std::string::npos) << warnings;
  EXPECT_NE(warnings.find(file_ + ":6:"), std::string::npos) << warnings;
  EXPECT_FALSE(std::filesystem::exists(file_ + ".bak")) << "reading alone rewrites nothing";
  EXPECT_EQ(ReadText(file_), original);

  // The same file read again is not reported again; the first rewrite keeps the original.
  testing::internal::CaptureStderr();
  app = OpenApp();
  EXPECT_EQ(QbRegSetValue(app, "New", REG_BINARY, "\x02", 1), kRegOk);
  EXPECT_EQ(QbRegCloseKey(app), kRegOk);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(ReadText(file_ + ".bak"), original);
  std::string rewritten = ReadText(file_);
  EXPECT_TRUE(RegParseFile(rewritten).issues.empty()) << rewritten;
  EXPECT_NE(rewritten.find("\"Also Good\"=\"yes\""), std::string::npos);

  // Later rewrites of the now clean file leave the backup alone.
  app = OpenApp();
  EXPECT_EQ(QbRegSetValue(app, "New", REG_BINARY, "\x03", 1), kRegOk);
  EXPECT_EQ(QbRegCloseKey(app), kRegOk);
  // A second backup would replace the damaged original with the text of the first rewrite, and
  // this comparison would fail.
  EXPECT_EQ(ReadText(file_ + ".bak"), original);
}

// Whatever a damaged file holds, loading it must not crash, and what is written back must
// read again without a single skipped line.
TEST_F(RegistryFileTest, RandomDamageNeverCrashesAndRewritesCleanly) {
  // The seed holds escapes, a continued hex line, a dword, a default value, a nested key and empty
  // data, so the edits can break any of these forms. kRoot has no closing bracket, which lets a
  // subkey path follow it.
  const std::string seed = kHeader + "\n" + kKey + "\"Name\"=\"a \\\"q\\\" \\\\ b\"\n" +
                           "\"Bin\"=hex:01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,"
                           "13,14,15,16,17,18,\\\n  19,1a\n\"D\"=dword:00000010\n@=hex(7):00\n" +
                           kRoot + "\\K\\Sub Key]\n\"X\"=hex:\n";
  // The fixed seed and plain remainders, in place of a library distribution, repeat the same
  // damage on each run, so a failing round can be reproduced.
  std::mt19937 rng(12345);
  const char alphabet[] = "[]\\\"=@:,-;\n\r hexdword()0123456789abcdefXYZ\x01\xff";
  testing::internal::CaptureStderr();
  for (int round = 0; round < 200; ++round) {
    std::string text = seed;
    int edits = 1 + static_cast<int>(rng() % 6);
    // Cutting and erasing can empty the text, and a remainder by size 0 is undefined, so the edits
    // stop there.
    for (int e = 0; e < edits && !text.empty(); ++e) {
      std::size_t at = rng() % text.size();
      char c = alphabet[rng() % (sizeof alphabet - 1)];
      switch (rng() % 4) {
        case 0:
          text[at] = c;
          break;
        case 1:
          text.insert(at, 1, c);
          break;
        case 2:
          text.erase(at, 1 + rng() % 8);
          break;
        case 3:
          text.resize(at);
          break;
      }
    }
    WriteText(file_, text);

    // Walk the whole tree, reading every value and every subkey.
    HKEY app{};
    // Damage to the key lines may leave no application key; no handle is open then, so the round
    // can simply end.
    if (QbRegOpenKey(HKEY_CURRENT_USER, kAppPath, KEY_ALL_ACCESS, &app) != kRegOk) continue;
    std::vector<HKEY> pending{app};
    while (!pending.empty()) {
      HKEY key = pending.back();
      pending.pop_back();
      for (const char* name : {"Name", "Bin", "D", "", "X"})
        Query(key, name);
      char sub[256];
      std::uint32_t size = sizeof sub;
      for (std::uint32_t i = 0; QbRegEnumKey(key, i, sub, &size) == kRegOk; ++i) {
        HKEY child{};
        if (QbRegOpenKey(key, sub, KEY_READ, &child) == kRegOk) pending.push_back(child);
        // size is passed by pointer, so it goes back to the full buffer before the next call and
        // one name's length cannot limit the next.
        size = sizeof sub;
      }
      // app stays open because the write after the walk needs it; the others must be closed here
      // or the fixture's handle count fails.
      if (key != app) {
        EXPECT_EQ(QbRegCloseKey(key), kRegOk);
      }
    }
    // Reading alone leaves the file as it is, so a change is needed to have it written again.
    EXPECT_EQ(QbRegSetValue(app, "Touched", REG_BINARY, "\x01", 1), kRegOk);
    EXPECT_EQ(QbRegCloseKey(app), kRegOk);
    std::string rewritten = ReadText(file_);
    ASSERT_TRUE(RegParseFile(rewritten).issues.empty()) << "from:\n"
                                                        << text << "\nto:\n"
                                                        << rewritten;
  }
  testing::internal::GetCapturedStderr();
}

// A file brought over from the platform is read, and the first change writes our form while
// the original stays beside it.
TEST_F(RegistryFileTest, ForeignExportIsReadAndKeptBesideTheRewrite) {
  const std::string original = kUtf16Bom + kUtf16Header + kUtf16Key +
                               Utf16("\"Format\"=hex:01\r\n\"Name\"=hex(1):41,00\r\n");
  WriteText(file_, original);
  HKEY app = OpenApp();
  HKEY k{};
  ASSERT_EQ(QbRegOpenKey(app, "K", KEY_ALL_ACCESS, &k), kRegOk);
  EXPECT_EQ(Query(k, "Format"), "\x01");
  // The bytes 41,00 are one UTF-16 unit without a terminator, so the string is the single byte A.
  EXPECT_EQ(Query(k, "Name"), "A");
  EXPECT_EQ(QbRegSetValue(k, "Format", REG_BINARY, "\x02", 1), kRegOk);
  EXPECT_EQ(QbRegCloseKey(k), kRegOk);
  EXPECT_EQ(QbRegCloseKey(app), kRegOk);
  EXPECT_EQ(ReadText(file_ + ".bak"), original);
  const std::string rewritten = ReadText(file_);
  // A backward search from position 0 can match only at the very start, so this checks that the
  // file begins with our header, with no byte-order mark before it.
  EXPECT_EQ(rewritten.rfind(kHeader, 0), 0u) << rewritten;
  EXPECT_NE(rewritten.find("\"Format\"=hex:02"), std::string::npos) << rewritten;
  // This string has no terminating zero, so it is expected in hex, unlike the quoted "yes" in the
  // damaged file test.
  EXPECT_NE(rewritten.find("\"Name\"=hex(1):41"), std::string::npos) << rewritten;
  // If the rewrite still counted as foreign, its string bytes would be converted a second time on
  // the next load.
  EXPECT_FALSE(RegParseFile(rewritten).foreign);
}

}  // namespace
