// The UTF-8 report (/U) and the JSON report (/J) of one area whose messages
// are in several character sets, served by the MsgBase test double.
#include "report/json_report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "report/charset.h"
#include "report/message_scan.h"
#include "report/report_writer.h"
#include "testing/fake_msg_base.h"

namespace kelmar::report {
namespace {

using kelmar::testing::FakeMessage;
using kelmar::testing::FakeMsgBase;
using nlohmann::json;

// The time is the same for every message, so all of them fall into hour 14 and the two-hour slot
// 14 / 2 = 7; NumbersEqualTheTextReports counts on that.
FakeMessage Msg(std::string from, std::string to, std::string subject,
                std::string date, std::string text) {
  FakeMessage m;
  m.from = std::move(from);
  m.to = std::move(to);
  m.subject = std::move(subject);
  m.dateText = std::move(date);
  m.timeText = "14:30";
  m.text = std::move(text);
  return m;
}

// The names as each message stores them, and as they read.
const std::string kJoergCp437 = "J\x94rg M\x81ller";
const std::string kJoerg = "J\u00F6rg M\u00FCller";
const std::string kIvanCp866 = "\x88\xA2\xA0\xAD \x8F\xA5\xE2\xE0\xAE\xA2";
const std::string kIvan =
    "\u0418\u0432\u0430\u043D \u041F\u0435\u0442"
    "\u0440\u043E\u0432";
const std::string kZoe = "Zo\u00EB \u00C5ngstr\u00F6m";  // UTF-8 as given
const std::string kYamada = "\u5C71\u7530\u592A\u90CE";  // four wide ones

// Seven messages by six writers, since the first and the last come from the same person. The tests
// rely on its figures: two receivers (All six times, the misread name once), six subjects, two
// quoters, two different tearlines in three messages, and dates from 2 to 6 January 1995. A new
// message changes several expected numbers.
std::vector<FakeMessage> MixedArea() {
  // The split literals below matter: a \x escape takes every hex digit that follows, so \x01
  // directly before CHRS would swallow the C, and \xE1 directly before an e would swallow the e.
  return {
      // Code page 437 without a control line.
      Msg(kJoergCp437, "All",
          "Gr\x81\xE1"
          "e",
          "01-02-95",
          "Hallo\r> quoted\r--- GoldED+/LNX\r * Origin: Home (2:280/1)\r"),
      // Code page 866, to the same person in UTF-8 bytes, which this
      // message's set reads otherwise: another name.
      Msg(kIvanCp866, kJoerg, "\x8F\xE0\xA8\xA2\xA5\xE2", "01-03-95",
          "\x01"
          "CHRS: CP866 2\r\x8F\xE0\xA8\xA2\xA5\xE2 \xA2\xE1\xA5\xAC\r"
          "--- \x8F\xE0\xAE\xA3\xE0\xA0\xAC\xAC\xA0\r"),
      Msg(kZoe, "All", "Caf\u00E9", "01-04-95",
          "\x01"
          "CHRS: UTF-8 4\rHej\r> citat\r--- GoldED+/LNX\r"),
      // A wrong control line: code page 437 bytes that claim UTF-8.
      Msg("Ren\x82 Dupont", "All", "Salut", "01-04-95",
          "\x01"
          "CHRS: UTF-8 4\rBonjour\r"),
      // A set no one knows: the default.
      Msg("Bj\x94rn", "All", "Hej", "01-05-95",
          "\x01"
          "CHRS: KLINGON 2\rHej\r"),
      Msg(kYamada, "All", "\u4ECA\u65E5\u306F", "01-05-95",
          "\x01"
          "CHRS: UTF-8 4\r\u4ECA\u65E5\u306F\r"),
      // The first writer again, in another set: counted with the first,
      // spelled as first seen.
      Msg("J\xF6rg M\xFCller", "All",
          "Gr\xFC\xDF"
          "e",
          "01-06-95",
          "\x01"
          "CHRS: LATIN-1 2\rNoch mal\r"),
  };
}

// Cuts at CR LF pairs only; a lone CR or LF stays in its line, and text after the last pair is
// left out.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find("\r\n", from)) != std::string::npos;
       from = at + 2) {
    lines.push_back(text.substr(from, at - from));
  }
  return lines;
}

