/*
 * Resolves paths to device and inode numbers, so that two spellings can be compared without
 * comparing text. TargetOf follows the links of the last component, then records the file itself,
 * its place (directory identity plus entry name), or both. SameTarget and IsEntryOf work on that
 * record and check `valid` before reading anything else in it. The file system is queried afresh
 * on each TargetOf call, so a record describes the moment it was taken.
 */
#include "fileio/file_identity.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "fileio/standard_output.h"

namespace kelmar::fileio {

namespace {

// As the system itself gives up on a chain of links.
constexpr int kMaxLinks = 40;

bool Identify(const std::string& path, struct stat* st) {
  return !path.empty() && ::stat(path.c_str(), st) == 0;
}

std::string RealPath(const std::string& path) {
  std::string resolved;
  // With a null buffer realpath allocates the result, which must be freed here. It fails for a
  // path that does not exist, and the caller then sees "".
  if (char* real = ::realpath(path.c_str(), nullptr); real != nullptr) {
    resolved = real;
    ::free(real);
  }
  return resolved;
}

// Changes ASCII letters only, whatever the locale; other bytes pass through unchanged.
std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

void TakeFile(const struct stat& st, FileTarget* target) {
  target->exists = true;
  target->device = static_cast<std::uint64_t>(st.st_dev);
  target->inode = static_cast<std::uint64_t>(st.st_ino);
  target->links = static_cast<std::uint64_t>(st.st_nlink);
  target->regular = S_ISREG(st.st_mode);
}

// The directory `dir` and the entry `name` in it, for a valid target.
bool TakePlace(const std::string& dir, const std::string& name,
               FileTarget* target) {
  struct stat st {};
  // All checks come before the first write, so a refused place leaves the target's fields as they
  // were.
  if (name.empty() || name == "." || name == ".." || !Identify(dir, &st) ||
      !S_ISDIR(st.st_mode)) {
    return false;
  }
  target->placeKnown = true;
  target->dirDevice = static_cast<std::uint64_t>(st.st_dev);
  target->dirInode = static_cast<std::uint64_t>(st.st_ino);
  target->name = name;
  return true;
}

// `path` after every symbolic link of its last component, dangling ones
// too; "" for a loop.
std::string FollowLinks(std::string path) {
  // A loop such as loop1 -> loop2 -> loop1 never reaches a non-link, so it uses up the rounds and
  // ends in "".
  for (int i = 0; i < kMaxLinks; ++i) {
    struct stat link {};
    if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
      return path;
    }
    std::vector<char> buf(PATH_MAX + 1);
    const ssize_t n = ::readlink(path.c_str(), buf.data(), PATH_MAX);
    if (n <= 0) return path;
    // readlink writes no terminating zero, so the length has to come from `n`.
    const std::string to(buf.data(), static_cast<std::size_t>(n));
    // A relative link counts from the directory holding the link: "x/dangle" to "area/new.sqd"
    // becomes "x/area/new.sqd".
    path = to.front() == '/' ? to : DirectoryOf(path) + "/" + to;
  }
  return {};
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

std::string CanonicalPath(const std::string& path) {
  if (path.empty()) return {};
  if (std::string real = RealPath(path); !real.empty()) return real;
  const std::string last = LastComponent(path);
  if (last.empty() || last == "." || last == "..") return {};
  const std::string dir = RealPath(DirectoryOf(path));
  if (dir.empty()) return {};
  // The root already ends in a slash: "/" and "new" give "/new", not "//new".
  return dir == "/" ? "/" + last : dir + "/" + last;
}

FileTarget TargetOf(const std::string& path) {
  FileTarget target;
  if (path.empty()) return target;
  // Claimed names are tested before any link is followed. The descriptor gives identity but no
  // directory, so `placeKnown` stays false.
  if (const int fd = ClaimedDescriptor(path); fd >= 0) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return target;
    TakeFile(st, &target);
    target.valid = true;
    return target;
  }
  const std::string end = FollowLinks(path);
  if (end.empty()) return target;
  struct stat st {};
  if (Identify(end, &st)) {
    TakeFile(st, &target);
    // Its place after every link of the directories above it.
    const std::string real = RealPath(end);
    // The root has no entry name, so it stays valid with its place unknown.
    if (!real.empty() && real != "/") {
      TakePlace(DirectoryOf(real), LastComponent(real), &target);
    }
    target.valid = true;
    return target;
  }
  // Nothing exists at `end`, so the target is valid only if its directory does.
  target.valid = TakePlace(DirectoryOf(end), LastComponent(end), &target);
  return target;
}

bool SameTarget(const FileTarget& a, const FileTarget& b) {
  if (!a.valid || !b.valid || a.exists != b.exists) return false;
  // Inode numbers are unique only within one device, so both must agree.
  if (a.exists) return a.device == b.device && a.inode == b.inode;
  return a.placeKnown && b.placeKnown && a.dirDevice == b.dirDevice &&
         a.dirInode == b.dirInode && a.name == b.name;
}

bool SameFile(const std::string& a, const std::string& b) {
  return SameTarget(TargetOf(a), TargetOf(b));
}

bool IsEntryOf(const FileTarget& target, const std::string& dir,
               const std::function<bool(const std::string&)>& matches) {
  if (!target.valid) return false;
  const std::string where = dir.empty() ? std::string(".") : dir;
  struct stat st {};
  if (!Identify(where, &st) || !S_ISDIR(st.st_mode)) return false;
  // Comparing places needs no existing file: a missing "area/GENERAL.SQD" still matches here.
  if (target.placeKnown &&
      target.dirDevice == static_cast<std::uint64_t>(st.st_dev) &&
      target.dirInode == static_cast<std::uint64_t>(st.st_ino) &&
      matches(Upper(target.name))) {
    return true;
  }
  // Another name of one of the entries: a hard link, or a descriptor whose
  // name is not known (standard output redirected to a file). Only then is
  // the directory read; a pipe or a terminal is no entry of any directory.
  if (!target.exists || !target.regular ||
      (target.placeKnown && target.links < 2)) {
    return false;
  }
  DIR* listing = ::opendir(where.c_str());
  if (listing == nullptr) return false;
  bool found = false;
  while (const struct dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    // Testing the name first spares a stat for entries that could not count.
    if (name == "." || name == ".." || !matches(Upper(name))) continue;
    struct stat other {};
    // stat follows links, so a matching entry that is a symbolic link to the target counts too.
    if (Identify(where + "/" + name, &other) &&
        static_cast<std::uint64_t>(other.st_dev) == target.device &&
        static_cast<std::uint64_t>(other.st_ino) == target.inode) {
      found = true;
      break;
    }
  }
  ::closedir(listing);
  return found;
}

}  // namespace kelmar::fileio
