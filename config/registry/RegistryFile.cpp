/*
 * Converts the settings text to a tree of keys and back, and moves that text between disk and
 * memory. RegReadWholeFile supplies the bytes, RegParseFile settles their encoding and builds
 * RegNode objects line by line, and RegFormatFile walks the tree to produce text for
 * RegWriteFileAtomically. A line that cannot be read becomes an entry in the result's issues and
 * parsing goes on, so one bad line does not lose the rest. The writer's forms are chosen so that
 * the parser reads back the same bytes. Name lookup, hashing and sorting all rest on one case
 * folding and must keep agreeing on it.
 */
#include "config/registry/RegistryFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <optional>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/AtomicFile.h"
#include "common/Hex.h"
#include "common/Utf8.h"
#include "config/registry/Registry.h"

namespace {

constexpr std::size_t kHexLineLimit = 77;  // columns before the continuation backslash
// Shared by RegWriteFileAtomically, which hands it to the atomic writer, and
// RegRemoveStaleTemporaries, which searches for names built with it. If the two differed,
// leftovers would no longer be found.
constexpr const char kTempSuffix[] = ".tmp";

// Folds ASCII letters only and ignores the locale, so names compare alike on every machine. Bytes
// of 0x80 and above pass unchanged, which means accented letters in UTF-8 names stay case
// sensitive.
char FoldCase(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t';
}

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && IsSpace(s.front()))
    s.remove_prefix(1);
  return s;
}

// The carriage return is dropped only at the right end, which is what makes files with CRLF line
// ends parse like those with LF.
std::string_view Trim(std::string_view s) {
  s = TrimLeft(s);
  while (!s.empty() && (IsSpace(s.back()) || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && RegCompareNames(s.substr(0, prefix.size()), prefix) == 0;
}

// Parses 1..8 hexadecimal digits.
std::optional<std::uint32_t> ParseHex32(std::string_view s) {
  // Eight digits fill the 32 bits exactly, so the shift below cannot push a digit out.
  if (s.empty() || s.size() > 8) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : s) {
    int d = qb::HexDigitValue(c);
    if (d < 0) return std::nullopt;
    v = (v << 4) | static_cast<std::uint32_t>(d);
  }
  return v;
}

// Reads a quoted text with \\ and \" escapes from the start of `s`; advances `s` past it.
std::optional<std::string> ParseQuoted(std::string_view& s) {
  if (s.empty() || s.front() != '"') return std::nullopt;
  std::string out;
  for (std::size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      s.remove_prefix(i + 1);
      return out;
    }
    if (c == '\\') {
      if (i + 1 >= s.size() || (s[i + 1] != '\\' && s[i + 1] != '"')) return std::nullopt;
      c = s[++i];
    }
    out.push_back(c);
  }
  return std::nullopt;  // no closing quote
}

std::optional<std::vector<std::uint8_t>> ParseHexBytes(std::string_view s) {
  std::vector<std::uint8_t> bytes;
  s = Trim(s);
  if (s.empty()) return bytes;
  bytes.reserve(s.size() / 3 + 1);  // "xx," per byte
  while (true) {
    std::size_t comma = s.find(',');
    std::string_view token = Trim(s.substr(0, comma));
    bool last = comma == std::string_view::npos;
    if (token.empty()) {
      // Besides a comma at the end of a line, this accepts a continued value whose next line is
      // blank: "01,02," joined with nothing still gives two bytes. An empty item elsewhere, as in
      // "01,,02" or a lone ",", is refused.
      if (last && !bytes.empty()) return bytes;  // a trailing comma
      return std::nullopt;
    }
    if (token.size() > 2) return std::nullopt;
    std::optional<std::uint32_t> v = ParseHex32(token);
    if (!v) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(*v));
    if (last) return bytes;
    s.remove_prefix(comma + 1);
  }
}

// The data after "=": a quoted text, dword:, hex: or hex(type):. Null type means "delete".
struct ParsedData {
  bool remove = false;
  bool hex = false;  // written as bytes, so text in the file's own encoding of strings
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
};