// Checks `value` against the part of JSON Schema the user guide uses; any
// other keyword is an error, so the guide cannot say more than is checked.
void CheckSchema(const json& root, const json& schema, const json& value,
                 const std::string& where, std::vector<std::string>& errors) {
  // Errors are collected with the place they belong to, such as $.writers.entries[0], so one call
  // can report several deviations and a caller can also check that there are some.
  const auto fail = [&](const std::string& what) {
    errors.push_back(where + ": " + what);
  };
  for (const auto& [keyword, rule] : schema.items()) {
    if (keyword == "$schema" || keyword == "$defs") continue;
    if (keyword == "$ref") {
      const std::string ref = rule.get<std::string>();
      // ASSERT_EQ returns from the current call only and needs a void function, so the errors come
      // back through a parameter. The prefix is 8 characters long, hence substr(8) for the bare
      // name.
      ASSERT_EQ(ref.rfind("#/$defs/", 0), 0u) << ref;
      CheckSchema(root, root["$defs"][ref.substr(8)], value, where, errors);
    } else if (keyword == "type") {
      // One name or a list of names is handled alike; with ["string", "null"] either will do.
      // "number" also accepts integers, as is_number covers both.
      const json types = rule.is_array() ? rule : json::array({rule});
      bool matched = false;
      for (const json& type : types) {
        const std::string t = type.get<std::string>();
        matched = matched || (t == "object" && value.is_object()) ||
                  (t == "array" && value.is_array()) ||
                  (t == "string" && value.is_string()) ||
                  (t == "integer" && value.is_number_integer()) ||
                  (t == "number" && value.is_number()) ||
                  (t == "boolean" && value.is_boolean()) ||
                  (t == "null" && value.is_null());
      }
      if (!matched) fail("not of type " + rule.dump());
    } else if (keyword == "const") {
      if (value != rule) fail("not " + rule.dump());
    } else if (keyword == "minimum") {
      // The limits apply to numbers alone: a null passes here and is left to "type".
      if (value.is_number() && value.get<double>() < rule.get<double>()) {
        fail("below " + rule.dump());
      }
    } else if (keyword == "maximum") {
      if (value.is_number() && value.get<double>() > rule.get<double>()) {
        fail("above " + rule.dump());
      }
    } else if (keyword == "pattern") {
      // regex_search is content with a match anywhere in the text, so a pattern for the whole
      // value needs ^ and $.
      if (value.is_string() &&
          !std::regex_search(value.get<std::string>(),
                             std::regex(rule.get<std::string>()))) {
        fail("does not match " + rule.dump());
      }
    } else if (keyword == "required") {
      for (const json& name : rule) {
        if (!value.is_object() || !value.contains(name.get<std::string>())) {
          fail("lacks " + name.dump());
        }
      }
    } else if (keyword == "properties") {
      // A member that is absent is passed over here; "required" reports it.
      if (!value.is_object()) continue;
      for (const auto& [name, sub] : rule.items()) {
        if (value.contains(name)) {
          CheckSchema(root, sub, value[name], where + "." + name, errors);
        }
      }
    } else if (keyword == "additionalProperties") {
      // Only false is supported. Members are compared with the "properties" beside this keyword,
      // so a schema that uses the one needs the other.
      ASSERT_EQ(rule, false) << where;
      if (!value.is_object()) continue;
      for (const auto& [name, member] : value.items()) {
        if (!schema["properties"].contains(name)) fail("has " + name);
      }
    } else if (keyword == "items") {
      if (!value.is_array()) continue;
      for (std::size_t i = 0; i < value.size(); ++i) {
        CheckSchema(root, rule, value[i], where + "[" + std::to_string(i) + "]",
                    errors);
      }
    } else if (keyword == "minItems" || keyword == "maxItems") {
      const bool min = keyword == "minItems";
      if (value.is_array() && (min ? value.size() < rule.get<std::size_t>()
                                   : value.size() > rule.get<std::size_t>())) {
        fail(keyword + " " + rule.dump());
      }
    } else if (keyword == "oneOf") {
      // Exactly one alternative must fit. Each is tried with its own error list, so the errors of
      // those that do not fit stay out of the caller's list.
      int matches = 0;
      for (const json& sub : rule) {
        std::vector<std::string> subErrors;
        CheckSchema(root, sub, value, where, subErrors);
        if (subErrors.empty()) ++matches;
      }
      if (matches != 1)
        fail("matches " + std::to_string(matches) + " of oneOf");
    } else {
      FAIL() << where << ": keyword " << keyword << " is not checked";
    }
  }
}

