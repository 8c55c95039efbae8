// Which paths name the files of a *.MSG area.
#include <string>

#include "fidomsg/fido_format.h"
#include "fidomsg/fido_msg_base.h"
#include "fileio/file_access.h"
#include "fileio/file_identity.h"
#include "util/strings.h"

namespace kelmar::fidomsg {

namespace {

// "N.MSG" with N a run of digits: a message file, in any case.
bool IsMessageName(const std::string& upper) {
  constexpr std::string_view kExt = ".MSG";
  if (upper.size() <= kExt.size() ||
      upper.compare(upper.size() - kExt.size(), kExt.size(), kExt) != 0) {
    return false;
  }
  for (std::size_t i = 0; i + kExt.size() < upper.size(); ++i) {
    if (upper[i] < '0' || upper[i] > '9') return false;
  }
  return true;
}

}  // namespace

// Message files and the LastRead file of the area directory, in any case
// and whether they exist or not (a report named 7.msg would be read as
// message 7), also when the path reaches the directory or one of the files
// through links.
bool FidoMsgBase::IsAreaFile(const std::string& path) {
  const std::string lastRead = util::UpperText(kLastReadName);
  return fileio::IsEntryOf(fileio::TargetOf(fileio::NormalizeSeparators(path)),
                           state_->areaPath.empty() ? "." : state_->areaPath,
                           [&lastRead](const std::string& name) {
                             return IsMessageName(name) || name == lastRead;
                           });
}

}  // namespace kelmar::fidomsg