std::optional<ParsedData> ParseData(std::string_view s) {
  ParsedData out;
  s = Trim(s);
  if (s == "-") {
    out.remove = true;
    return out;
  }
  if (!s.empty() && s.front() == '"') {
    std::optional<std::string> text = ParseQuoted(s);
    // ParseQuoted has moved `s` past the closing quote, so whatever is left must be blank.
    if (!text || !Trim(s).empty()) return std::nullopt;
    out.type = REG_SZ;
    out.data.assign(text->begin(), text->end());
    out.data.push_back(0);  // stored with its terminator, as an import does
    return out;
  }
  if (StartsWithNoCase(s, "dword:")) {
    std::optional<std::uint32_t> v = ParseHex32(Trim(s.substr(6)));
    if (!v) return std::nullopt;
    // The number is stored low byte first: dword:0000002a becomes 2a 00 00 00. AppendValue
    // reassembles it in the same order.
    out.type = REG_DWORD;
    for (int i = 0; i < 4; ++i)
      out.data.push_back(static_cast<std::uint8_t>(*v >> (8 * i)));
    return out;
  }
  if (StartsWithNoCase(s, "hex:")) {
    out.type = REG_BINARY;
    s.remove_prefix(4);
  } else if (StartsWithNoCase(s, "hex(")) {
    std::size_t close = s.find("):");
    if (close == std::string_view::npos) return std::nullopt;
    // The type is hexadecimal, as AppendValue writes it. "hex():" fails here because ParseHex32
    // takes no empty text.
    std::optional<std::uint32_t> type = ParseHex32(s.substr(4, close - 4));
    if (!type) return std::nullopt;
    out.type = *type;
    s.remove_prefix(close + 2);
  } else {
    return std::nullopt;
  }
  std::optional<std::vector<std::uint8_t>> bytes = ParseHexBytes(s);
  if (!bytes) return std::nullopt;
  out.data = std::move(*bytes);
  out.hex = true;
  return out;
}

// Whether a value line's data is hex bytes, the only data that continues over several lines.
// A quoted text may end with an escaped backslash, which is no continuation.
bool IsHexValueLine(std::string_view s) {
  if (s.front() == '@') {
    s.remove_prefix(1);
  } else if (!ParseQuoted(s)) {
    return false;
  }
  s = TrimLeft(s);
  if (s.empty() || s.front() != '=') return false;
  return StartsWithNoCase(TrimLeft(s.substr(1)), "hex");
}

// Encodes one code point in one to four bytes, six bits in each byte after the first: 0x20AC gives
// E2 82 AC. It does not check for surrogates; Utf16LeToUtf8 sorts those out before calling.
void AppendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// UTF-16LE to UTF-8. A lone surrogate or a last odd byte becomes U+FFFD; `damaged` then
// receives the 1-based line it lies on.
std::string Utf16LeToUtf8(std::string_view bytes, std::vector<int>* damaged) {
  std::string out;
  out.reserve(bytes.size() / 2 + bytes.size() / 8);
  int line = 1;
  auto unit = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i])) |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i + 1])) << 8;
  };
  auto bad = [&] {
    out += "\xEF\xBF\xBD";
    // Line numbers only grow, so comparing with the last entry is enough to list a line once
    // however many bad units it holds.
    if (damaged && (damaged->empty() || damaged->back() != line)) damaged->push_back(line);
  };
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    std::uint32_t code = unit(i);
    if (code >= 0xD800 && code < 0xDC00 && i + 3 < bytes.size() && unit(i + 2) >= 0xDC00 &&
        unit(i + 2) < 0xE000) {
      // Each half of the pair carries ten bits. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600. The extra step of two skips the second half.
      code = 0x10000 + ((code - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
      i += 2;
    } else if (code >= 0xD800 && code < 0xE000) {
      bad();
      // Only the lone surrogate is consumed. The unit after it is looked at afresh, so an ordinary
      // character or line break following it is kept.
      continue;
    }
    AppendUtf8(out, code);
    if (code == '\n') ++line;
  }
  if (i < bytes.size()) bad();
  return out;
}