// The schema of the user guide: the indented JSON block after the line
// that announces it, up to the first empty line.
json GuideSchema() {
  std::ifstream in(KELMAR_USER_GUIDE);
  std::string line;
  // Both loops do their work in the condition: the first stops at the announcing line, the second
  // at a line of exactly four blanks and an opening brace.
  while (std::getline(in, line) &&
         line.find("Schema 2 as a JSON Schema") == std::string::npos) {
  }
  while (std::getline(in, line) && line != "    {") {
  }
  // The brace line was already read by the loop above and belongs to the text. If the block is
  // incomplete, json::parse throws and the test fails.
  std::string text = line + "\n";
  while (std::getline(in, line) && !line.empty()) text += line + "\n";
  return json::parse(text);
}

// A figure of the text report ("14.3%" or "14.3") and the unrounded value
// of the JSON report: equal to the report's decimals.
void ExpectFigure(const std::string& text, const json& value) {
  const std::size_t point = text.find('.');
  const int decimals =
      point == std::string::npos
          ? 0
          : static_cast<int>(text.find_first_of("%", point) - point - 1);
  const double shown = std::stod(text);
  EXPECT_LE(std::fabs(value.get<double>() - shown),
            0.5 * std::pow(10.0, -decimals) + 1e-9)
      << text << " vs " << value;
}

// Splitting at white space drops the padding of columns, so values can be compared without their
// widths; a text with blanks in it comes out as several words.
std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// Runs a fake area through the scan and keeps both results, the parsed JSON in doc_ and the text
// report's lines in lines_, so that tests can compare one with the other. The scan adds to run_,
// so a test that calls Run again must first assign a fresh RunState; options other than Run's own
// parameters, such as HighAscii, are set on run_ before the call.
class JsonReportTest : public ::testing::Test {
 protected:
  // Scans the area as the working pass does with /U (and the given /T),
  // then makes the JSON document and the text report.
  void Run(std::vector<FakeMessage> messages, std::int32_t listLimit = 0,
           bool utf8Report = true) {
    run_.utf8Report = utf8Report;
    run_.ListLimit = listLimit;
    // CP437 is the set for messages without a usable control line; MixedArea and the names in
    // CP437 bytes depend on it.
    run_.decoder = TextDecoder::Create("CP437");
    ASSERT_NE(run_.decoder, nullptr);
    run_.areaPath = "J/var/spool/fido/jam/general";
    run_.AreaString = "J/VAR/SPOOL/FIDO/JAM/GENERAL";
    run_.Area = std::make_unique<FakeMsgBase>(std::move(messages));
    for (run_.Area->GoFirst(1); run_.Area->IsFound(); run_.Area->GoNext()) {
      ++run_.TotalMessages;
    }
    for (run_.Area->GoFirst(1); run_.Area->IsFound(); run_.Area->GoNext()) {
      ScanMessage(run_);
    }
    // JsonReport has to come first: WriteReport sorts the tables it would read.
    doc_ = json::parse(JsonReport(run_));
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    PlainConsole console([](std::string_view) {});
    EXPECT_TRUE(WriteReport(run_, out, console));
    // C requires a reposition between writing to a stream and reading from it.
    std::rewind(out);
    std::string bytes;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) {
      bytes.append(buffer, n);
    }
    std::fclose(out);
    lines_ = SplitLines(bytes);
  }

  // The index of the first report line that starts with `text`.
  std::size_t LineStarting(const std::string& text) const {
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      if (lines_[i].rfind(text, 0) == 0) return i;
    }
    ADD_FAILURE() << "no line " << text;
    return 0;
  }

  // The entry lines of a list, given the line just before its first one;
  // each must show its entry's text padded to `width` columns with `fill`
  // after its position. Returns what follows the text (and one blank).
  std::vector<std::string> ListRests(std::size_t before, const json& entries,
                                     const char* field, char fill,
                                     std::size_t width) const {
    std::vector<std::string> rests;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      // at() throws when the report has fewer lines than the JSON has entries, which fails the
      // test instead of reading past the end.
      const std::string& line = lines_.at(before + 1 + i);
      // Rebuilds the line's start: the position in three columns with its point and a blank, five
      // in all ("  1. ", " 10. "), then the padded text and one blank. The width holds up to
      // position 99.
      const std::string head =
          (i + 1 < 10 ? "  " : " ") + std::to_string(i + 1) + ". " +
          PadToWidth(entries[i][field].get<std::string>(), fill, width) + " ";
      EXPECT_EQ(line.substr(0, head.size()), head);
      rests.push_back(line.substr(head.size()));
    }
    return rests;
  }

  RunState run_;
  json doc_;
  std::vector<std::string> lines_;
};

