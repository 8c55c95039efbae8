// The build itself: the version that the program and the library state
// comes from the generated header alone, made from the project's version.
#include <gtest/gtest.h>

#include <string>

#include "kelmar/version.h"

namespace {

TEST(BuildTest, GeneratedVersionHeaderNamesTheProjectVersion) {
  const std::string major = std::to_string(KELMAR_VERSION_MAJOR);
  const std::string minor = std::to_string(KELMAR_VERSION_MINOR);
  const std::string patch = std::to_string(KELMAR_VERSION_PATCH);
  EXPECT_EQ(KELMAR_VERSION_STRING, major + "." + minor + "." + patch);
  EXPECT_EQ(KELMAR_VERSION_SHORT, major + "." + minor);
  // The report's first line and the banner name this version ("V2.1").
  EXPECT_STREQ(KELMAR_VERSION_SHORT, "2.1");
}

}  // namespace
