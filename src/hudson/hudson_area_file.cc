// Which paths name the files of a Hudson base.
#include <initializer_list>
#include <string>

#include "fileio/file_access.h"
#include "fileio/file_identity.h"
#include "hudson/hudson_format.h"
#include "hudson/hudson_msg_base.h"
#include "util/strings.h"

namespace kelmar::hudson {

// Every file of the base, whatever board the object reads: the five main
// files, the last-read file and the two export lists, each in its
// directory, matched without regard to the case of their names, whether
// they exist or not; a path reaching one of them through a link (of the
// file or of a directory on the way) or another hard link is one of them
// too.
bool HudsonMsgBase::IsAreaFile(const std::string& path) {
  const fileio::FileTarget target =
      fileio::TargetOf(fileio::NormalizeSeparators(path));
  if (!target.valid) return false;
  auto among = [](std::initializer_list<const char*> files) {
    return [files](const std::string& name) {
      for (const char* file : files) {
        if (name == util::UpperText(file)) return true;
      }
      return false;
    };
  };
  const std::string& lastReadDir =
      settings_.lastReadDir.empty() ? path_ : settings_.lastReadDir;
  const std::string& exportDir =
      settings_.exportDir.empty() ? path_ : settings_.exportDir;
  return fileio::IsEntryOf(
             target, path_.empty() ? "." : path_,
             among({kInfoFileName, kHeaderFileName, kIndexFileName,
                    kToIndexFileName, kTextFileName})) ||
         fileio::IsEntryOf(target, lastReadDir.empty() ? "." : lastReadDir,
                           among({kLastReadFileName})) ||
         fileio::IsEntryOf(target, exportDir.empty() ? "." : exportDir,
                           among({kEchoExportFileName, kNetExportFileName}));
}

}  // namespace kelmar::hudson
