/*
 * Recognises paths that lead to standard output and keeps the original descriptor aside while
 * descriptor 1 points at standard error. The kept copy and the claimed names live in one static
 * object shared by the functions. NamesStandardOutput must be asked before the first claim, since
 * afterwards descriptor 1 describes standard error's file.
 */
#include "fileio/standard_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace kelmar::fileio {

namespace {

struct Claims {
  std::vector<std::string> names;
  int kept = -1;  // the copy of the original standard output
};

Claims& TheClaims() {
  static Claims claims;
  return claims;
}

// Compares spellings only; another path to the same file is not claimed.
bool IsClaimed(const std::string& path) {
  const std::vector<std::string>& names = TheClaims().names;
  return std::find(names.begin(), names.end(), path) != names.end();
}

}  // namespace

bool NamesStandardOutput(const std::string& path) {
  if (path == kStandardOutputName) return true;
  if (path.empty()) return false;
  struct stat out {};
  struct stat named {};
  if (::fstat(STDOUT_FILENO, &out) != 0 || ::stat(path.c_str(), &named) != 0) {
    return false;
  }
  if (out.st_dev != named.st_dev || out.st_ino != named.st_ino) return false;
  struct stat null {};
  return !(S_ISCHR(out.st_mode) && ::stat("/dev/null", &null) == 0 &&
           S_ISCHR(null.st_mode) && null.st_rdev == out.st_rdev);
}

void ClaimStandardOutput(const std::string& path) {
  Claims& claims = TheClaims();
  if (claims.kept < 0) {
    // The minimum of 3 keeps the copy off descriptors 0 to 2, even if one of those is closed.
    const int kept = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (kept < 0) return;
    claims.kept = kept;
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
  }
  if (!IsClaimed(path)) claims.names.push_back(path);
}

int ClaimedDescriptor(const std::string& path) {
  const Claims& claims = TheClaims();
  if (claims.kept >= 0 && IsClaimed(path)) return claims.kept;
  return path == kStandardOutputName ? STDOUT_FILENO : -1;
}

void ReleaseStandardOutput() {
  Claims& claims = TheClaims();
  if (claims.kept >= 0) {
    ::dup2(claims.kept, STDOUT_FILENO);
    ::close(claims.kept);
  }
  // Back to -1, so that the next claim makes a new copy.
  claims.kept = -1;
  claims.names.clear();
}

}  // namespace kelmar::fileio