TEST_F(JsonReportTest, Utf8ReportDecodesEachMessageBySet) {
  Run(MixedArea());
  // The heading is followed by three more lines, so the six entries stand at top + 4 to top + 9.
  const std::size_t top = LineStarting("Top 6 of the writers.");
  std::vector<std::string> names;
  for (std::size_t i = top + 4; i < top + 10; ++i) {
    const std::string& line = lines_.at(i);
    // Every name column is 25 columns on the screen, whatever its bytes.
    EXPECT_EQ(DisplayWidth(line), DisplayWidth(lines_.at(top + 4))) << line;
    // The name starts at column 5, after the position, and ends before the first double blank;
    // single blanks inside a name do not end it.
    names.push_back(line.substr(5, line.find("  ", 5) - 5));
  }
  // The name takes 11 columns, though 13 bytes: 14 blanks fill it to 25 and one more separates the
  // next column, 15 in all.
  EXPECT_EQ(lines_.at(top + 4).substr(0, 5 + kJoerg.size() + 15),
            "  1. " + kJoerg + std::string(15, ' '));  // first spelling
  const std::vector<std::string> expected = {
      kJoerg, kIvan, kZoe, "Ren\uFFFD Dupont", "Bj\u00F6rn", kYamada};
  for (const std::string& name : expected) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  }
  // Subjects and tearlines are decoded and filled to 60 columns too.
  const std::size_t subjects = LineStarting("  -------");
  for (std::size_t i = subjects + 1; i < subjects + 6; ++i) {
    EXPECT_EQ(DisplayWidth(lines_.at(i)), 5u + 60 + 1 + 4) << lines_.at(i);
  }
  const std::size_t tearlines = LineStarting("    ----------");
  EXPECT_EQ(lines_.at(tearlines + 1).substr(5, 12),
            "--- GoldED+/");  // two uses come first
  // The decoded tearline is 13 characters wide, 4 for the dashes and blank and 9 for the word, so
  // 47 dots follow; then come a blank and the count in four columns.
  EXPECT_EQ(lines_.at(tearlines + 2),
            "  2. --- \u041F\u0440\u043E\u0433\u0440\u0430\u043C\u043C\u0430" +
                std::string(60 - 13, '.') + "    1");
}

TEST_F(JsonReportTest, HighAsciiInUtf8UsesBoxCharacters) {
  // Set before Run, which leaves this field as it is.
  run_.HighAscii = true;
  Run({Msg("Anna", "All", "Hi", "01-02-95", "Hello\r")});
  std::string rule;
  for (int i = 0; i < 78; ++i) rule += "\u2500";
  EXPECT_EQ(lines_.at(LineStarting("Processed period")),
            "Processed period from: 2-1-1995  to  2-1-1995");
  EXPECT_EQ(lines_.at(LineStarting("Processed period") + 2), rule);
  // 2 January 1995 was a Monday, so the single message gives that day 100% and the full bar of 50
  // blocks.
  std::string bar;
  for (int i = 0; i < 50; ++i) bar += "\u25A0";
  EXPECT_EQ(lines_.at(LineStarting("Monday")),
            "Monday        1  100.0%  " + bar);
}