// The Western code page of the older export form, 0x80..0x9F; the rest is Latin-1. Codes the
// page leaves undefined keep their own value, as the platform maps them.
std::string Cp1252ToUtf8(std::string_view bytes) {
  static constexpr std::uint16_t kHigh[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (char ch : bytes) {
    const auto c = static_cast<std::uint8_t>(ch);
    AppendUtf8(out, c >= 0x80 && c < 0xA0 ? kHigh[c - 0x80] : c);
  }
  return out;
}

// Splits a key path at backslashes; fails on an empty or invalid level.
std::optional<std::vector<std::string_view>> SplitKeyPath(std::string_view path) {
  std::vector<std::string_view> parts;
  while (true) {
    std::size_t sep = path.find('\\');
    std::string_view part = path.substr(0, sep);
    if (!RegIsValidKeyName(part)) return std::nullopt;
    parts.push_back(part);
    if (sep == std::string_view::npos) return parts;
    path.remove_prefix(sep + 1);
  }
}

// Good for one run: Run moves the result out and leaves line views behind, so RegParseFile makes a
// new parser for each text. The encoding is settled before the first line is handled, because
// Value relies on it to convert string bytes.
class Parser {
 public:
  RegFileContent Run(std::string_view text) {
    // The platform's registry editor exports UTF-16LE with a byte-order mark, and its string
    // data written as bytes is UTF-16LE too. The older form ("REGEDIT4") is in the Western
    // code page, unless it already is UTF-8 (edited here). Ours is UTF-8.
    std::string decoded;
    if (text.substr(0, 2) == "\xFF\xFE") {
      std::vector<int> damaged;
      decoded = Utf16LeToUtf8(text.substr(2), &damaged);
      for (int line : damaged)
        Skip(line, "not UTF-16 text; read as U+FFFD");
      // From here the text views `decoded`, and so do the lines cut from it. That string has to
      // live until Run returns.
      text = decoded;
      strings_ = StringBytes::Utf16;
      content_.foreign = true;
    }
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    // Skipped for a UTF-16 file even if its header is the older one. So `text` still views the
    // caller's bytes here, and assigning to `decoded` below cannot destroy what it is being made
    // from.
    if (strings_ == StringBytes::Utf8 && FirstLine(text) == "REGEDIT4") {
      // Set even when the text as a whole is UTF-8: strings written as hex digits are plain ASCII
      // in the file and may still hold code page bytes. ToUtf8 therefore checks each of them
      // separately.
      strings_ = StringBytes::Ansi;
      content_.foreign = true;
      if (!qb::IsUtf8(text)) {
        decoded = Cp1252ToUtf8(text);
        text = decoded;
      }
    }
    SplitLines(text);
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      std::string_view line = Trim(lines_[i]);
      int number = static_cast<int>(i) + 1;
      if (line.empty()) continue;
      if (!header_seen_) {
        header_seen_ = true;
        if (line == kRegFileHeader || line == "REGEDIT4") continue;
        // The line is reported but not dropped. It falls through to the checks below, so a file
        // that lacks its header still yields its keys and values.
        Skip(number, "not a registry file header");
      }
      if (line.front() == ';') continue;
      if (line.front() == '[') {
        Section(number, line);
        continue;
      }
      std::string joined;
      // `number` keeps the first line of the value, so an issue in any continued line is reported
      // there. `joined` is declared outside this block because `line` views it when Value is
      // called.
      if (line.back() == '\\' && IsHexValueLine(line)) {
        // A long hex value continues on the lines below, each ending with a backslash but
        // the last.
        joined.assign(line.substr(0, line.size() - 1));
        while (i + 1 < lines_.size()) {
          std::string_view next = Trim(lines_[++i]);
          bool more = !next.empty() && next.back() == '\\';
          joined.append(more ? next.substr(0, next.size() - 1) : next);
          if (!more) break;
        }
        line = joined;
      }
      Value(number, line);
    }
    return std::move(content_);
  }

 private:
  void SplitLines(std::string_view text) {
    lines_.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    while (!text.empty()) {
      std::size_t nl = text.find('\n');
      lines_.push_back(text.substr(0, nl));
      if (nl == std::string_view::npos) break;
      text.remove_prefix(nl + 1);
    }
  }

  void Skip(int line, std::string reason) { content_.issues.push_back({line, std::move(reason)}); }

  void Section(int line, std::string_view s) {
    // Cleared before anything else, so that each early return leaves the values below without a
    // key to land in. It also keeps current_ from pointing at a node that RemoveKey is about to
    // free.
    current_ = nullptr;
    in_skipped_section_ = true;
    // The last bracket is taken because a key name may itself contain "]". Anything but blanks
    // after it makes the line unreadable.
    std::size_t close = s.rfind(']');
    if (close == std::string_view::npos || !Trim(s.substr(close + 1)).empty()) {
      Skip(line, "unreadable key line");
      return;
    }
    std::string_view path = s.substr(1, close - 1);
    bool remove = !path.empty() && path.front() == '-';
    if (remove) path.remove_prefix(1);
    // The match must end at a backslash or at the end of the path. Otherwise a neighbouring key
    // whose name merely starts with the application key's name would be taken for it.
    if (!StartsWithNoCase(path, kRegFileRoot) ||
        (path.size() > kRegFileRoot.size() && path[kRegFileRoot.size()] != '\\')) {
      Skip(line, "key outside the application key");
      return;
    }
    path.remove_prefix(kRegFileRoot.size());
    std::vector<std::string_view> parts;
    if (!path.empty()) {
      // Drops the backslash after the root. If nothing follows it, the remaining level is empty
      // and the line is reported as a bad key name.
      std::optional<std::vector<std::string_view>> split = SplitKeyPath(path.substr(1));
      if (!split || split->size() > kRegMaxKeyDepth) {
        Skip(line, "bad key name");
        return;
      }
      parts = std::move(*split);
    }
    if (remove) {
      // An import's "delete this key": drop what the lines above gave it.
      RemoveKey(parts);
      return;
    }
    // The tree is made by the first accepted key line, so a file without one leaves `app` null,
    // and RegFormatFile writes such a tree as a header alone.
    if (!content_.app) {
      content_.app = std::make_shared<RegNode>();
      content_.app->name = std::string(kRegFileRoot.substr(kRegFileRoot.rfind('\\') + 1));
    }
    RegNode* node = content_.app.get();
    // Missing levels are created on the way down, so a subkey may be listed without its parents. A
    // key listed twice is continued, not replaced.
    for (std::string_view part : parts)
      node = node->AddSubkey(part);
    current_ = node;
    in_skipped_section_ = false;
  }

  void RemoveKey(const std::vector<std::string_view>& parts) {
    if (!content_.app) return;
    if (parts.empty()) {
      content_.app.reset();
      return;
    }
    RegNode* parent = content_.app.get();
    // Walks to the parent of the last level and stops as soon as a level is missing, leaving
    // `parent` null. With no levels at all, the line means the whole application key, handled
    // above.
    for (std::size_t i = 0; parent && i + 1 < parts.size(); ++i) {
      parent = parent->FindSubkey(parts[i]);
    }
    if (parent) (void)parent->RemoveSubkey(parts.back());  // a key never there is no fault
  }

  void Value(int line, std::string_view s) {
    if (!current_) {
      // The section line was reported already; its values go with it.
      if (!in_skipped_section_) Skip(line, "value outside any key");
      return;
    }
    std::string name;
    if (s.front() == '@') {
      s.remove_prefix(1);
    } else {
      std::optional<std::string> quoted = ParseQuoted(s);
      if (!quoted || !RegIsValidValueName(*quoted)) {
        Skip(line, "unreadable value name");
        return;
      }
      name = std::move(*quoted);
    }
    s = TrimLeft(s);
    if (s.empty() || s.front() != '=') {
      Skip(line, "unreadable value line");
      return;
    }
    // The data is parsed before the tree is touched, so an unreadable line leaves an earlier value
    // of the same name in place. When both lines are good, the later one replaces type and data.
    std::optional<ParsedData> data = ParseData(s.substr(1));
    if (!data) {
      Skip(line, "unreadable value data");
      return;
    }
    if (data->remove) {
      (void)current_->RemoveValue(name);  // a value never there is no fault
      return;
    }
    // Quoted text was already converted together with the file, so only bytes written as hex still
    // need it. In a UTF-16 file, hex(1):41,00,00,00 is stored as 41 00.
    if (data->hex && IsStringType(data->type)) ToUtf8(data->data);
    RegValue& value = current_->SetValue(name);
    value.type = data->type;
    value.data = std::move(data->data);
  }

  static bool IsStringType(std::uint32_t type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
  }

  // String bytes of a foreign file in the UTF-8 the program keeps; terminators stay one NUL.
  void ToUtf8(std::vector<std::uint8_t>& data) const {
    const std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
    std::string text;
    if (strings_ == StringBytes::Utf16) {
      // Damage is not listed here: line breaks inside the data are not lines of the file, so the
      // numbers would mislead.
      text = Utf16LeToUtf8(bytes, nullptr);
    } else if (strings_ == StringBytes::Ansi && !qb::IsUtf8(bytes)) {
      text = Cp1252ToUtf8(bytes);
    } else {
      return;
    }
    data.assign(text.begin(), text.end());
  }

  static std::string_view FirstLine(std::string_view text) {
    for (std::size_t nl; !text.empty(); text.remove_prefix(nl + 1)) {
      nl = text.find('\n');
      std::string_view line = Trim(text.substr(0, nl));
      if (!line.empty() || nl == std::string_view::npos) return line;
    }
    return {};
  }

  enum class StringBytes { Utf8, Utf16, Ansi };
  StringBytes strings_ = StringBytes::Utf8;

  std::vector<std::string_view> lines_;
  RegFileContent content_;
  RegNode* current_ = nullptr;
  // Tells values below a rejected or deleted key, which are dropped silently, from values that
  // come before any key line, which are reported.
  bool in_skipped_section_ = false;
  bool header_seen_ = false;
};

