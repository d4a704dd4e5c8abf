// A small JSON reader for the tests: reads what qbctl --json prints back into values.
#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qbtest {

// Parses a JSON text by recursive descent into a tree of JsonValue. Read starts a reader at
// position 0, and Value looks at the next character to choose a form, calling itself for array
// items and object members. The helpers share one position and move it past what they accept. A
// false from a helper inside a value ends the whole parse, so Read gives either a full tree or
// nothing.
struct JsonValue {
  enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<JsonValue> items;
  std::map<std::string, JsonValue> members;

  // A key that is absent gives a shared Null value, so lookups can be chained without a check;
  // has() tells an absent key from a stored null.
  const JsonValue& operator[](const std::string& key) const {
    static const JsonValue missing;
    const auto it = members.find(key);
    return it == members.end() ? missing : it->second;
  }
  bool has(const std::string& key) const { return members.count(key) != 0; }
};

class JsonReader {
 public:
  // The one value of `text` (white space around it allowed); nothing when it is not JSON.
  static std::optional<JsonValue> Read(const std::string& text) {
    JsonReader reader(text);
    JsonValue value;
    if (!reader.Value(value)) return std::nullopt;
    reader.Space();
    // Anything but white space after the value, as in "1 2", makes the text no JSON.
    if (reader.pos_ != text.size()) return std::nullopt;
    return value;
  }

 private:
  explicit JsonReader(const std::string& text) : s_(text) {}

  void Space() {
    while (pos_ < s_.size() &&
           (s_[pos_] == ' ' || s_[pos_] == '\n' || s_[pos_] == '\t' || s_[pos_] == '\r'))
      ++pos_;
  }
  bool Take(char c) {
    Space();
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool Word(const char* word) {
    const std::string w(word);
    // Near the end of the text compare sees a shorter piece, which is unequal, so a cut "tru" is
    // no match.
    if (s_.compare(pos_, w.size(), w) != 0) return false;
    pos_ += w.size();
    return true;
  }
  bool String(std::string& out) {
    if (!Take('"')) return false;
    while (pos_ < s_.size() && s_[pos_] != '"') {
      char c = s_[pos_++];
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c == '\\') {
        if (pos_ >= s_.size()) return false;
        c = s_[pos_++];
        if (c == 'u') {
          if (pos_ + 4 > s_.size()) return false;
          c = static_cast<char>(std::strtol(s_.substr(pos_, 4).c_str(), nullptr, 16));
          pos_ += 4;
        } else if (c == 'n') {
          c = '\n';
        } else if (c != '"' && c != '\\' && c != '/') {
          return false;
        }
      }
      out += c;
    }
    return Take('"');
  }
  // Fills `v` without clearing it, so callers pass a fresh one.
  bool Value(JsonValue& v) {
    Space();
    if (pos_ >= s_.size()) return false;
    const char c = s_[pos_];
    if (c == '"') {
      v.kind = JsonValue::String;
      return String(v.text);
    }
    if (c == '{') {
      v.kind = JsonValue::Object;
      ++pos_;
      if (Take('}')) return true;
      do {
        std::string key;
        JsonValue member;
        if (!String(key) || !Take(':') || !Value(member)) return false;
        // A key given twice keeps its last value.
        v.members[key] = member;
      } while (Take(','));
      return Take('}');
    }
    if (c == '[') {
      v.kind = JsonValue::Array;
      ++pos_;
      if (Take(']')) return true;
      do {
        JsonValue item;
        if (!Value(item)) return false;
        v.items.push_back(item);
      } while (Take(','));
      return Take(']');
    }
    if (Word("true") || Word("false")) {
      v.kind = JsonValue::Bool;
      // Word has moved past the literal: "true" ends in "ue", "false" in "se".
      v.boolean = s_[pos_ - 1] == 'e' && s_[pos_ - 2] == 'u';
      return true;
    }
    // A fresh value is Null already.
    if (Word("null")) return true;
    char* end = nullptr;
    v.number = std::strtod(s_.c_str() + pos_, &end);
    // strtod took no characters, so no number stands here.
    if (end == s_.c_str() + pos_) return false;
    v.kind = JsonValue::Number;
    pos_ = static_cast<std::size_t>(end - s_.c_str());
    return true;
  }

  const std::string& s_;
  std::size_t pos_ = 0;
};

}  // namespace qbtest