TEST_F(JsonReportTest, DocumentFollowsTheGuidesSchema) {
  const json schema = GuideSchema();
  // A limit of 0 means no cut: all 6 writers are shown, against 2 with the limit 2. The entries
  // stay 6 in both cases.
  for (const std::int32_t limit : {0, 2}) {
    SCOPED_TRACE(limit);
    run_ = RunState{};
    Run(MixedArea(), limit);
    std::vector<std::string> errors;
    CheckSchema(schema, schema, doc_, "$", errors);
    EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
    EXPECT_EQ(doc_["schema"], kJsonSchemaVersion);
    EXPECT_EQ(doc_["writers"]["count"], 6);
    EXPECT_EQ(doc_["writers"]["entries"].size(), 6u);  // before the cut
    EXPECT_EQ(doc_["writers"]["shown"], limit == 0 ? 6 : 2);
  }
  // A damaged document fails the check, so the check is not idle.
  json damaged = doc_;
  // Three separate kinds of damage: a missing member, a list that is one short and a date in the
  // text report's form. Together they have to give exactly three errors, so a keyword that stopped
  // checking its part would lower the sum.
  damaged["writers"]["entries"][0].erase("bytes");
  damaged["hours"].erase(0);
  damaged["period"]["from"] = "2-1-1995";
  std::vector<std::string> errors;
  CheckSchema(schema, schema, damaged, "$", errors);
  EXPECT_EQ(errors.size(), 3u) << ::testing::PrintToString(errors);
}

TEST_F(JsonReportTest, OneNameInThreeCharacterSetsIsOneEntry) {
  const std::string latin1 = "J\xF6rg M\xFCller";
  // The name in its third form: the o with two dots is 0x94 in code page 437, 0xF6 in Latin-1 and
  // the two bytes C3 B6 in UTF-8.
  const std::vector<FakeMessage> area = {
      Msg(kJoergCp437, "All",
          "Gr\x81\xE1"
          "e",
          "01-02-95", "Hallo\r"),
      Msg(latin1, "Ann",
          "Gr\xFC\xDF"
          "e",
          "01-03-95",
          "\x01"
          "CHRS: LATIN-1 2\rHallo\r"),
      Msg(kJoerg, "Ann",
          "Gr\u00FC\u00DF"
          "e",
          "01-04-95",
          "\x01"
          "CHRS: UTF-8 4\rHallo\r"),
      // To him in each set: received three times by the same entry.
      Msg("Ann", kJoergCp437,
          "GR\x81\xE1"
          "E",
          "01-05-95", "Hi\r"),
      Msg("Ann", latin1, "Re: x", "01-05-95",
          "\x01"
          "CHARSET: LATIN-1\rHi\r"),
      Msg("Ann", kJoerg, "Re: x", "01-05-95",
          "\x01"
          "CHRS: UTF-8 4\rHi\r"),
  };
  // With /U and with /J alone (the text report in bytes) alike.
  for (const bool utf8 : {true, false}) {
    SCOPED_TRACE(utf8);
    run_ = RunState{};
    Run(area, 0, utf8);
    const json& writers = doc_["writers"]["entries"];
    // He wrote the first three messages and Ann the other three; grouping by raw bytes would have
    // given four writers.
    ASSERT_EQ(writers.size(), 2u);
    EXPECT_EQ(writers[0]["name"], kJoerg);
    EXPECT_EQ(writers[0]["written"], 3);
    EXPECT_EQ(writers[0]["received"], 3);
    EXPECT_EQ(doc_["receivers"]["count"], 3);  // All, Ann and he
    const json& subjects = doc_["subjects"]["entries"];
    ASSERT_EQ(subjects.size(), 2u);
    EXPECT_EQ(subjects[0]["subject"],
              "Gr\u00FC\u00DF"
              "e");  // upper case too
    // The three plain spellings and the one in capitals; the two "Re: x" form the other entry.
    EXPECT_EQ(subjects[0]["messages"], 4);
    // The text report: the spelling of the first message, decoded or in its
    // bytes.
    EXPECT_EQ(lines_.at(LineStarting("There are ") + 0),
              "There are 0 users who used quoted text in their messages.");
    const std::size_t top = LineStarting("Top 2 of the writers.");
    // Only the text report changes with the flag: without it the name keeps the bytes of the first
    // message, while the JSON name above is UTF-8 both times.
    const std::string name = utf8 ? kJoerg : kJoergCp437;
    EXPECT_EQ(lines_.at(top + 4).substr(0, 5 + name.size()), "  1. " + name);
  }
}

