// A Hudson base whose five files are cut from one input: msginfo.bbs,
// msghdr.bbs, msgidx.bbs, msgtoidx.bbs and msgtxt.bbs, in this order,
// separated by kFileSeparator (missing pieces make missing files). Board 1
// (or 2, for odd sizes) is opened and read from end to end.
//
// Hudson texts are read under Hudson's line rules (a 0 byte stays in its
// line; the end is told by the read after a last line without CR): the
// walk checks the promises of those lines, and compares them with the
// plain model under the same rules, run over the characters NextChar
// delivers.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

#include "fuzz/fuzz_support.h"
#include "fuzz/line_model.h"
#include "hudson/hudson_msg_base.h"

namespace {

constexpr const char* kNames[] = {"msginfo.bbs", "msghdr.bbs", "msgidx.bbs",
                                  "msgtoidx.bbs", "msgtxt.bbs"};
constexpr std::size_t kMaxVisited = 64;

// The directory of this process's base, emptied before each input and
// removed at exit.
class BaseDir {
 public:
  BaseDir() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() /
            ("kelmar-hudson-fuzz-" + std::to_string(random()));
    std::filesystem::create_directories(path_);
  }
  ~BaseDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  void Fill(const std::vector<std::string_view>& pieces) const {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
      std::filesystem::remove_all(entry.path(), ignored);
    }
    for (std::size_t i = 0; i < pieces.size() && i < std::size(kNames); ++i) {
      std::ofstream out(path_ / kNames[i], std::ios::binary);
      out.write(pieces[i].data(),
                static_cast<std::streamsize>(pieces[i].size()));
      if (!out) kelmar::fuzz::FuzzFail("cannot write the base's files");
    }
  }
  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

void CheckText(kelmar::hudson::HudsonMsgBase& base, std::size_t maxLines) {
  using kelmar::fuzz::FuzzFail;
  base.LoadText();
  std::size_t lines = 0;
  while (!base.AtTextEnd()) {
    const std::string line = base.ReadLine(80);
    if (line.size() > 80) FuzzFail("a line wider than asked");
    for (char c : line) {
      const auto code = static_cast<unsigned char>(c);
      if (code == 10 || code == 13 || code == 141) {
        FuzzFail("a line holding a line end");
      }
    }
    if (++lines > maxLines + 1) FuzzFail("a text that never ends");
  }
  base.LoadText();
  std::string text;
  while (true) {
    const char c = base.NextChar();
    if (base.AtTextEnd()) break;
    text.push_back(c);
    if (text.size() > kelmar::hudson::kMaxStoredChars) {
      FuzzFail("more characters than a text holds");
    }
  }
  // The lines again, against the model under Hudson's rules.
  kelmar::fuzz::LineModel model{
      text, kelmar::hudson::kHudsonLineRules.zeroInLine,
      kelmar::hudson::kHudsonLineRules.endAfterLastLine,
      kelmar::hudson::kHudsonLineRules.wrappedAtEnd};
  base.LoadText();
  for (std::size_t n = 0; n <= maxLines + 1 && !base.AtTextEnd(); ++n) {
    const std::string_view line = base.ReadLineView(80);
    if (line != model.ReadLine(80) || base.LastLineWrapped() != model.wrapped ||
        base.AtTextEnd() != model.atEnd) {
      FuzzFail("a Hudson line differs from the model of Hudson's rules");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace kelmar;
  static const BaseDir dir;
  dir.Fill(fuzz::SplitInput(data, size));
  hudson::HudsonSettings settings;
  settings.commitAfterSave = false;
  hudson::HudsonMsgBase base;
  base.SetSettings(settings);
  base.SetArea((size % 2 == 0 ? "001" : "002") + dir.path());
  if (base.OpenArea() != kOk) return 0;
  const fuzz::WalkLimits limits = fuzz::LimitsFor(size);
  std::size_t visited = 0;
  std::int32_t last = -1;
  for (base.GoFirst(0); base.IsFound(); base.GoNext()) {
    if (++visited > kMaxVisited) break;
    if (base.MsgPosition() <= last) fuzz::FuzzFail("a walk that stands still");
    last = base.MsgPosition();
    base.LoadHeader();
    base.FromName();
    base.ToName();
    base.Subject();
    base.DateText();
    base.TimeText();
    CheckText(base, limits.linesPerText);
  }
  if (size % 4 == 0) {
    visited = 0;
    if (last >= 0) {
      for (base.SetMsgPosition(last); base.IsFound(); base.GoPrior()) {
        if (++visited > kMaxVisited) break;
      }
    }
    visited = 0;
    for (base.FirstAddressedTo("Sysop", "All"); base.AddressedToFound();
         base.NextAddressedTo()) {
      if (++visited > kMaxVisited) break;
      CheckText(base, limits.linesPerText);
    }
    base.MessageCount();
    base.HighestNumber();
    base.LastRead(0);
  }
  base.CloseArea();
  return 0;
}
