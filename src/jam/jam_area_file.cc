// Which paths name the files of a JAM area.
#include <initializer_list>
#include <string>

#include "fileio/file_access.h"
#include "fileio/file_identity.h"
#include "jam/jam_format.h"
#include "jam/jam_msg_base.h"
#include "util/strings.h"

namespace kelmar::jam {

// The four files share the base path and are matched without regard to the
// case of their names, so any spelling of "base.jhr" in the base's directory
// is one of them, whether it exists or not. A path reaching one of them
// through a symbolic link or a hard link is too.
bool JamMsgBase::IsAreaFile(const std::string& path) {
  const std::string given = fileio::NormalizeSeparators(path);
  const std::string canonical = fileio::CanonicalPath(given);
  const std::string baseDir =
      fileio::CanonicalPath(fileio::DirectoryOf(jamPath_));
  const std::string name = util::UpperText(fileio::LastComponent(canonical));
  const std::string base = util::UpperText(fileio::LastComponent(jamPath_));
  const bool inBaseDir = !canonical.empty() && !baseDir.empty() &&
                         fileio::DirectoryOf(canonical) == baseDir;
  for (const char* ext : {kHeaderExt, kTextExt, kIndexExt, kLastReadExt}) {
    if (inBaseDir && !base.empty() && name == base + ext) return true;
    if (fileio::SameFile(given, FileName(ext))) return true;
  }
  return false;
}

}  // namespace kelmar::jam