TEST_F(JsonReportTest, DateThatIsNoDayIsNull) {
  const json schema = GuideSchema();
  struct Case {
    std::vector<std::string> dates;  // "MM-DD-YY", as a backend gives them
    json from;
    json to;
    std::string shown;  // the text report's period
  };
  // The expected ends go by year, then month, then day, whether or not the date exists: of
  // 13-01-95, 04-31-95 and 01-00-96 the earliest is 31-4-1995, since month 4 comes before 13, and
  // the latest is 0-1-1996. The leap day in the last case is a real one and keeps its text.
  const std::vector<Case> cases = {
      // "05 Xyz 26": a month the backend could not read.
      {{"01-02-95", "00-05-26"},
       "1995-01-02",
       nullptr,
       "2-1-1995  to  5-0-2026"},
      {{"02-30-95"}, nullptr, nullptr, "30-2-1995  to  30-2-1995"},
      {{"13-01-95", "04-31-95", "01-00-96"},
       nullptr,
       nullptr,
       "31-4-1995  to  0-1-1996"},
      {{"02-29-96", "02-28-97"},
       "1996-02-29",
       "1997-02-28",
       "29-2-1996  to  28-2-1997"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.dates));
    std::vector<FakeMessage> messages;
    for (const std::string& date : c.dates) {
      messages.push_back(Msg("Joe", "All", "Hi", date, "Hello\r"));
    }
    run_ = RunState{};
    Run(messages);
    EXPECT_EQ(doc_["period"]["from"], c.from);
    EXPECT_EQ(doc_["period"]["to"], c.to);
    // A date that is no day does not exclude its message from the count.
    EXPECT_EQ(doc_["messages"]["covered"], c.dates.size());
    EXPECT_EQ(lines_.at(LineStarting("Processed period")),
              "Processed period from: " + c.shown);
    std::vector<std::string> errors;
    CheckSchema(schema, schema, doc_, "$", errors);
    EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
  }
}

