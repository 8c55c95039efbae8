// Which paths name the files of an Ezycom base.
#include <string>
#include <string_view>
#include <vector>

#include "ezycom/ezycom_format.h"
#include "ezycom/ezycom_msg_base.h"
#include "fileio/file_access.h"
#include "fileio/file_identity.h"
#include "util/strings.h"

namespace kelmar::ezycom {

namespace {

// The attribute of a directory in a directory search.
constexpr std::uint8_t kDirectoryAttr = 0x10;

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// `prefix`, `digits` digits, ".BBS".
bool IsNumberedName(std::string_view name, std::string_view prefix,
                    std::size_t digits) {
  constexpr std::string_view kExt = ".BBS";
  return name.size() == prefix.size() + digits + kExt.size() &&
         name.substr(0, prefix.size()) == prefix &&
         name.substr(prefix.size() + digits) == kExt &&
         AllDigits(name.substr(prefix.size(), digits));
}

// A board's header or text file in either generation's names
// (MSGH005.BBS, MSGT005.BBS, MH00005.BBS, MT00005.BBS), upper-cased.
bool IsBoardFileName(const std::string& name) {
  return IsNumberedName(name, "MSGH", 3) || IsNumberedName(name, "MSGT", 3) ||
         IsNumberedName(name, "MH", 5) || IsNumberedName(name, "MT", 5);
}

}  // namespace

// Every file of the base, whatever board the object reads: the header and
// text files of every board in every AREA directory (in either generation's
// names) and the side files, matched without regard to the case of their
// names in their directories, whether they exist or not; a path reaching
// one of them through a link (of the file or of a directory on the way) or
// another hard link is one of them too.
bool EzyMsgBase::IsAreaFile(const std::string& path) {
  const fileio::FileTarget target =
      fileio::TargetOf(fileio::NormalizeSeparators(path));
  if (!target.valid) return false;
  const bool sideFile =
      fileio::IsEntryOf(target, baseDir_, [](const std::string& name) {
        return name == kFastFileName || name == kExportFileName ||
               name == kCountFileName || name == kLastCombFileName;
      });
  if (sideFile ||
      fileio::IsEntryOf(target, EzyLastCombDir(), [](const std::string& n) {
        return n == kLastCombFileName;
      })) {
    return true;
  }
  std::vector<fileio::FoundFile> areas;
  fileio::FindFiles(baseDir_, "AREA*", kDirectoryAttr, &areas);
  for (const fileio::FoundFile& area : areas) {
    const std::string upper = util::UpperText(area.name);
    if (!area.isDirectory || !AllDigits(std::string_view(upper).substr(4))) {
      continue;
    }
    if (fileio::IsEntryOf(target, baseDir_ + area.name, IsBoardFileName)) {
      return true;
    }
  }
  return false;
}

}  // namespace kelmar::ezycom
