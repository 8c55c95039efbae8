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
  const std::string base = util::UpperText(fileio::LastComponent(jamPath_));
  if (base.empty()) return false;
  return fileio::IsEntryOf(
      fileio::TargetOf(fileio::NormalizeSeparators(path)),
      fileio::DirectoryOf(jamPath_), [&base](const std::string& name) {
        for (const char* ext :
             {kHeaderExt, kTextExt, kIndexExt, kLastReadExt}) {
          if (name == base + ext) return true;
        }
        return false;
      });
}

}  // namespace kelmar::jam
