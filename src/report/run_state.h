// Everything one run of the report keeps: the options, the counters of the
// two passes, the opened area and the statistics tables.
#ifndef KELMAR_REPORT_RUN_STATE_H_
#define KELMAR_REPORT_RUN_STATE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kelmar/msgbase/area_factory.h"
#include "kelmar/util/dates.h"
#include "report/charset.h"
#include "report/message_record.h"
#include "report/tables.h"

namespace kelmar::report {

class AreaChain;

struct RunState {
  // The upper-cased forms serve comparisons only; messages show the
  // parameters as given, and the files are opened as given.
  std::string OutputName;  // parameter 1, upper-cased
  std::string AreaString;  // parameter 2, upper-cased (the area's kind)
  std::string outputPath;  // parameter 1 as given: the file that is created
  std::string areaPath;    // parameter 2 as given: handed to the factory
  util::YmdDate CutoffDate{1980, 1, 1};
  // /E: messages dated after EndDate are not covered.
  bool endDateGiven = false;
  util::YmdDate EndDate{2079, 12, 31};
  // /A: the further areas, as given, scanned after the first in this order.
  std::vector<std::string> moreAreas;
  // /P and /O: the area string the report is posted into, and the address
  // text of /O as given ("" when none).
  bool postGiven = false;
  std::string postArea;
  std::string postAddress;
  bool postAddressGiven = false;
  util::FidoAddr postAddr;
  msgbase::MsgBaseHandle postTarget;  // the /P area's object, once made
  std::string reportText;             // with /P: the report's bytes
  std::int32_t ListLimit = 0;         // 0: lists are not cut
  bool HighAscii = false;
  bool utf8Report = false;  // /U: names, subjects and tearlines in UTF-8
  std::string jsonPath;     // /J: the JSON report's file as given, or ""
  std::string htmlPath;     // /W: the web page's file as given, or ""
  // With /U, /J or /W: decodes the texts of each message by its character set;
  // ScanMessage then keeps every entry's spelling.
  std::unique_ptr<TextDecoder> decoder;
  util::YmdDate Today{1980, 1, 1};
  std::uint32_t BackDays = 0;
  std::uint32_t TotalMessages = 0;
  std::uint32_t ProcessedMessages = 0;
  std::uint32_t CoveredMessages = 0;
  util::YmdDate EarliestDate{2079, 12, 31};
  util::YmdDate LatestDate{1980, 1, 1};
  std::uint16_t SpinnerPhase = 1;
  msgbase::MsgBaseHandle Area;
  // With /A: Area is this chain of the areas (owned through Area).
  AreaChain* chain = nullptr;
  Tables tables;
  MessageRecord scanRecord;  // ScanMessage's record, likewise
};

}  // namespace kelmar::report

#endif  // KELMAR_REPORT_RUN_STATE_H_
