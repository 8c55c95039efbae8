#include "report/output_guard.h"

#include <optional>

#include "fileio/file_access.h"
#include "fileio/file_identity.h"
#include "fileio/standard_output.h"
#include "kelmar/msgbase/area_format.h"
#include "report/area_chain.h"
#include "report/command_line.h"
#include "report/driver.h"
#include "util/strings.h"

namespace kelmar::report {

namespace {

constexpr char kCreateError[] =
    "Unable to create output file. Probably disk full or Write protected "
    "disk.";

// The area string (as given) of the area the run reads that has `path`
// among its files; "" when none has.
std::string ReadAreaOwning(RunState& run, const std::string& path,
                           const std::string& shownArea) {
  if (!run.Area) return {};
  if (run.chain != nullptr) {
    const std::string* owner = run.chain->OwnerOf(path);
    return owner != nullptr ? *owner : std::string();
  }
  return run.Area->IsAreaFile(path) ? shownArea : std::string();
}

// The area (as given) that `path` belongs to, read or posted into.
std::string AreaOwning(RunState& run, const std::string& path,
                       const std::string& shownArea) {
  std::string owner = ReadAreaOwning(run, path, shownArea);
  if (owner.empty() && run.postTarget && run.postTarget->IsAreaFile(path)) {
    owner = run.postArea;
  }
  return owner;
}

// Both names lead to one file that cannot take two reports: the same
// regular file (or name to be created), or standard output. Two devices
// such as /dev/null take both.
bool OneOutput(const std::string& a, const std::string& b) {
  const fileio::FileTarget ta = fileio::TargetOf(a);
  const fileio::FileTarget tb = fileio::TargetOf(b);
  if (!fileio::SameTarget(ta, tb)) return false;
  const bool standard =
      fileio::ClaimedDescriptor(a) >= 0 || fileio::ClaimedDescriptor(b) >= 0;
  return standard || !ta.exists || ta.regular;
}

int Refuse(Console& console, const std::string& shown, const std::string& why) {
  console.ErrorLine(kCreateError);
  console.ErrorLine(shown + ": " + why + ".");
  return kExitReportFile;
}

}  // namespace

void ClaimStandardOutputForReports(int argc, char** argv) {
  // Fewer than two parameters give the usage, which writes no report.
  if (argc < 3) return;
  auto claim = [](const std::string& path) {
    if (fileio::NamesStandardOutput(path)) fileio::ClaimStandardOutput(path);
  };
  claim(fileio::NormalizeSeparators(argv[1]));
  for (int i = 3; i < argc; ++i) {
    const std::string option = argv[i];
    // /J, -J, xj (and /W): the first character is not examined.
    if (option.size() > 2 && (option[1] == 'J' || option[1] == 'j' ||
                              option[1] == 'W' || option[1] == 'w')) {
      claim(fileio::NormalizeSeparators(option.substr(2)));
    }
  }
}

int CheckOutputFiles(RunState& run, Console& console,
                     const std::string& shownOutput,
                     const std::string& shownArea) {
  const std::string belongs = "the file belongs to the message base ";
  if (const std::string owner = AreaOwning(run, run.outputPath, shownArea);
      !owner.empty()) {
    return Refuse(console, shownOutput, belongs + owner);
  }
  if (!run.jsonPath.empty()) {
    if (OneOutput(run.jsonPath, run.outputPath)) {
      return Refuse(console, run.jsonPath,
                    "the JSON report cannot be the report file");
    }
    if (const std::string owner = AreaOwning(run, run.jsonPath, shownArea);
        !owner.empty()) {
      return Refuse(console, run.jsonPath, belongs + owner);
    }
  }
  if (!run.htmlPath.empty()) {
    if (OneOutput(run.htmlPath, run.outputPath)) {
      return Refuse(console, run.htmlPath,
                    "the web page cannot be the report file");
    }
    if (!run.jsonPath.empty() && OneOutput(run.htmlPath, run.jsonPath)) {
      return Refuse(console, run.htmlPath,
                    "the web page cannot be the JSON report");
    }
    if (const std::string owner = AreaOwning(run, run.htmlPath, shownArea);
        !owner.empty()) {
      return Refuse(console, run.htmlPath, belongs + owner);
    }
  }
  return kExitOk;
}

std::string MissingAreaCause(const std::string& area) {
  // A board the format cannot hold is said as such, not as a missing base.
  if (const std::optional<std::string> problem =
          AreaStringProblem(area, msgbase::KnownAreaTypes())) {
    return *problem;
  }
  const std::string shown = "Area \"" + area + "\": ";
  const msgbase::AreaFormat* format = msgbase::FormatOf(area);
  if (format == nullptr) return shown + "no message base there.";
  if (format->missingNamesBoard) {
    const std::int32_t board = util::TextToNumber(
        msgbase::AreaTextOf(area).substr(0, format->board.digits));
    return shown + "no " + format->missingWhat + " with board " +
           util::NumberToText(board) + " there.";
  }
  return shown + "no " + format->missingWhat + " there.";
}

}  // namespace kelmar::report
