// kelmar-fuzz-seeds AREA OUTDIR: turns an area (any backend, named as for
// kelmar) into seed inputs for the fuzz targets that take no files:
//   OUTDIR/read_line_fuzz/<n>  width bytes, then one message's text
//   OUTDIR/report_scan_fuzz/<n> a few messages in the scan target's form
// The texts are read through NextChar, so they are what a backend serves.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/scan_input.h"
#include "kelmar/msgbase/area_factory.h"

int main(int argc, char** argv) {
  using namespace kelmar;
  if (argc != 3) {
    std::fprintf(stderr, "usage: kelmar-fuzz-seeds AREA OUTDIR\n");
    return 1;
  }
  msgbase::MsgBaseHandle area;
  if (!msgbase::OpenMsgArea(area, argv[1])) {
    std::fprintf(stderr, "kelmar-fuzz-seeds: cannot open %s\n", argv[1]);
    return 1;
  }
  const std::filesystem::path out = argv[2];
  std::filesystem::create_directories(out / "read_line_fuzz");
  std::filesystem::create_directories(out / "report_scan_fuzz");

  std::vector<fuzz::ScanMessageInput> messages;
  int n = 0;
  area->GoFirst(1);
  while (area->IsFound()) {
    area->LoadHeader();
    fuzz::ScanMessageInput m;
    m.fromName = area->FromName();
    m.toName = area->ToName();
    m.subject = area->Subject();
    m.dateText = area->DateText();
    m.timeText = area->TimeText();
    area->LoadText();
    m.text = testing::AllChars(*area);
    // Widths: the report's 80, a narrow one, and one above the line buffer.
    const unsigned char widths[][2] = {{80, 0}, {12, 0}, {44, 1}};
    testing::WriteFileBytes(
        (out / "read_line_fuzz" / std::to_string(n)).string(),
        std::string(reinterpret_cast<const char*>(widths[n % 3]), 2) + m.text);
    messages.push_back(std::move(m));
    ++n;
    area->GoNext();
  }
  // Scan seeds of one, three and all messages.
  for (std::size_t count : {std::size_t{1}, std::size_t{3}, messages.size()}) {
    if (count > messages.size()) continue;
    std::vector<fuzz::ScanMessageInput> some(messages.begin(),
                                             messages.begin() + count);
    testing::WriteFileBytes(
        (out / "report_scan_fuzz" / std::to_string(count)).string(),
        fuzz::EncodeScanInput(some));
  }
  msgbase::CloseMsgArea(area);
  return 0;
}
