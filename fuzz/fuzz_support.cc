#include "fuzz/fuzz_support.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <system_error>

#include "fuzz/line_model.h"

namespace kelmar::fuzz {

std::vector<std::string_view> SplitInput(const std::uint8_t* data,
                                         std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> pieces;
  for (;;) {
    std::size_t at = rest.find(kFileSeparator);
    if (at == std::string_view::npos) break;
    pieces.push_back(rest.substr(0, at));
    rest.remove_prefix(at + kFileSeparator.size());
  }
  pieces.push_back(rest);
  return pieces;
}

void FuzzFail(const char* what) {
  std::fprintf(stderr, "kelmar fuzz: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

ScratchDir::ScratchDir() {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path candidate =
        base / ("kelmar-fuzz-" + std::to_string(random()));
    if (std::filesystem::create_directory(candidate, ec)) {
      path_ = candidate;
      return;
    }
  }
  FuzzFail("cannot create a scratch directory");
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void ScratchDir::Reset() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(path_, ec)) {
    std::filesystem::remove_all(entry.path(), ec);
  }
}

void ScratchDir::WriteFile(const std::string& name,
                           std::string_view bytes) const {
  std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) FuzzFail("cannot write a scratch file");
}

void ScratchDir::Backdate() const {
  std::error_code ec;
  const auto hourAgo =
      std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  std::filesystem::last_write_time(path_, hourAgo, ec);
}

WalkLimits LimitsFor(std::size_t inputSize) {
  // A message needs at least an index record or a file; a line needs at
  // least one character of text or of a header field turned into a control
  // line. The slack covers lines a backend makes of fixed header fields.
  return WalkLimits{inputSize + 64, 2 * inputSize + 256};
}

namespace {

void CheckLine(const std::string& line, std::uint16_t maxWidth) {
  const std::size_t widest =
      maxWidth < msgbase::kMaxLineWidth ? maxWidth : msgbase::kMaxLineWidth;
  if (line.size() > widest) FuzzFail("ReadLine returned a line too wide");
  for (char c : line) {
    const auto code = static_cast<unsigned char>(c);
    if (code == 0 || code == 10 || code == 13 || code == 0x8D) {
      FuzzFail("ReadLine returned a line with code 0, 10, 13 or 141");
    }
  }
}

// Where results go that are computed only to be computed.
volatile std::int64_t g_sink;

// Calls every getter of the loaded header; the results are only touched so
// that a backend that computes them lazily does its work.
void ReadHeader(msgbase::MsgBase& base) {
  std::size_t sum = 0;
  sum += base.FromName().size() + base.ToName().size();
  sum += base.Subject().size() + base.DateText().size();
  sum += base.TimeText().size();
  sum += static_cast<std::size_t>(base.ReplyTo()) + base.SeeAlso();
  sum += static_cast<std::size_t>(base.NextSeeAlso()) + base.Cost();
  sum += static_cast<std::size_t>(base.MsgNumber()) + base.DisplayNumber();
  util::FidoAddr orig, dest;
  base.OrigAddr(orig);
  base.DestAddr(dest);
  sum += orig.zone + dest.zone;
  sum += base.IsLocal() + base.IsCrash() + base.IsKillSent() + base.IsSent();
  sum += base.IsFileAttach() + base.IsReceiptReq() + base.IsAuditReq();
  sum += base.IsReceipt() + base.IsFileReq() + base.IsReceived();
  sum += base.IsPrivate() + base.IsDeleted() + base.IsEchoed();
  g_sink = static_cast<std::int64_t>(sum);
}

// Reads the text with ReadLine at the report's width 80, checking every
// line, and compares the lines with the model of the line reader run over
// the characters NextChar delivers. (ReadLine takes runs from a backend's
// read buffer and pushes characters back through SetTextPosition; the
// model takes one character at a time and never asks the backend.)
void ReadAndCompareText(msgbase::MsgBase& base, const WalkLimits& limits) {
  std::string raw;
  base.LoadText();
  while (true) {
    if (raw.size() > limits.linesPerText * 256) {
      FuzzFail("NextChar never reaches the text's end");
    }
    const char c = base.NextChar();
    if (base.AtTextEnd()) break;
    raw.push_back(c);
  }

  LineModel model{raw};
  base.LoadText();
  std::size_t lines = 0;
  while (!base.AtTextEnd()) {
    if (++lines > limits.linesPerText) {
      FuzzFail("ReadLine never reaches the text's end");
    }
    const std::string line = base.ReadLine(80);
    CheckLine(line, 80);
    const std::string expected = model.ReadLine(80);
    if (line != expected || base.LastLineWrapped() != model.wrapped ||
        base.AtTextEnd() != model.atEnd) {
      std::fprintf(stderr,
                   "line %zu: \"%s\" wrapped %d end %d, the model's \"%s\" "
                   "wrapped %d end %d\n",
                   lines, line.c_str(), base.LastLineWrapped(),
                   base.AtTextEnd(), expected.c_str(),
                   static_cast<int>(model.wrapped),
                   static_cast<int>(model.atEnd));
      FuzzFail("ReadLine differs from the line reader's steps");
    }
  }
}

void VisitMessage(msgbase::MsgBase& base, const WalkLimits& limits) {
  base.LoadHeader();
  ReadHeader(base);
  ReadAndCompareText(base, limits);
}

// Messages visited per walk. An input of a few kilobytes can hold hundreds
// of index records pointing at one damaged header; visiting them all costs
// much and reaches nothing new, so a walk stops after this many. A walk
// that stands still (GoNext or GoPrior leaving the position as it was)
// fails at once, which is how a walk that never ends shows.
constexpr std::size_t kMaxVisited = 64;

}  // namespace

void WalkArea(msgbase::MsgBase& base, const WalkLimits& limits,
              bool thorough) {
  std::string firstTo;
  std::size_t steps = 0;
  base.GoFirst(1);
  while (base.IsFound() && steps < kMaxVisited) {
    if (++steps > limits.messages) FuzzFail("the forward walk never ends");
    VisitMessage(base, limits);
    if (steps == 1) firstTo = base.ToName();
    const std::int32_t position = base.MsgPosition();
    base.GoNext();
    if (base.IsFound() && base.MsgPosition() == position) {
      FuzzFail("GoNext stays where it was");
    }
    if (steps == 1 && base.IsFound()) {
      // Going back to a remembered position and on again.
      base.SetMsgPosition(position);
      base.GoNext();
    }
  }

  if (!thorough) return;
  steps = 0;
  base.GoFirst(base.HighestNumber());
  while (base.IsFound() && steps < kMaxVisited) {
    if (++steps > limits.messages) FuzzFail("the backward walk never ends");
    base.LoadHeader();
    ReadHeader(base);
    const std::int32_t position = base.MsgPosition();
    base.GoPrior();
    if (base.IsFound() && base.MsgPosition() == position) {
      FuzzFail("GoPrior stays where it was");
    }
  }

  steps = 0;
  base.FirstAddressedTo(firstTo, "Sysop");
  while (base.AddressedToFound() && steps < kMaxVisited) {
    if (++steps > limits.messages) FuzzFail("the addressed-to scan never ends");
    base.LoadHeader();
    ReadHeader(base);
    base.NextAddressedTo();
  }

  g_sink = static_cast<std::int64_t>(base.MessageCount()) +
           base.LastRead(0) + base.LastRead(7) + base.AreaNumber();
}

}  // namespace kelmar::fuzz
