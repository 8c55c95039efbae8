// Which paths name the files of an Ezycom board.
#include <string>

#include "ezycom/ezycom_format.h"
#include "ezycom/ezycom_msg_base.h"
#include "fileio/file_access.h"
#include "fileio/file_identity.h"
#include "util/strings.h"

namespace kelmar::ezycom {

// The board's header and text file (in either generation's names) and the
// side files its saves change, matched without regard to the case of their
// names in their directories, whether they exist or not; a path reaching
// one of them through a link is one of them too.
bool EzyMsgBase::IsAreaFile(const std::string& path) {
  const std::string given = fileio::NormalizeSeparators(path);
  const std::string canonical = fileio::CanonicalPath(given);
  if (canonical.empty()) return false;
  const std::string dir = fileio::DirectoryOf(canonical);
  const std::string name = util::UpperText(fileio::LastComponent(canonical));
  auto inDir = [&](const std::string& where) {
    const std::string resolved = fileio::CanonicalPath(where);
    return !resolved.empty() && resolved == dir;
  };
  if (inDir(baseDir_) && (name == kFastFileName || name == kExportFileName ||
                          name == kCountFileName)) {
    return true;
  }
  if (inDir(EzyLastCombDir()) && name == kLastCombFileName) return true;
  if (!boardValid_) return false;
  ResolveNames();
  if (inDir(fileio::DirectoryOf(headerPath_))) {
    for (EzyGeneration g : {EzyGeneration::kClassic, EzyGeneration::kWide}) {
      if (name == HeaderFileName(g, board_) ||
          name == TextFileName(g, board_)) {
        return true;
      }
    }
  }
  return fileio::SameFile(given, headerPath_) ||
         fileio::SameFile(given, textPath_);
}

}  // namespace kelmar::ezycom