TEST_F(JsonReportTest, NumbersEqualTheTextReports) {
  Run(MixedArea());
  const json& messages = doc_["messages"];
  EXPECT_EQ(lines_.at(3), "Total messages found in this area   : " +
                              FormatInt(messages["found"], 5));
  EXPECT_EQ(lines_.at(4), "Number of messages covered in report: " +
                              FormatInt(messages["covered"], 5));
  EXPECT_EQ(doc_["period"]["from"], "1995-01-02");
  EXPECT_EQ(doc_["period"]["to"], "1995-01-06");

  const json& quoters = doc_["quoters"]["entries"];
  EXPECT_EQ(lines_.at(LineStarting("There are ")),
            "There are " + std::to_string(quoters.size()) +
                " users who used quoted text in their messages.");
  const auto quoterRests =
      ListRests(LineStarting("  ----                         -------"), quoters,
                "name", '.', 25);
  ASSERT_EQ(quoterRests.size(), 2u);
  for (std::size_t i = 0; i < quoterRests.size(); ++i) {
    const json& q = quoters[i];
    const std::string address = q["address"].is_null()
                                    ? "Invalid Origin"
                                    : q["address"].get<std::string>();
    // The address fills the first 15 columns. Comparing words ignores its padding, and "Invalid
    // Origin", two words, stands for a null address.
    EXPECT_EQ(Words(quoterRests[i].substr(0, 15)), Words(address));
    const auto w = Words(quoterRests[i].substr(15));
    ASSERT_EQ(w.size(), 4u);
    EXPECT_EQ(w[0], std::to_string(q["written"].get<int>()));
    ExpectFigure(w[1], q["quotedLinesPercent"]);
    ExpectFigure(w[2], q["quotedBytesPercent"]);
    ExpectFigure(w[3], q["quoteRatioPercent"]);
  }

  const json& writers = doc_["writers"]["entries"];
  const auto writerRests =
      ListRests(LineStarting("  ----                         -----  -----   "),
                writers, "name", ' ', 25);
  ASSERT_EQ(writerRests.size(), 6u);
  for (std::size_t i = 0; i < writerRests.size(); ++i) {
    const json& w = writers[i];
    const auto words = Words(writerRests[i]);
    ASSERT_EQ(words.size(), 5u) << writerRests[i];
    EXPECT_EQ(words[0], std::to_string(w["written"].get<int>()));
    ExpectFigure(words[1], w["writtenPercent"]);
    EXPECT_EQ(words[2], std::to_string(w["bytes"].get<int>()));
    ExpectFigure(words[3], w["bytesPerMessage"]);
    ExpectFigure(words[4], w["quoteRatioPercent"]);
  }
  EXPECT_EQ(writers[0]["name"], kJoerg);
  EXPECT_EQ(writers[0]["written"], 2);

  const json& receivers = doc_["receivers"]["entries"];
  // ListRests wants the line before the first entry, three below this heading. The two receivers
  // are All with six messages and the misread name with one.
  const std::size_t receiverHead = LineStarting("Top 2 of the receivers.") + 3;
  const auto receiverRests =
      ListRests(receiverHead, receivers, "name", ' ', 25);
  ASSERT_EQ(receiverRests.size(), 2u);
  for (std::size_t i = 0; i < receiverRests.size(); ++i) {
    const auto words = Words(receiverRests[i]);
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0], std::to_string(receivers[i]["received"].get<int>()));
    ExpectFigure(words[1], receivers[i]["receivedPercent"]);
  }

  const json& subjects = doc_["subjects"]["entries"];
  const auto subjectRests =
      ListRests(LineStarting("  -------"), subjects, "subject", '.', 60);
  ASSERT_EQ(subjectRests.size(), 6u);
  for (std::size_t i = 0; i < subjectRests.size(); ++i) {
    EXPECT_EQ(subjectRests[i], FormatInt(subjects[i]["messages"], 4));
  }

  const std::size_t days = LineStarting("----       ----");
  for (std::size_t d = 0; d < 7; ++d) {
    const auto words = Words(lines_.at(days + 1 + d));
    const json& day = doc_["weekdays"][d];
    EXPECT_EQ(words.at(0), day["day"]);
    EXPECT_EQ(words.at(1), std::to_string(day["messages"].get<int>()));
    ExpectFigure(words.at(2), day["percent"]);
  }
  const std::size_t hours = LineStarting("--------   ----");
  for (std::size_t k = 0; k < 12; ++k) {
    const json& hour = doc_["hours"][k];
    const std::string& line = lines_.at(hours + 1 + k);
    // Column 11 is where the count's column begins, below the second group of dashes in the
    // heading; the time span before it would add words of its own.
    EXPECT_EQ(Words(line.substr(11)).at(0),
              std::to_string(hour["messages"].get<int>()));
  }
  EXPECT_EQ(doc_["hours"][7]["messages"], 7);  // 14:30 in 14:00-15:59
  // Each two-hour line is the sum of its two hours; the days add up to the
  // weekday graph, oldest first, each on its weekday.
  ASSERT_EQ(doc_["hoursOfDay"].size(), 24u);
  for (std::size_t k = 0; k < 12; ++k) {
    EXPECT_EQ(doc_["hoursOfDay"][2 * k]["hour"], 2 * k);
    EXPECT_EQ(doc_["hoursOfDay"][2 * k]["messages"].get<int>() +
                  doc_["hoursOfDay"][2 * k + 1]["messages"].get<int>(),
              doc_["hours"][k]["messages"].get<int>());
  }
  EXPECT_EQ(doc_["hoursOfDay"][14]["messages"], 7);
  int dayTotal = 0;
  std::string previous;
  for (const json& day : doc_["days"]) {
    // Dates as yyyy-mm-dd compare as text in calendar order; strictly greater also rules out the
    // same day twice.
    EXPECT_GT(day["date"].get<std::string>(), previous);
    previous = day["date"].get<std::string>();
    dayTotal += day["messages"].get<int>();
  }
  int weekdayTotal = 0;
  for (const json& day : doc_["weekdays"]) {
    weekdayTotal += day["messages"].get<int>();
  }
  EXPECT_EQ(dayTotal, weekdayTotal);
  EXPECT_EQ(doc_["days"].front()["date"], "1995-01-02");
  EXPECT_EQ(doc_["days"].back()["date"], "1995-01-06");

  const json& tearlines = doc_["tearlines"];
  const auto tearlineRests =
      ListRests(LineStarting("    ----------"), tearlines["entries"],
                "tearline", '.', 60);
  ASSERT_EQ(tearlineRests.size(), 2u);
  EXPECT_EQ(tearlineRests[0], FormatInt(tearlines["entries"][0]["count"], 4));
  // Three messages have a tearline but only two different ones occur, so this line speaks of 3
  // while the list above has 2 entries.
  EXPECT_EQ(lines_.at(LineStarting("In ")),
            "In 7 msgs, 3 (" + FormatPercent(3, 7, 1, 1) +
                "%) lines have a \"--- \" tearline.");
  EXPECT_EQ(tearlines["lines"], 3);
  ExpectFigure(FormatPercent(3, 7, 1, 1) + "%", tearlines["linesPercent"]);
}

}  // namespace
}  // namespace kelmar::report