void AppendQuoted(std::string& out, std::string_view text) {
  out.push_back('"');
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
}

// A string value is written as text when reading it back gives the same bytes: the text
// form always reads back with one terminating NUL, so only data that ends with exactly that
// NUL and holds no other NUL or line break can take it. Other string data is written as
// hex(1) bytes, which keep it as it was.
bool IsWritableAsText(const RegValue& v) {
  // A string with no bytes is not the same as an empty text: "" would read back as one NUL. It is
  // written as "hex(1):" with nothing after it.
  if (v.type != REG_SZ || v.data.empty() || v.data.back() != 0) return false;
  const std::size_t n = v.data.size() - 1;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t c = v.data[i];
    if (c == 0 || c == '\n' || c == '\r') return false;
  }
  return true;
}

void AppendValue(std::string& out, const RegValue& v) {
  std::size_t lineStart = out.size();
  if (v.name.empty()) {
    out.push_back('@');
  } else {
    AppendQuoted(out, v.name);
  }
  out.push_back('=');
  if (IsWritableAsText(v)) {
    const std::size_t n = v.data.size() - 1;
    // The terminating NUL is left out here; ParseData adds it again.
    AppendQuoted(out, std::string_view(reinterpret_cast<const char*>(v.data.data()), n));
  } else if (v.type == REG_DWORD && v.data.size() == 4) {
    std::uint32_t d = 0;
    for (int i = 3; i >= 0; --i)
      d = (d << 8) | v.data[i];
    char buf[16];
    std::snprintf(buf, sizeof buf, "dword:%08x", d);
    out += buf;
  } else {
    char buf[24];
    if (v.type == REG_BINARY) {
      out += "hex:";
    } else {
      std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
      out += buf;
    }
    std::size_t column = out.size() - lineStart;
    for (std::size_t i = 0; i < v.data.size(); ++i) {
      bool last = i + 1 == v.data.size();
      std::size_t width = last ? 2 : 3;
      // The backslash is not counted. After "@=hex:" (6 columns) 23 bytes fit, ending at column
      // 75; a continued line starts at 2 and takes 25, ending at 77. A very long name can force
      // the break before the first byte, which the parser joins again.
      if (column + width > kHexLineLimit) {
        out += "\\\n  ";
        column = 2;
      }
      qb::AppendHexByte(out, v.data[i], qb::HexCase::Lower);
      if (!last) out.push_back(',');
      column += width;
    }
  }
  out.push_back('\n');
}

