// Whether two paths name the same file, the way the system resolves them:
// through symbolic links, "." and "..", and different spellings of one
// directory. For a program that must not write over a file it also reads.
#ifndef KELMAR_FILEIO_FILE_IDENTITY_H_
#define KELMAR_FILEIO_FILE_IDENTITY_H_

#include <string>

namespace kelmar::fileio {

// True when `a` and `b` name the same existing file or directory (one
// device and inode: hard links and symbolic links count as the same), or,
// when neither exists, the same entry: the same last component (byte for
// byte) in the same existing directory. False when only one exists.
bool SameFile(const std::string& a, const std::string& b);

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
