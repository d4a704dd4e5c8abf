// Whole-file text reads and writes for the tests.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace qbtest {

// The file's bytes; empty when it cannot be read.
inline std::string ReadTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteTextFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace qbtest