// Writes a key before its subkeys, and the subkeys in name order, so insertion order does not
// affect how keys are laid out. A key without values still gets its line, or it would be lost on
// the next read.
void AppendKey(std::string& out, const RegNode& node, const std::string& path) {
  out += '[';
  out += path;
  out += "]\n";
  for (const RegValue& v : node.Values())
    AppendValue(out, v);
  out.push_back('\n');
  for (const RegNode* child : node.SortedSubkeys()) {
    AppendKey(out, *child, path + '\\' + child->name);
  }
}

}  // namespace

// Compares folded bytes as unsigned, so bytes of 0x80 and above sort after ASCII. When one name is
// the start of the other, the shorter comes first.
int RegCompareNames(std::string_view a, std::string_view b) {
  std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    auto ca = static_cast<unsigned char>(FoldCase(a[i]));
    auto cb = static_cast<unsigned char>(FoldCase(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool RegIsValidKeyName(std::string_view name) {
  if (name.empty() || name.size() > kRegMaxKeyNameLength) return false;
  for (char c : name) {
    if (c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

// Unlike a key name, a value name may be empty, which stands for the default value, and may
// contain backslashes, which AppendQuoted escapes. Lengths are counted in bytes.
bool RegIsValidValueName(std::string_view name) {
  if (name.size() > kRegMaxValueNameLength) return false;
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

// Must fold exactly as RegCompareNames does: names that compare equal have to hash equal, or
// "Size" would not be found as "SIZE".
std::size_t RegNameHash::operator()(std::string_view name) const {
  // FNV-1a over the upper-cased bytes.
  std::uint64_t hash = 14695981039346656037u;
  for (char c : name) {
    hash ^= static_cast<unsigned char>(FoldCase(c));
    hash *= 1099511628211u;
  }
  return static_cast<std::size_t>(hash);
}

RegValue* RegNode::FindValue(std::string_view valueName) {
  auto it = valueIndex_.find(valueName);
  return it == valueIndex_.end() ? nullptr : &*it->second;
}

RegValue& RegNode::SetValue(std::string_view valueName) {
  // One lookup for a new name, the common case when a file is read: the value goes in first,
  // and out again when the name was there already.
  values_.push_back({std::string(valueName), 0, {}});
  auto added = std::prev(values_.end());
  // The index key views the name held by the stored value, not the caller's text, which may be
  // gone later. The index is not rebuilt when values come or go, so positions in values_ must stay
  // valid across insertions and removals. An existing value comes back with its type, data and
  // original spelling.
  auto [at, inserted] = valueIndex_.emplace(std::string_view(added->name), added);
  if (!inserted) values_.pop_back();
  return *at->second;
}

bool RegNode::RemoveValue(std::string_view valueName) {
  auto it = valueIndex_.find(valueName);
  if (it == valueIndex_.end()) return false;
  auto value = it->second;
  valueIndex_.erase(it);  // before the name it views goes
  values_.erase(value);
  return true;
}

RegNode* RegNode::FindSubkey(std::string_view keyName) {
  auto it = subkeys_.find(keyName);
  return it == subkeys_.end() ? nullptr : it->second.get();
}

// Gives the caller a share in the node, which keeps it alive even if it is later removed from the
// tree.
std::shared_ptr<RegNode> RegNode::FindSubkeyShared(std::string_view keyName) {
  auto it = subkeys_.find(keyName);
  return it == subkeys_.end() ? nullptr : it->second;
}

RegNode* RegNode::AddSubkey(std::string_view keyName) {
  if (RegNode* existing = FindSubkey(keyName)) return existing;
  auto node = std::make_shared<RegNode>(keyName);
  // Taken before the node is moved into the map. The tree owns the node, so the pointer is good
  // only while the subkey exists.
  RegNode* raw = node.get();
  subkeys_.emplace(node->name, std::move(node));
  sortedValid_ = false;
  return raw;
}

void RegNode::AttachSubkey(std::shared_ptr<RegNode> node) {
  (void)RemoveSubkey(node->name);  // replaced, as the caller asked
  std::string keyName = node->name;
  subkeys_.emplace(std::move(keyName), std::move(node));
  sortedValid_ = false;
}

// Hands the node over without setting its `deleted` mark; that is RegMarkDeleted's work. If the
// caller drops the result and nobody else shares the node, it is freed with its whole subtree.
std::shared_ptr<RegNode> RegNode::RemoveSubkey(std::string_view keyName) {
  auto it = subkeys_.find(keyName);
  if (it == subkeys_.end()) return nullptr;
  std::shared_ptr<RegNode> node = std::move(it->second);
  subkeys_.erase(it);
  sortedValid_ = false;
  return node;
}

// Sorts on the first call after a subkey was added or removed, then returns the kept list. Though
// const, it may rewrite that list, so threads sharing a node need a lock around it. The reference
// and its pointers hold only until the subkeys change.
const std::vector<RegNode*>& RegNode::SortedSubkeys() const {
  if (!sortedValid_) {
    sorted_.clear();
    sorted_.reserve(subkeys_.size());
    for (const auto& [keyName, node] : subkeys_)
      sorted_.push_back(node.get());
    std::sort(sorted_.begin(), sorted_.end(), [](const RegNode* a, const RegNode* b) {
      return RegCompareNames(a->name, b->name) < 0;
    });
    sortedValid_ = true;
  }
  return sorted_;
}

// Marks the whole subtree, since a node shared by someone else outlives its removal and can only
// tell by this mark that it no longer belongs to the tree.
void RegMarkDeleted(RegNode& node) {
  node.deleted = true;
  for (RegNode* child : node.SortedSubkeys())
    RegMarkDeleted(*child);
}

RegFileContent RegParseFile(std::string_view text) {
  return Parser().Run(text);
}

std::string RegFormatFile(const RegNode* app) {
  std::string out(kRegFileHeader);
  out += "\n\n";
  if (app) AppendKey(out, *app, std::string(kRegFileRoot));
  return out;
}

// Returns 0 or an errno value. The file's size serves only to reserve memory; reading goes on to
// the end of the file whatever it said. If a read fails midway, `content` keeps the part already
// read, so check the result first.
int RegReadWholeFile(const std::string& path, std::string* content) {
  content->clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st;
  if (::fstat(fd, &st) == 0 && st.st_size > 0)
    content->reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  int result = 0;
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before the file is closed, as close may change errno.
      result = errno;
      break;
    }
    if (n == 0) break;
    content->append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return result;
}

int RegWriteFileAtomically(const std::string& path, std::string_view content) {
  // A replaced file keeps its permissions.
  qb::AtomicFileOptions options;
  options.tempSuffix = kTempSuffix;
  options.mode = 0666;
  options.keepMode = true;
  return qb::WriteFileAtomically(path, content, options).error;
}

int RegCreateParentFolders(const std::string& path) {
  std::string folder = qb::FolderOf(path);
  // Makes each level in turn, from the top: for a folder /a/b first /a, then /a/b. Starting at 1
  // passes over the leading slash. Levels already there are accepted, and new ones are open to the
  // user alone.
  for (std::size_t pos = 1; pos <= folder.size(); ++pos) {
    if (pos != folder.size() && folder[pos] != '/') continue;
    std::string prefix = folder.substr(0, pos);
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  }
  return 0;
}

std::string RegFolderOf(const std::string& path) {
  return qb::FolderOf(path);
}

// Cannot tell a leftover from a temporary that is still being written, so call it only while no
// other process can be saving this file. Failures are ignored.
void RegRemoveStaleTemporaries(const std::string& path) {
  const std::string folder = qb::FolderOf(path);
  const std::size_t slash = path.rfind('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;  // nothing to tidy that can be reached
  const std::string prefixes[] = {base + kTempSuffix + '.', base + ".bak" + kTempSuffix + '.'};
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    for (const std::string& prefix : prefixes) {
      // The length is compared first, so that only the prefix plus a unique part of the exact size
      // qualifies. For a.reg that means names starting with "a.reg.tmp." or "a.reg.bak.tmp."; the
      // settings file and its backup cannot match.
      if (name.size() != prefix.size() + qb::kTempUniqueLength ||
          name.substr(0, prefix.size()) != prefix)
        continue;
      const std::string_view unique = name.substr(prefix.size());
      if (std::all_of(unique.begin(), unique.end(),
                      [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; })) {
        // Removes a link itself, never what it points to; a folder is left alone.
        (void)::unlinkat(::dirfd(dir), entry->d_name, 0);
      }
    }
  }
  ::closedir(dir);
}
