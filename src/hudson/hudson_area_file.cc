// Which paths name the files of a Hudson base.
#include <string>

#include "fileio/file_access.h"
#include "fileio/file_identity.h"
#include "hudson/hudson_format.h"
#include "hudson/hudson_msg_base.h"
#include "util/strings.h"

namespace kelmar::hudson {

// The five main files, the last-read file and the two export lists, each
// in its directory, matched without regard to the case of their names,
// whether they exist or not; a path reaching one of them through a link is
// one of them too.
bool HudsonMsgBase::IsAreaFile(const std::string& path) {
  const std::string given = fileio::NormalizeSeparators(path);
  const std::string canonical = fileio::CanonicalPath(given);
  if (canonical.empty()) return false;
  const std::string dir = fileio::DirectoryOf(canonical);
  const std::string name = util::LowerText(fileio::LastComponent(canonical));
  auto inDir = [&](const std::string& where) {
    const std::string resolved =
        fileio::CanonicalPath(where.empty() ? std::string(".") : where);
    return !resolved.empty() && resolved == dir;
  };
  const std::string& lastReadDir =
      settings_.lastReadDir.empty() ? path_ : settings_.lastReadDir;
  const std::string& exportDir =
      settings_.exportDir.empty() ? path_ : settings_.exportDir;
  if (inDir(path_)) {
    for (const char* file : {kInfoFileName, kHeaderFileName, kIndexFileName,
                             kToIndexFileName, kTextFileName}) {
      if (name == file) return true;
    }
  }
  if (inDir(lastReadDir) && name == kLastReadFileName) return true;
  if (inDir(exportDir) &&
      (name == kEchoExportFileName || name == kNetExportFileName)) {
    return true;
  }
  for (const char* file : {kInfoFileName, kHeaderFileName, kIndexFileName,
                           kToIndexFileName, kTextFileName}) {
    if (fileio::SameFile(given, FilePath(file))) return true;
  }
  return fileio::SameFile(given, LastReadPath()) ||
         fileio::SameFile(given, ExportPath(kEchoExportFileName)) ||
         fileio::SameFile(given, ExportPath(kNetExportFileName));
}

}  // namespace kelmar::hudson
