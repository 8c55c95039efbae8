/*
 * Looks for an outside program by trying candidate paths on the file system, and words the message
 * for a missing one. Whether a missing program is fatal is read from the environment on each call,
 * so a test can change it between calls.
 */
#include "testing/interop_tool.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace kelmar::testing {
namespace {

bool IsExecutable(const std::string& path) {
  struct stat st;
  // stat follows symbolic links, so a link to a program counts. The regular-file check keeps out
  // directories, whose execute bit only means they can be searched.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string InteropTool(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    return IsExecutable(name) ? name : std::string();
  }
  std::vector<std::string> dirs;
  if (const char* path = std::getenv("PATH"); path != nullptr) {
    std::stringstream in(path);
    std::string dir;
    while (std::getline(in, dir, ':')) {
      if (!dir.empty()) dirs.push_back(dir);
    }
  }
  // These come after $PATH, so a program found there wins.
  for (const char* extra : {"/usr/sbin", "/sbin", "/usr/bin"}) {
    dirs.emplace_back(extra);
  }
  for (const std::string& dir : dirs) {
    const std::string candidate = dir + "/" + name;
    if (IsExecutable(candidate)) return candidate;
  }
  return {};
}

bool InteropRequired() {
  const char* value = std::getenv("KELMAR_REQUIRE_INTEROP");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

std::string MissingToolMessage(const std::string& name) {
  return name + " is not installed (apt-get install " + name +
         "); the interoperability test needs it" +
         (InteropRequired() ? " and KELMAR_REQUIRE_INTEROP=1 is set"
                            : ", skipped");
}

}  // namespace kelmar::testing
