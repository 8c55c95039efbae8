#include "fileio/file_identity.h"

#include <stdlib.h>
#include <sys/stat.h>

namespace kelmar::fileio {

namespace {

bool Identify(const std::string& path, struct stat* st) {
  return !path.empty() && ::stat(path.c_str(), st) == 0;
}

bool SameInode(const struct stat& x, const struct stat& y) {
  return x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

}  // namespace

std::string LastComponent(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

namespace {

std::string RealPath(const std::string& path) {
  std::string resolved;
  if (char* real = ::realpath(path.c_str(), nullptr); real != nullptr) {
    resolved = real;
    ::free(real);
  }
  return resolved;
}

}  // namespace

std::string CanonicalPath(const std::string& path) {
  if (path.empty()) return {};
  if (std::string real = RealPath(path); !real.empty()) return real;
  const std::string last = LastComponent(path);
  if (last.empty() || last == "." || last == "..") return {};
  const std::string dir = RealPath(DirectoryOf(path));
  if (dir.empty()) return {};
  return dir == "/" ? "/" + last : dir + "/" + last;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  const bool hasA = Identify(a, &sa);
  const bool hasB = Identify(b, &sb);
  if (hasA && hasB) return SameInode(sa, sb);
  if (hasA != hasB) {
    // One exists, the other does not: they cannot be one file now, but a
    // dangling spelling of an existing file is still another file.
    return false;
  }
  // Neither exists: the same name in the same directory is the same entry.
  const std::string nameA = LastComponent(a);
  if (nameA.empty() || nameA != LastComponent(b)) return false;
  struct stat da {};
  struct stat db {};
  return Identify(DirectoryOf(a), &da) && Identify(DirectoryOf(b), &db) &&
         SameInode(da, db);
}

}  // namespace kelmar::fileio
