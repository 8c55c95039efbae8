// Which paths name the files of a Squish area.
#include <initializer_list>
#include <string>

#include "fileio/file_access.h"
#include "fileio/file_identity.h"
#include "squish/squish_format.h"
#include "squish/squish_msg_base.h"
#include "util/strings.h"

namespace kelmar::squish {

// The data, index and last-read files share the base path and are found
// without regard to the case of their names, so any spelling of
// "base.sqd" in the area's directory is one of them, existing or not; so is
// any path that reaches one of them through links (of the file or of a
// directory on the way) or another hard link.
bool SquishMsgBase::IsAreaFile(const std::string& path) {
  if (basePath_.empty()) return false;
  const std::string base = util::UpperText(fileio::LastComponent(basePath_));
  if (base.empty()) return false;
  return fileio::IsEntryOf(
      fileio::TargetOf(fileio::NormalizeSeparators(path)),
      fileio::DirectoryOf(basePath_), [&base](const std::string& name) {
        for (const char* ext : {kDataExt, kIndexExt, kLastReadExt}) {
          if (name == base + util::UpperText(ext)) return true;
        }
        return false;
      });
}

}  // namespace kelmar::squish
