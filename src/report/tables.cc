#include "report/tables.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace kelmar::report {

namespace {

// Every byte upper-cased as the keys are (only a..z change), by look-up:
// the index hashes and compares the keys of each message's names, subject
// and tearlines.
constexpr std::array<unsigned char, 256> kUpper = [] {
  std::array<unsigned char, 256> table{};
  for (std::size_t c = 0; c < table.size(); ++c) {
    table[c] = static_cast<unsigned char>(
        (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c);
  }
  return table;
}();

unsigned char UpperByte(char c) { return kUpper[static_cast<unsigned char>(c)]; }

}  // namespace

std::uint64_t KeyIndex::Hash(const std::string& text) const {
  // FNV-1a over the upper-cased key characters.
  std::uint64_t hash = 0xCBF29CE484222325ull;
  const std::size_t n = std::min(text.size(), keyLength_);
  for (std::size_t i = 0; i < n; ++i) {
    hash ^= UpperByte(text[i]);
    hash *= 0x100000001B3ull;
  }
  return hash;
}

bool KeyIndex::SameKey(const std::string& a, const std::string& b) const {
  const std::size_t na = std::min(a.size(), keyLength_);
  const std::size_t nb = std::min(b.size(), keyLength_);
  if (na != nb) return false;
  // Most look-ups meet the same spelling again.
  if (std::memcmp(a.data(), b.data(), na) == 0) return true;
  for (std::size_t i = 0; i < na; ++i) {
    if (UpperByte(a[i]) != UpperByte(b[i])) return false;
  }
  return true;
}

void KeyIndex::Insert(const std::string& text, std::size_t entry) {
  if ((used_ + 1) * 2 > slots_.size()) Grow();
  const std::uint64_t hash = Hash(text);
  const std::size_t mask = slots_.size() - 1;
  std::size_t slot = static_cast<std::size_t>(hash) & mask;
  while (slots_[slot] != 0) slot = (slot + 1) & mask;
  slots_[slot] = static_cast<std::uint32_t>(entry + 1);
  hashes_[slot] = hash;
  ++used_;
}

void KeyIndex::Grow() {
  std::vector<std::uint32_t> oldSlots = std::move(slots_);
  std::vector<std::uint64_t> oldHashes = std::move(hashes_);
  const std::size_t size = oldSlots.empty() ? 64 : oldSlots.size() * 2;
  slots_.assign(size, 0);
  hashes_.assign(size, 0);
  const std::size_t mask = size - 1;
  for (std::size_t i = 0; i < oldSlots.size(); ++i) {
    if (oldSlots[i] == 0) continue;
    std::size_t slot = static_cast<std::size_t>(oldHashes[i]) & mask;
    while (slots_[slot] != 0) slot = (slot + 1) & mask;
    slots_[slot] = oldSlots[i];
    hashes_[slot] = oldHashes[i];
  }
}

void KeyIndex::Clear() {
  slots_.clear();
  slots_.shrink_to_fit();
  hashes_.clear();
  hashes_.shrink_to_fit();
  used_ = 0;
}

}  // namespace kelmar::report
