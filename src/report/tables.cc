#include "report/tables.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace kelmar::report {

namespace {

// Every byte upper-cased as the keys are (only a..z change), by look-up:
// the index hashes and compares the keys of each message's names, subject
// and tearlines.
constexpr std::array<unsigned char, 256> kUpper = [] {
  std::array<unsigned char, 256> table{};
  for (std::size_t c = 0; c < table.size(); ++c) {
    table[c] =
        static_cast<unsigned char>((c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c);
  }
  return table;
}();

unsigned char UpperByte(char c) {
  return kUpper[static_cast<unsigned char>(c)];
}

// Bit 5 of each byte of a word: the 0x20 between the two cases of a..z.
constexpr std::uint64_t kCaseBits = 0x2020202020202020ull;

}  // namespace

std::uint64_t KeyHash(std::string_view text, std::size_t keyLength) {
  // The key eight characters at a time without the bit between the cases
  // (keys alike but for the case of a..z hash alike; so do a few other
  // texts, which the index tells apart by their keys), each word mixed in
  // by a 64 x 64-bit multiply whose two halves are folded together: every
  // bit of the word reaches the low bits that pick a slot.
  const std::size_t n = std::min(text.size(), keyLength);
  std::uint64_t hash = 0x9E3779B97F4A7C15ull ^ n;
  const auto mix = [&hash](std::uint64_t word) {
    const unsigned __int128 product =
        static_cast<unsigned __int128>(hash ^ (word & ~kCaseBits)) *
        0xBF58476D1CE4E5B9ull;
    hash = static_cast<std::uint64_t>(product) ^
           static_cast<std::uint64_t>(product >> 64);
  };
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    mix(word);
  }
  // The last 0 to 7 characters, as a word with the bytes past them 0: taken
  // from the eight that end the key where there are eight (no call to
  // copy a few bytes), else one by one.
  const std::size_t rest = n - i;
  std::uint64_t tail = 0;
  if constexpr (std::endian::native == std::endian::little) {
    if (rest > 0 && n >= 8) {
      std::memcpy(&tail, text.data() + n - 8, 8);
      tail >>= 8 * (8 - rest);
    } else {
      for (std::size_t k = 0; k < rest; ++k) {
        tail |=
            static_cast<std::uint64_t>(static_cast<unsigned char>(text[i + k]))
            << (8 * k);
      }
    }
  } else {
    std::memcpy(&tail, text.data() + i, rest);
  }
  mix(tail);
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

void KeyIndex::Insert(std::uint64_t hash, std::size_t entry) {
  if ((used_ + 1) * 2 > slots_.size()) Grow();
  const std::size_t mask = slots_.size() - 1;
  std::size_t slot = static_cast<std::size_t>(hash) & mask;
  while (slots_[slot].held != 0) slot = (slot + 1) & mask;
  slots_[slot] = Slot{hash, static_cast<std::uint32_t>(entry + 1)};
  ++used_;
}

void KeyIndex::Grow() {
  std::vector<Slot> old = std::move(slots_);
  const std::size_t size = old.empty() ? 64 : old.size() * 2;
  slots_.assign(size, Slot{});
  const std::size_t mask = size - 1;
  for (const Slot& held : old) {
    if (held.held == 0) continue;
    std::size_t slot = static_cast<std::size_t>(held.hash) & mask;
    while (slots_[slot].held != 0) slot = (slot + 1) & mask;
    slots_[slot] = held;
  }
}

void KeyIndex::Clear() {
  slots_.clear();
  slots_.shrink_to_fit();
  used_ = 0;
}

void UseSpelledKeys(Tables& tables) {
  if (tables.userIndex.keyLength() == kSpelledKeyLength) return;
  tables.userIndex = KeyIndex(kSpelledKeyLength);
  tables.subjectIndex = KeyIndex(kSpelledKeyLength);
}

void CountActivity(Tables& tables, std::uint32_t day, std::int32_t hour) {
  if (hour >= 0 && hour < 24) {
    ++tables.HourOfDayCounts[static_cast<std::size_t>(hour)];
  }
  if (day == 0) return;
  if (tables.DayCounts.size() <= day) tables.DayCounts.resize(day + 1);
  ++tables.DayCounts[day];
}

}  // namespace kelmar::report
