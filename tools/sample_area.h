// A generator of realistic echomail for trying KELMAR and for the
// benchmarks: a fixed cast of about 150 writers posting over two years, on
// every weekday and at every hour, with "Re:" threads whose replies quote
// the message they answer (" AB> text" and "> text"), message identifier
// lines, tearlines, origin lines, SEEN-BY and PATH lines, and now and then
// a line too long for one screen line.
//
// The messages depend only on the seed and the count: the same two give the
// same messages on every machine and with every compiler (the generator
// uses its own random numbers, not the standard library's distributions).
// Messages are written through MsgBase, so any backend that can save makes
// a sample area.
#ifndef KELMAR_TOOLS_SAMPLE_AREA_H_
#define KELMAR_TOOLS_SAMPLE_AREA_H_

#include <cstdint>
#include <string>
#include <vector>

#include "kelmar/fileio/status.h"
#include "kelmar/msgbase/msg_base.h"
#include "kelmar/util/fido_addr.h"

namespace kelmar::sample {

// Number of writers in the cast.
inline constexpr int kWriterCount = 150;
// The messages of one run are spread over this many days from kFirstDay.
inline constexpr int kSpanDays = 730;

struct SampleMessage {
  std::string from;
  std::string to;
  std::string subject;
  std::string dateText;  // "MM-DD-YY"
  std::string timeText;  // "HH:MM"
  util::FidoAddr orig;
  // Control lines (each beginning with code 1), before the body.
  std::vector<std::string> kludges;
  // The body: text, quotes, tearline, origin and SEEN-BY lines.
  std::vector<std::string> lines;
  // Control lines after the body (PATH).
  std::vector<std::string> trailer;
};

class SampleGenerator {
 public:
  // `count` is how many messages the run will make: their dates are spread
  // evenly over the two years. REQUIRES: count > 0.
  SampleGenerator(std::uint32_t seed, std::uint64_t count);

  // The next message of the sequence.
  void Next(SampleMessage* message);

 private:
  struct Posted {
    int writer = 0;
    std::string subject;
    std::string msgId;
    std::vector<std::string> body;  // a few of its text lines, for quoting
  };

  std::uint32_t Random();                // 32 random bits
  std::uint32_t Below(std::uint32_t n);  // 0 .. n-1
  bool Chance(int percent);
  std::string Sentence();
  void BodyLines(std::vector<std::string>* lines,
                 std::vector<std::string>* kept);

  std::uint64_t state_;
  std::uint64_t count_;
  std::uint64_t index_ = 0;
  std::uint32_t serial_;
  // The latest messages, which replies answer.
  std::vector<Posted> recent_;
  std::size_t recentNext_ = 0;
};

// The name of writer `k` (0 .. kWriterCount-1) and the address of the
// system it writes from.
std::string WriterName(int k);
util::FidoAddr WriterAddress(int k);

// Writes one message as a new message of `area` (BeginNewMessage, the
// header setters, control lines through PutKludgeLine, the body through
// PutLine) and returns SaveMessage's status.
Status WriteSampleMessage(msgbase::MsgBase& area, const SampleMessage& message);

// The body lines, each ended by a carriage return: what every backend
// stores as the message's text after its control lines.
std::string SampleBody(const SampleMessage& message);

}  // namespace kelmar::sample

#endif  // KELMAR_TOOLS_SAMPLE_AREA_H_
