/*
 * Makes up echomail messages from fixed tables of names and words and writes them to a message
 * area. Next runs once per message: it picks a writer, a date and an hour, then answers a recent
 * post or opens a new topic, and at the end stores its own post for later replies. The random
 * numbers come from Random through Below and Chance, so the order of those calls is part of the
 * result: a draw added, dropped or moved changes what follows for the same seed.
 * WriteSampleMessage passes a finished message to any backend.
 */
#include "tools/sample_area.h"

#include <cstdio>

#include "util/calendar.h"
#include "util/strings.h"

namespace kelmar::sample {

namespace {

// WriterName repeats the sizes 30 and 25 as plain numbers in its arithmetic, so a change to either
// name table has to be made there too.
const char* const kFirstNames[30] = {
    "Anna",  "Bert", "Carla", "Dirk",  "Elke",  "Frank", "Greta",  "Hans",
    "Ilse",  "Jan",  "Karin", "Lars",  "Maria", "Nils",  "Olga",   "Peter",
    "Quinn", "Rita", "Sven",  "Tanja", "Uwe",   "Vera",  "Walter", "Xenia",
    "Yann",  "Zora", "Jim",   "Sue",   "Tom",   "Linda"};
const char* const kLastNames[25] = {
    "Becker",   "Schmidt",  "Fischer", "Weber",   "Meyer",
    "Wagner",   "Hoffmann", "Koch",    "Richter", "Klein",
    "Wolf",     "Neumann",  "Braun",   "Zimmer",  "Krueger",
    "Hartmann", "Lange",    "Werner",  "Krause",  "Lehmann",
    "Smith",    "Jones",    "Miller",  "Brown",   "Taylor"};

// Sentence, topic and writer choices scale with the table sizes, so adding or reordering entries
// changes the messages that a given seed produces.
const char* const kTopics[] = {
    "Linux on old hardware",
    "Best BBS software today",
    "Modem init strings",
    "Echomail routing question",
    "New nodelist is out",
    "Binkd and IPv6",
    "Favourite text editor",
    "Points wanted",
    "Crashmail configuration",
    "Year 2038 problem",
    "Keeping an old 486 alive",
    "Fidonet history",
    "ANSI art collection",
    "Door games that still work",
    "Squish versus JAM",
    "Netmail to zone 1",
    "Power outage last night",
    "Backup strategies",
    "Weather this weekend",
    "Retro computing fair",
    "Packet passwords",
    "Area manager commands",
    "Telnet BBS list",
    "Tossing errors",
    "The sysop meeting",
    "Soldering a serial cable",
    "DOSBox settings",
    "Good books about BBS days",
    "Moderator notice",
    "Spam in the echo",
    "Running on a Raspberry Pi",
    "QWK or Fidonet?",
    "Hello from a new point",
    "Offline readers",
    "Dupe checking",
    "Time zones in kludges",
    "What is your uptime",
    "Mailer choice",
    "Coffee or tea",
    "Character sets and umlauts",
};
constexpr int kTopicCount = sizeof(kTopics) / sizeof(kTopics[0]);

// Each word must begin with a lowercase ASCII letter, because Sentence capitalizes the first one
// by plain arithmetic.
const char* const kWords[] = {
    "the",     "system",   "message", "mail",     "node",     "point",
    "area",    "echo",     "works",   "again",    "today",    "after",
    "before",  "really",   "think",   "never",    "always",   "maybe",
    "because", "modem",    "line",    "packet",   "tosser",   "config",
    "old",     "new",      "file",    "disk",     "with",     "without",
    "some",    "many",     "every",   "people",   "sysop",    "board",
    "network", "faster",   "slower",  "problem",  "solution", "great",
    "strange", "simple",   "nobody",  "somebody", "night",    "weekend",
    "version", "update",   "running", "called",   "reading",  "writing",
    "answer",  "question", "still",   "just",     "quite",    "very",
    "and",     "but",      "or",      "it",       "is",       "was",
    "will",    "can",      "not",     "here",
};
constexpr int kWordCount = sizeof(kWords) / sizeof(kWords[0]);

// Indexed by writer number, not by a draw, so a writer keeps the same program in all messages. An
// empty entry is allowed and gives a bare tearline.
const char* const kPrograms[] = {
    "GoldED+/LNX 1.1.5",
    "msged 6.3",
    "Kelmar Sample 1.0",
    "timEd/Linux 1.11",
    "FleetStreet 1.27",
    "Crashmail II 1.7",
    "SqEd 1.15",
    "Golded 3.00.Beta5",
    "MacWoof 2.0",
    "Terminate 5.00",
    "",
};
constexpr int kProgramCount = sizeof(kPrograms) / sizeof(kPrograms[0]);

const char* const kBbsNames[] = {
    "The Lighthouse BBS", "Night Owl's Nest",  "Harbour Point",
    "Retro Hideout",      "The Bit Bucket",    "Old Mill Online",
    "Zone Two Central",   "Northern Lights",   "The Serial Port",
    "Cellar Door BBS",    "Blue Wave Station", "Quiet Corner",
};
constexpr int kBbsCount = sizeof(kBbsNames) / sizeof(kBbsNames[0]);

// Hours of the day, weighted the way people post: little at night, most in
// the evening. Every hour has some weight.
const int kHourWeights[24] = {3, 2, 1, 1, 1, 1,  2,  4,  6,  7,  7, 8,
                              9, 8, 7, 7, 8, 10, 12, 14, 15, 13, 9, 5};

// With kSpanDays at 730 the span is exactly 2022 and 2023, both of 365 days. A start year that
// brought in a leap year would leave out the last day.
constexpr std::uint16_t kFirstYear = 2022;  // the span starts 2022-01-01

// The remainder lets the same helper shorten years: 2023 gives "23" and 7 gives "07". Expects n >=
// 0.
std::string TwoDigits(int n) {
  char text[4];
  std::snprintf(text, sizeof(text), "%02d", n % 100);
  return text;
}

// Takes the first character after each run of spaces, so "Hans Koch" gives "HK".
std::string Initials(const std::string& name) {
  std::string initials;
  bool start = true;
  for (char c : name) {
    if (c == ' ') {
      start = true;
    } else if (start) {
      initials.push_back(c);
      start = false;
    }
  }
  return initials;
}

}  // namespace

// Each block of 30 numbers goes through all first names with its own group of five last names, so
// the 150 writers get 150 different names. For k = 37, first is 7 and last is 1 * 5 + 2 = 7: "Hans
// Koch".
std::string WriterName(int k) {
  const int first = k % 30;
  const int last = (k / 30 % 5) * 5 + first % 5;
  return std::string(kFirstNames[first]) + " " + kLastNames[last];
}

// The cycles of 4 and 47 share no factor, so net and node together repeat only after 188 writers,
// more than the cast has. Every sixth writer is a point: k = 42 gives 2:282/43.7.
util::FidoAddr WriterAddress(int k) {
  util::FidoAddr addr;
  addr.zone = 2;
  addr.net = static_cast<std::uint16_t>(280 + k % 4);
  addr.node = static_cast<std::uint16_t>(1 + k % 47);
  addr.point = static_cast<std::uint16_t>(k % 6 == 0 ? 1 + k % 9 : 0);
  return addr;
}

// Different seeds always give different starting states and different first serials. A count of 0
// becomes 1 because Next divides by it.
SampleGenerator::SampleGenerator(std::uint32_t seed, std::uint64_t count)
    : state_(0x9E3779B97F4A7C15ULL ^ (static_cast<std::uint64_t>(seed) << 17) ^
             seed),
      count_(count == 0 ? 1 : count),
      serial_(0x10000000u + seed * 0x01000193u) {
  // A ring of the last 64 posts. Its size must stay fixed and above zero, since Next wraps
  // recentNext_ by it.
  recent_.resize(64);
}

std::uint32_t SampleGenerator::Random() {
  // splitmix64: fast, and the same everywhere.
  state_ += 0x9E3779B97F4A7C15ULL;
  std::uint64_t z = state_;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  z ^= z >> 31;
  return static_cast<std::uint32_t>(z >> 32);
}

// Scales 32 random bits to the range by taking the high half of a 64-bit product, without a
// division: a draw of 0x80000000 with n = 9 gives 4. For n = 0 it returns 0 and uses up no random
// number.
std::uint32_t SampleGenerator::Below(std::uint32_t n) {
  return n == 0 ? 0
                : static_cast<std::uint32_t>(
                      (static_cast<std::uint64_t>(Random()) * n) >> 32);
}

bool SampleGenerator::Chance(int percent) {
  return Below(100) < static_cast<std::uint32_t>(percent);
}

std::string SampleGenerator::Sentence() {
  // Gives 4 to 12 words.
  const int words = 4 + static_cast<int>(Below(9));
  std::string text;
  for (int i = 0; i < words; ++i) {
    if (i > 0) text.push_back(' ');
    text += kWords[Below(kWordCount)];
  }
  text[0] = static_cast<char>(text[0] - 'a' + 'A');
  text.push_back(Chance(15) ? '?' : '.');
  return text;
}

void SampleGenerator::BodyLines(std::vector<std::string>* lines,
                                std::vector<std::string>* kept) {
  const int sentences = 2 + static_cast<int>(Below(9));
  std::string line;
  for (int i = 0; i < sentences; ++i) {
    const std::string s = Sentence();
    // The test for an empty line keeps a sentence that is itself longer than 72 from pushing a
    // blank line first; such a sentence gets a line of its own.
    if (!line.empty() && line.size() + 1 + s.size() > 72) {
      lines->push_back(line);
      // Only the first four lines are kept for quoting. They hold no quotes themselves, so a reply
      // never quotes a quote.
      if (kept->size() < 4) kept->push_back(line);
      line.clear();
    }
    if (!line.empty()) line.push_back(' ');
    line += s;
  }
  if (!line.empty()) {
    lines->push_back(line);
    if (kept->size() < 4) kept->push_back(line);
  }
  if (Chance(6)) {
    // A paragraph typed without line ends, as some editors store it.
    std::string paragraph;
    // The limit is drawn anew on each pass, so the paragraph ends at a varying length but never
    // below 120 characters. It is not added to kept, so replies don't quote it.
    while (paragraph.size() < 120 + Below(200)) {
      if (!paragraph.empty()) paragraph.push_back(' ');
      paragraph += Sentence();
    }
    lines->push_back(paragraph);
  }
}

void SampleGenerator::Next(SampleMessage* m) {
  *m = SampleMessage();
  const std::uint64_t i = index_++;

  // Heavier posters first: the square of a uniform number leans low.
  const std::uint32_t u = Below(kWriterCount);
  // The product of two draws favours low numbers: 30 and 75 give 2250 / 150 = writer 15. The
  // highest result is 148.
  const int writer = static_cast<int>(u * Below(kWriterCount) / kWriterCount);
  m->from = WriterName(writer);
  m->orig = WriterAddress(writer);

  // Dates spread evenly over the span, hours weighted.
  const int day = static_cast<int>(i * kSpanDays / count_);
  const util::DayNum first = util::DayNumber(kFirstYear, 1, 1);
  const util::YmdDate date =
      util::DayNumberToDate(static_cast<util::DayNum>(first + day));
  int totalWeight = 0;
  for (int w : kHourWeights) totalWeight += w;
  // The weights add up to 160. A pick of 10 loses 9 over hours 0 to 5, and the 1 left is below the
  // weight of hour 6, so the hour is 6.
  int pick = static_cast<int>(Below(static_cast<std::uint32_t>(totalWeight)));
  int hour = 0;
  while (hour < 23 && pick >= kHourWeights[hour]) {
    pick -= kHourWeights[hour];
    ++hour;
  }
  m->dateText = TwoDigits(date.month) + "-" + TwoDigits(date.day) + "-" +
                TwoDigits(date.year);
  m->timeText = TwoDigits(hour) + ":" + TwoDigits(static_cast<int>(Below(60)));

  char id[16];
  std::snprintf(id, sizeof(id), "%08x", serial_);
  // The step is at least 1, so serials within a run repeat only after the 32-bit value wraps.
  serial_ += 1 + Below(977);
  Posted posted;
  posted.writer = writer;
  posted.msgId = util::AddrToText(m->orig) + " " + id;
  m->kludges.push_back("\x01MSGID: " + posted.msgId);

  const Posted* answered = nullptr;
  if (i > 0 && Chance(55)) {
    // Slots fill from 0, so before 64 posts exist the draw is limited to the first i slots, the
    // ones already filled.
    const Posted& candidate = recent_[Below(static_cast<std::uint32_t>(
        std::min<std::uint64_t>(i, recent_.size())))];
    if (!candidate.subject.empty()) answered = &candidate;
  }
  if (answered != nullptr) {
    const std::string& subject = answered->subject;
    // A reply to a reply keeps its subject, so "Re: " never piles up.
    m->subject = subject.rfind("Re: ", 0) == 0 ? subject : "Re: " + subject;
    m->to = WriterName(answered->writer);
    m->kludges.push_back("\x01REPLY: " + answered->msgId);
    m->lines.push_back("Hello " + m->to.substr(0, m->to.find(' ')) + "!");
    m->lines.push_back("");
    const std::string initials = Initials(m->to);
    const bool named = Chance(70);
    // The draw can exceed the kept lines by one, and the loop stops at the end of the body. With 4
    // lines it gives 1 to 5, so quoting all four is twice as likely as any other number.
    const std::size_t quoted =
        1 + Below(static_cast<std::uint32_t>(answered->body.size() + 1));
    for (std::size_t q = 0; q < quoted && q < answered->body.size(); ++q) {
      m->lines.push_back((named ? " " + initials + "> " : "> ") +
                         answered->body[q]);
    }
    m->lines.push_back("");
  } else {
    m->subject = kTopics[Below(kTopicCount)];
    m->to =
        Chance(80) ? "All" : WriterName(static_cast<int>(Below(kWriterCount)));
    m->lines.push_back("Hi " +
                       (m->to == "All" ? std::string("all")
                                       : m->to.substr(0, m->to.find(' '))) +
                       ",");
    m->lines.push_back("");
  }
  BodyLines(&m->lines, &posted.body);
  m->lines.push_back("");
  m->lines.push_back(Chance(50) ? "Bye, " + m->from.substr(0, m->from.find(' '))
                                : m->from);
  m->lines.push_back("");
  if (Chance(92)) {
    const char* program = kPrograms[writer % kProgramCount];
    m->lines.push_back(program[0] == '\0' ? std::string("---")
                                          : std::string("--- ") + program);
  }
  if (Chance(95)) {
    m->lines.push_back(
        " * Origin: " + std::string(kBbsNames[writer % kBbsCount]) + " (" +
        util::AddrToText(m->orig) + ")");
  }
  m->lines.push_back("SEEN-BY: " + util::NumberToText(m->orig.net) + "/" +
                     util::NumberToText(m->orig.node) + " 100 200 300");
  m->trailer.push_back("\x01PATH: " + util::NumberToText(m->orig.net) + "/" +
                       util::NumberToText(m->orig.node));

  // Storing comes last: answered points into recent_, and this may overwrite the very slot it
  // points to. The subject is copied only here because it is settled late, and posted must not be
  // used after the move.
  posted.subject = m->subject;
  recent_[recentNext_] = std::move(posted);
  recentNext_ = (recentNext_ + 1) % recent_.size();
}

// The order of the three loops is the order in the stored text: control lines, body, then PATH.
Status WriteSampleMessage(msgbase::MsgBase& area, const SampleMessage& m) {
  area.BeginNewMessage();
  area.SetFromName(m.from);
  area.SetToName(m.to);
  area.SetSubject(m.subject);
  area.SetDateText(m.dateText);
  area.SetTimeText(m.timeText);
  area.SetOrigAddr(m.orig);
  for (const std::string& line : m.kludges) area.PutKludgeLine(line);
  for (const std::string& line : m.lines) area.PutLine(line);
  for (const std::string& line : m.trailer) area.PutKludgeLine(line);
  return area.SaveMessage();
}

// An empty line still adds its carriage return, so "Hi all," and a blank line give "Hi all,\r\r".
std::string SampleBody(const SampleMessage& m) {
  std::string text;
  for (const std::string& line : m.lines) {
    text += line;
    text.push_back('\r');
  }
  return text;
}

}  // namespace kelmar::sample
