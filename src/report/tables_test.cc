#include "report/tables.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace kelmar::report {
namespace {

class KeyIndexTest : public ::testing::Test {
 protected:
  static constexpr std::size_t kKeyLength = 35;

  std::size_t Find(const std::string& text) const {
    return index_.Find(
        texts_, text,
        [](const std::string& t) -> const std::string& { return t; });
  }
  void Add(const std::string& text) {
    texts_.push_back(text);
    index_.Insert(text, texts_.size() - 1);
  }

  std::vector<std::string> texts_;
  KeyIndex index_{kKeyLength};
};

// Keys of every length around the word size and the key length, made of
// letters and of the bytes that lie 0x20 from a letter without being its
// other case ("@" and "`", "[" and "{", 0xC1 and 0xE1, whose low seven
// bits are those of "A" and "a").
TEST_F(KeyIndexTest, OnlyTheCaseOfTheLettersAToZIsIgnored) {
  const std::string alphabet = "aAmMzZ@`[{^~09 \x80\xC1\xE1\xDA\xFA\xFF";
  const auto flipLetters = [](std::string text) {
    for (char& c : text) {
      if (c >= 'a' && c <= 'z') {
        c = static_cast<char>(c - 'a' + 'A');
      } else if (c >= 'A' && c <= 'Z') {
        c = static_cast<char>(c - 'A' + 'a');
      }
    }
    return text;
  };
  // A different key: the first byte that is not a letter flipped by 0x20
  // (which never makes a letter), or the first letter made "@".
  const auto flipOther = [](std::string text) {
    if (text.empty()) return std::string("!");
    for (char& c : text) {
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
        c = static_cast<char>(c ^ 0x20);
        return text;
      }
    }
    text[0] = '@';
    return text;
  };
  std::mt19937 random(7);
  for (std::size_t length = 0; length <= kKeyLength + 9; ++length) {
    for (int round = 0; round < 20; ++round) {
      std::string text;
      for (std::size_t i = 0; i < length; ++i) {
        text.push_back(alphabet[random() % alphabet.size()]);
      }
      if (Find(text) == KeyIndex::kNotFound) Add(text);
      const std::size_t entry = Find(text);
      ASSERT_NE(entry, KeyIndex::kNotFound) << length;
      EXPECT_EQ(Find(flipLetters(text)), entry) << text;
      if (length >= kKeyLength) {
        EXPECT_EQ(Find(text + "tail"), entry) << text;  // past the key
      }
      EXPECT_NE(Find(flipOther(text.substr(0, kKeyLength))), entry) << text;
    }
  }
}

// Texts that hash alike are told apart by their keys alone: with one hash
// given for every text, a key found is one equal but for the case of a..z,
// whichever of its characters differs (the first, the last, one in the
// middle of a word or where two words meet), at every length.
TEST(KeyIndexSameHashTest, TextsWithOneHashAreToldApartByTheirKeys) {
  constexpr std::size_t kKeyLength = 35;
  constexpr std::uint64_t kOneHash = 42;
  const auto textOf = [](const std::string& t) -> const std::string& {
    return t;
  };
  for (std::size_t length = 1; length <= kKeyLength + 3; ++length) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
      text.push_back(static_cast<char>('a' + i % 26));
    }
    const std::vector<std::string> texts = {text};
    KeyIndex index(kKeyLength);
    index.Insert(kOneHash, 0);
    std::string upper = text;
    for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
    EXPECT_EQ(index.Find(texts, upper, kOneHash, textOf), 0u) << length;
    EXPECT_EQ(index.Find(texts, text + "x", kOneHash, textOf),
              length >= kKeyLength ? 0u : KeyIndex::kNotFound)
        << length;
    for (std::size_t at = 0; at < std::min(length, kKeyLength); ++at) {
      std::string other = upper;
      other[at] = '@';  // 0x20 below "`", no letter
      EXPECT_EQ(index.Find(texts, other, kOneHash, textOf), KeyIndex::kNotFound)
          << length << " " << at;
    }
    if (length > kKeyLength) {
      std::string past = text;
      past.back() = '@';
      EXPECT_EQ(index.Find(texts, past, kOneHash, textOf), 0u) << length;
    }
  }
}

}  // namespace
}  // namespace kelmar::report
