// The message areas of a node, read from the configuration it already has:
// crashmail's (AREA "TAG" aka JAM|MSG "path", NETMAIL), Husky's fidoconfig
// (EchoArea / LocalArea / NetmailArea TAG path -b Squish|Jam|Msg, include
// lines followed) or a plain list (TAG area-string, one a line). Each area
// becomes an area string of the report (J, F, S ... and the path).
#ifndef KELMAR_REPORT_AREA_CONFIG_H_
#define KELMAR_REPORT_AREA_CONFIG_H_

#include <string>
#include <string_view>
#include <vector>

namespace kelmar::report {

enum class ConfigFormat { kCrashmail, kFidoconfig, kPlainList };

struct ConfigArea {
  std::string tag;         // as written in the configuration
  std::string areaString;  // what a single run takes as its area
};

struct AreaConfig {
  ConfigFormat format = ConfigFormat::kPlainList;
  std::vector<ConfigArea> areas;
  // One line for each line that was left out: "file:line: what is wrong".
  std::vector<std::string> problems;
};

// Include files of a fidoconfig nest at most this deep.
inline constexpr int kMaxIncludeDepth = 8;

// The format of a configuration's text: crashmail when a line begins with
// AREA or NETMAIL followed by a quoted tag, fidoconfig when a line begins
// with EchoArea, LocalArea, NetmailArea or include (keywords in either
// case), else a plain list.
ConfigFormat DetectConfigFormat(std::string_view text);

// Reads the configuration at `path`. False (with *error) only when the file
// itself cannot be read; unreadable lines are left out and named in
// config->problems.
bool ReadAreaConfig(const std::string& path, AreaConfig* config,
                    std::string* error);

// The file name an area's report gets (without extension): the tag with
// every '/', '\\' and control character (below 32, and 127) made '_', a
// leading '.' made '_', and "_" for an empty tag. Case is kept.
std::string SafeFileName(std::string_view tag);

}  // namespace kelmar::report

#endif  // KELMAR_REPORT_AREA_CONFIG_H_
