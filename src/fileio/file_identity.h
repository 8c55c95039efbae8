// Whether two paths name the same file, the way the system resolves them:
// through symbolic links, "." and "..", and different spellings of one
// directory. For a program that must not write over a file it also reads.
#ifndef KELMAR_FILEIO_FILE_IDENTITY_H_
#define KELMAR_FILEIO_FILE_IDENTITY_H_

#include <cstdint>
#include <functional>
#include <string>

namespace kelmar::fileio {

// Where a path leads: the file it names or, when there is none yet, the
// entry that creating it would make. Symbolic links are followed, a
// dangling one to the entry its target names (a create through it makes
// that file).
struct FileTarget {
  // False when the path leads nowhere a file could be: an empty path, a
  // missing directory, a last component of "", "." or "..", a loop of
  // links.
  bool valid = false;
  // The file exists: `device` and `inode` are its identity.
  bool exists = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t links = 0;  // its hard links
  bool regular = false;     // a regular file (not a device, FIFO, ...)
  // The directory that holds the entry, by identity, and the entry's name
  // in it. Known for every valid target but standard output given by a
  // name of its own (a descriptor has no directory).
  bool placeKnown = false;
  std::uint64_t dirDevice = 0;
  std::uint64_t dirInode = 0;
  std::string name;
};

// The target of `path`. A name claimed for standard output (see
// standard_output.h) leads to the file standard output was.
FileTarget TargetOf(const std::string& path);

// True when the two are one file: both exist with one device and inode
// (hard links and symbolic links count as the same), or neither exists and
// both are the same name (byte for byte) in the same directory.
bool SameTarget(const FileTarget& a, const FileTarget& b);

// SameTarget of the two paths' targets.
bool SameFile(const std::string& a, const std::string& b);

// True when `target` is an entry of directory `dir` (by identity, whatever
// the spelling of either) whose name `matches` (called with the name
// upper-cased), existing or not; or an existing file that is one of the
// existing entries of `dir` that match, reached by another hard link. The
// one test of "is this one of the area's files" for every format, which
// match their fixed names without regard to case. False when `dir` does
// not exist.
bool IsEntryOf(const FileTarget& target, const std::string& dir,
               const std::function<bool(const std::string&)>& matches);

// The path without symbolic links, "." and ".." that the system resolves
// `path` to; for a name that does not exist, its directory resolved and the
// last component as given. "" when the directory does not exist either.
std::string CanonicalPath(const std::string& path);

// The last component of `path` ("" for a path ending in '/'), and the
// directory it lies in ("." for a bare name, "/" for a name in the root).
std::string LastComponent(const std::string& path);
std::string DirectoryOf(const std::string& path);

}  // namespace kelmar::fileio

#endif  // KELMAR_FILEIO_FILE_IDENTITY_H_
