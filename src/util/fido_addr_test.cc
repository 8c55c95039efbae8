#include "kelmar/util/fido_addr.h"

#include <gtest/gtest.h>

namespace kelmar::util {
namespace {

class FidoAddrTest : public ::testing::Test {};

TEST_F(FidoAddrTest, AddrToTextShowsThePointOnlyWhenSet) {
  const struct {
    FidoAddr addr;
    const char* text;
  } kCases[] = {
      {{2, 280, 1, 0}, "2:280/1"},
      {{2, 280, 1, 5}, "2:280/1.5"},
      {{0, 0, 0, 0}, "0:0/0"},
      {{65535, 65535, 65535, 65535}, "65535:65535/65535.65535"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(AddrToText(c.addr), c.text);
    FidoAddr back{9, 9, 9, 9};
    EXPECT_TRUE(ParseAddr(c.text, FidoAddr{}, &back));
    EXPECT_EQ(back, c.addr);
  }
}

TEST_F(FidoAddrTest, ParseAddrFillsMissingPartsFromTheDefault) {
  const FidoAddr kNone{};
  const FidoAddr kNet{2, 280, 0, 0};
  const FidoAddr kNode{2, 280, 1, 0};
  const FidoAddr kWithPoint{2, 280, 9, 7};
  const struct {
    const char* text;
    FidoAddr def;
    FidoAddr result;
    bool ok;
  } kCases[] = {
      {"2:280/1.5", kNone, {2, 280, 1, 5}, true},
      {"280/1", kNet, {2, 280, 1, 0}, true},
      {"1", kNet, {2, 280, 1, 0}, true},
      {"", kNet, {2, 280, 0, 0}, true},
      {"   ", kWithPoint, {2, 280, 9, 0}, true},  // point never defaulted
      {".5", kNode, {2, 280, 1, 5}, true},
      {"3:10/4", kWithPoint, {3, 10, 4, 0}, true},
      {"2:280/", kWithPoint, {2, 280, 9, 0}, true},
      {"2:280/1@fidonet", kNone, {2, 280, 1, 0}, true},
      {"2:280/1.5@fido.net", kNone, {2, 280, 1, 5}, true},
      {" 2 : 280 / 1 . 5 ", kNone, {2, 280, 1, 5}, true},
      {"+2:280/1", kNone, {2, 280, 1, 0}, true},
      // A zone, net or node that is there but not a number fails.
      {"A:280/1", kNet, {0, 280, 1, 0}, false},
      {":280/1", kNet, {0, 280, 1, 0}, false},
      {"2:/1", kNet, {2, 0, 1, 0}, false},
      {"2:280/x", kNet, {2, 280, 0, 0}, false},
      {"1:2:3/4", kNone, {1, 0, 4, 0}, false},  // "2:3" is not a net
      // A point that is not a number is 0 and does not fail.
      {"2:280/1.A", kNone, {2, 280, 1, 0}, true},
      {"2:280/1.", kNone, {2, 280, 1, 0}, true},
      // Numbers that do not fit a word are refused, not cut to 16 bits.
      {"2:65816/1", kNone, {2, 0, 1, 0}, false},
      {"2:-1/1", kNone, {2, 0, 1, 0}, false},
      {"2:280/1.70000", kNone, {2, 280, 1, 0}, true},
      {"65535:65535/65535", kNone, {65535, 65535, 65535, 0}, true},
      // Leading zeros, a domain with its own separators, six digits, a
      // second point, a blank at the end.
      {"00002:0280/01.05", kNone, {2, 280, 1, 5}, true},
      {"2:280/1.5@x:y/z.w", kNone, {2, 280, 1, 5}, true},
      {"2:280/000001", kNone, {2, 280, 1, 0}, true},
      {"2:280/65536", kNone, {2, 280, 0, 0}, false},
      {"2:280/1.5.6", kNone, {2, 280, 1, 0}, true},
      {"2:280/1 ", kNone, {2, 280, 1, 0}, true},
  };
  for (const auto& c : kCases) {
    FidoAddr result{9, 9, 9, 9};
    EXPECT_EQ(ParseAddr(c.text, c.def, &result), c.ok) << '"' << c.text << '"';
    EXPECT_EQ(result, c.result)
        << '"' << c.text << '"' << " gave " << AddrToText(result);
  }
}

}  // namespace
}  // namespace kelmar::util
