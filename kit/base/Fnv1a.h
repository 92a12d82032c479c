// Fnv1a: the 64-bit FNV-1a hash, for digests that tell data apart cheaply (names, samples, a
// decoder's state); not for security. add() folds in bytes one at a time, addWord() a whole
// word at once. Safe on any thread; allocates nothing.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quar {

class Fnv1a {
public:
  void add(std::span<const uint8_t> bytes) {
    for (const uint8_t byte : bytes) addWord(byte);
  }
  void add(std::string_view text) {
    for (const char c : text) addWord(static_cast<unsigned char>(c));
  }
  void addWord(uint64_t word) { value_ = (value_ ^ word) * 1099511628211u; }
  uint64_t value() const { return value_; }

private:
  uint64_t value_ = 14695981039346656037u;
};

} // namespace quar
