// The web page of /W: its text is escaped whatever a message holds, it is
// well-formed, self-contained and in AA contrast, and its numbers are the
// JSON report's (and so the text report's) on every format - in the page
// as written and in the document a real browser makes of it.
#include "report/html_report.h"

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
#include "report/json_report.h"
#include "report/message_scan.h"
#include "report/report_writer.h"
#include "testing/fake_msg_base.h"
#include "testing/interop_tool.h"
#include "testing/sample_report.h"
#include "testing/test_support.h"

namespace kelmar::report {
namespace {

using kelmar::testing::FakeMsg;

using kelmar::testing::FakeMessage;
using kelmar::testing::FakeMsgBase;
using nlohmann::json;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

std::string Unescape(std::string text) {
  static const std::pair<const char*, const char*> kRefs[] = {
      {"&lt;", "<"},   {"&gt;", ">"},   {"&quot;", "\""}, {"&#39;", "'"},
      {"&#x27;", "'"}, {"&nbsp;", " "}, {"&amp;", "&"}};
  for (const auto& [ref, shown] : kRefs) {
    for (std::size_t at; (at = text.find(ref)) != std::string::npos;) {
      text.replace(at, std::string(ref).size(), shown);
    }
  }
  return text;
}

// The text of some markup: the tags left out, the references read.
std::string TextOf(const std::string& markup) {
  std::string text;
  bool inTag = false;
  for (char c : markup) {
    if (c == '<') inTag = true;
    if (!inTag) text += c;
    if (c == '>') inTag = false;
  }
  return Unescape(text);
}

// The markup from the element with id `id` to the first `end` after it.
std::string Element(const std::string& page, const std::string& id,
                    const std::string& end) {
  const std::size_t start = page.find("id=\"" + id + "\"");
  if (start == std::string::npos) {
    ADD_FAILURE() << "no element " << id;
    return {};
  }
  const std::size_t close = page.find(end, start);
  return page.substr(start, close - start);
}

// The cells' texts of each body row of the table with id `id`.
std::vector<std::vector<std::string>> Rows(const std::string& page,
                                           const std::string& id) {
  const std::string table = Element(page, id, "</table>");
  std::vector<std::vector<std::string>> rows;
  const std::size_t body = table.find("<tbody>");
  if (body == std::string::npos) return rows;
  const std::regex row("<tr>(.*?)</tr>");
  const std::regex cell("<td[^>]*>(.*?)</td>");
  const std::string rest = table.substr(body);
  for (std::sregex_iterator r(rest.begin(), rest.end(), row), e; r != e; ++r) {
    const std::string cells = (*r)[1];
    std::vector<std::string> texts;
    for (std::sregex_iterator c(cells.begin(), cells.end(), cell); c != e;
         ++c) {
      texts.push_back(TextOf((*c)[1]));
    }
    rows.push_back(texts);
  }
  return rows;
}

struct ChartBar {
  std::uint64_t count = 0;
  std::string name;
  std::string from;
  std::string to;
};

std::string Attribute(const std::string& tag, const std::string& name) {
  std::smatch m;
  if (!std::regex_search(tag, m, std::regex(" " + name + "=\"([^\"]*)\""))) {
    return {};
  }
  return Unescape(m[1]);
}

// The bars of the chart in the figure with id `id`.
std::vector<ChartBar> Bars(const std::string& page, const std::string& id) {
  const std::string chart = Element(page, id, "</svg>");
  std::vector<ChartBar> bars;
  const std::regex rect("<rect class=\"bar\"[^>]*>");
  for (std::sregex_iterator r(chart.begin(), chart.end(), rect), e; r != e;
       ++r) {
    const std::string tag = r->str();
    bars.push_back(ChartBar{
        std::stoull(Attribute(tag, "data-count")), Attribute(tag, "data-name"),
        Attribute(tag, "data-from"), Attribute(tag, "data-to")});
  }
  return bars;
}

// A text of the JSON report as the page shows it: control characters as
// their pictures.
std::string Shown(const json& text) {
  return Unescape(HtmlText(text.get<std::string>()));
}

std::string Count(const json& value) {
  return std::to_string(value.get<std::uint64_t>());
}

// A percentage of the page ("14.3%") and the unrounded one of the JSON.
void ExpectPercent(const std::string& shown, const json& value) {
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(), '%') << shown;
  EXPECT_LE(std::fabs(std::stod(shown) - value.get<double>()), 0.05 + 1e-9)
      << shown << " vs " << value;
}

// Every number and entry of the page (as written, or as a browser's
// document) against the JSON report of the same run.
void ExpectPageOfJson(const std::string& page, const json& doc) {
  EXPECT_EQ(TextOf(Element(page, "found", "</dd>").substr(11)),
            Count(doc["messages"]["found"]));
  EXPECT_EQ(TextOf(Element(page, "covered", "</dd>").substr(13)),
            Count(doc["messages"]["covered"]));

  const auto people = [&](const char* id, const char* field,
                          std::size_t numberColumn, const char* count,
                          const char* percent) {
    SCOPED_TRACE(id);
    const json& ranking = doc[field];
    const auto rows = Rows(page, id);
    ASSERT_EQ(rows.size(), ranking["shown"].get<std::size_t>());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const json& entry = ranking["entries"][i];
      ASSERT_GT(rows[i].size(), numberColumn + 1);
      EXPECT_EQ(rows[i][0], std::to_string(i + 1));
      EXPECT_EQ(rows[i][1], Shown(entry["name"]));
      EXPECT_EQ(rows[i][numberColumn], Count(entry[count]));
      ExpectPercent(rows[i][numberColumn + 1], entry[percent]);
    }
  };
  people("quoters-table", "quoters", 3, "written", "quotedLinesPercent");
  people("writers-table", "writers", 2, "written", "writtenPercent");
  people("receivers-table", "receivers", 2, "received", "receivedPercent");
  const auto quoters = Rows(page, "quoters-table");
  for (std::size_t i = 0; i < quoters.size(); ++i) {
    const json& entry = doc["quoters"]["entries"][i];
    ExpectPercent(quoters[i][5], entry["quotedBytesPercent"]);
    EXPECT_LE(std::fabs(std::stod(quoters[i][6]) -
                        entry["quoteRatioPercent"].get<double>()),
              0.005 + 1e-9);
  }
  const auto writers = Rows(page, "writers-table");
  for (std::size_t i = 0; i < writers.size(); ++i) {
    EXPECT_EQ(writers[i][4], Count(doc["writers"]["entries"][i]["bytes"]));
  }

  const auto listed = [&](const char* id, const char* field, const char* text,
                          const char* count) {
    SCOPED_TRACE(id);
    const auto rows = Rows(page, id);
    ASSERT_EQ(rows.size(), doc[field]["shown"].get<std::size_t>());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const json& entry = doc[field]["entries"][i];
      EXPECT_EQ(rows[i].at(1), Shown(entry[text]));
      EXPECT_EQ(rows[i].at(2), Count(entry[count]));
    }
  };
  listed("subjects-table", "subjects", "subject", "messages");
  listed("tearlines-table", "tearlines", "tearline", "count");
  EXPECT_NE(TextOf(Element(page, "tearline-lines", "</p>"))
                .find(" " + Count(doc["tearlines"]["lines"]) + " ("),
            std::string::npos);

  const auto weekdayBars = Bars(page, "weekday-chart");
  const auto weekdayRows = Rows(page, "weekdays-table");
  ASSERT_EQ(weekdayBars.size(), 7u);
  ASSERT_EQ(weekdayRows.size(), 7u);
  for (std::size_t d = 0; d < 7; ++d) {
    const json& day = doc["weekdays"][d];
    EXPECT_EQ(weekdayBars[d].name, day["day"]);
    EXPECT_EQ(std::to_string(weekdayBars[d].count), Count(day["messages"]));
    EXPECT_EQ(weekdayRows[d].at(1), Count(day["messages"]));
    ExpectPercent(weekdayRows[d].at(2), day["percent"]);
  }
  const auto hourBars = Bars(page, "hour-chart");
  ASSERT_EQ(hourBars.size(), 24u);
  for (std::size_t h = 0; h < 24; ++h) {
    EXPECT_EQ(std::to_string(hourBars[h].count),
              Count(doc["hoursOfDay"][h]["messages"]));
  }
  const auto hourRows = Rows(page, "hours-table");
  ASSERT_EQ(hourRows.size(), 12u);
  for (std::size_t k = 0; k < 12; ++k) {
    EXPECT_EQ(hourRows[k].at(1), Count(doc["hours"][k]["messages"]));
  }

  // Each bar of the period counts the JSON's days from its first to its
  // last day; together they count every day.
  const auto periodBars = Bars(page, "period-chart");
  const auto periodRows = Rows(page, "period-table");
  ASSERT_EQ(periodRows.size(), periodBars.size());
  std::uint64_t barTotal = 0;
  std::uint64_t dayTotal = 0;
  for (const json& day : doc["days"]) dayTotal += day["messages"].get<int>();
  for (std::size_t i = 0; i < periodBars.size(); ++i) {
    const ChartBar& bar = periodBars[i];
    std::uint64_t expected = 0;
    for (const json& day : doc["days"]) {
      const std::string date = day["date"];
      if (date >= bar.from && date <= bar.to)
        expected += day["messages"].get<std::uint64_t>();
    }
    EXPECT_EQ(bar.count, expected) << bar.from;
    EXPECT_EQ(periodRows[i].at(1), std::to_string(bar.count));
    barTotal += bar.count;
  }
  EXPECT_EQ(barTotal, dayTotal);
  EXPECT_LE(periodBars.size(), 120u);
}

const std::string kScript = "<script>alert(1)</script>";
const std::string kImage = "\"><img src=x onerror=alert(2)>";

// Names, a subject and a tearline that would be markup, and a 0x01 byte.
std::vector<FakeMessage> HostileArea() {
  return {
      FakeMsg(kScript, kImage, "A & B 'quoted' \x01 <b>bold</b>", "01-02-95",
              "09:15", "Hi\r> quoted\r--- " + kScript + "\r"),
      FakeMsg(kImage, "All", kScript, "01-03-95", "23:59",
              "Text\r--- x\x01y\r * Origin: There (2:280/2)\r"),
      FakeMsg("Ann", kScript, "Re: " + kImage, "03-20-95", "00:00", "Line\r"),
  };
}

class HtmlReportTest : public ::testing::Test {
 protected:
  // Scans the fake area as the working pass does with /W (and /T).
  void Scan(std::vector<FakeMessage> messages, std::int32_t listLimit = 0) {
    run_.ListLimit = listLimit;
    run_.decoder = TextDecoder::Create("CP437");
    ASSERT_NE(run_.decoder, nullptr);
    run_.areaPath = "J/var/spool/fido/jam/<general>";
    run_.AreaString = "J/VAR/SPOOL/FIDO/JAM/<GENERAL>";
    run_.Area = std::make_unique<FakeMsgBase>(std::move(messages));
    for (run_.Area->GoFirst(1); run_.Area->IsFound(); run_.Area->GoNext()) {
      ++run_.TotalMessages;
    }
    for (run_.Area->GoFirst(1); run_.Area->IsFound(); run_.Area->GoNext()) {
      ScanMessage(run_);
    }
    doc_ = json::parse(JsonReport(run_));
    page_ = HtmlReport(run_);
  }

  // Runs python3 with `script` on the page (written to a file); its
  // output, "" on success.
  std::string Python(const std::string& script) {
    const std::string file = dir_.Join("page.html");
    WriteFile(file, page_);
    WriteFile(dir_.Join("check.py"), script);
    const testing::RunResult r = testing::RunProgram(
        {testing::InteropTool("python3"), dir_.Join("check.py"), file},
        dir_.path(), 20000);
    return r.exitStatus == 0 ? r.output : "exit " + r.output;
  }

  testing::TempDir dir_;
  RunState run_;
  json doc_;
  std::string page_;
};

TEST(HtmlTextTest, LeavesNoMarkupAndShowsControlsAsPictures) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"<script>", "&lt;script&gt;"},
      {"\"'&", "&quot;&#39;&amp;"},
      {"&amp;", "&amp;amp;"},
      {"a\x01z", "a\u2401z"},
      {std::string("\0", 1), "\u2400"},
      {"\x7F", "\u2421"},
      {"J\u00F6rg \u5C71", "J\u00F6rg \u5C71"},  // UTF-8 as it is
      {"\xC2\x85", "\uFFFD"},                    // C1 control
      {"\xEF\xBF\xBE", "\uFFFD"},                // noncharacter
      {"\xFF<\xC3", "\uFFFD&lt;\uFFFD"},         // not UTF-8
      {"\xE2\x82", "\uFFFD\uFFFD"},              // cut short
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},    // a surrogate
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HtmlText(c.in), c.out) << c.in;
  }
}

TEST_F(HtmlReportTest, HostileTextsStayText) {
  Scan(HostileArea());
  EXPECT_EQ(page_.find("<script"), std::string::npos);
  EXPECT_EQ(page_.find("<img"), std::string::npos);
  EXPECT_EQ(page_.find("<b>"), std::string::npos);
  EXPECT_EQ(page_.find('\x01'), std::string::npos);
  EXPECT_NE(page_.find("&lt;script&gt;alert(1)&lt;/script&gt;"),
            std::string::npos);
  EXPECT_NE(page_.find("&quot;&gt;&lt;img src=x onerror=alert(2)&gt;"),
            std::string::npos);
  // The decoded texts show a control byte as the text report does.
  EXPECT_NE(page_.find("A &amp; B &#39;quoted&#39; ? &lt;b&gt;bold"),
            std::string::npos);
  // Read back, the texts are the JSON report's spellings, 0x01 shown.
  const auto writers = Rows(page_, "writers-table");
  ASSERT_EQ(writers.size(), 3u);
  for (std::size_t i = 0; i < writers.size(); ++i) {
    EXPECT_EQ(writers[i][1], doc_["writers"]["entries"][i]["name"]);
  }
  ExpectPageOfJson(page_, doc_);
}

TEST_F(HtmlReportTest, PageIsWellFormedAndAsksForNothing) {
  KELMAR_REQUIRE_TOOL("python3");
  Scan(HostileArea(), 2);
  // An XML parser takes the page as it is (void elements are closed), and
  // HTML's own parser finds every element closed in order.
  EXPECT_EQ(Python(R"py(
import sys, xml.etree.ElementTree as ET
from html.parser import HTMLParser
page = open(sys.argv[1], encoding="utf-8").read()
ET.fromstring(page[page.index("<html"):])
VOID = {"meta", "br", "hr", "img", "input", "link"}
class Check(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.stack = []
    def handle_starttag(self, tag, attrs):
        if tag not in VOID:
            self.stack.append(tag)
    def handle_startendtag(self, tag, attrs):
        pass
    def handle_endtag(self, tag):
        if tag in VOID:
            return
        if not self.stack or self.stack.pop() != tag:
            raise SystemExit("misplaced </%s>" % tag)
c = Check()
c.feed(page)
c.close()
if c.stack:
    raise SystemExit("unclosed %s" % c.stack)
)py"),
            "");
  EXPECT_EQ(page_.rfind("<!DOCTYPE html>\n<html lang=\"en\">", 0), 0u);
  EXPECT_NE(page_.find("<meta charset=\"utf-8\" />"), std::string::npos);
  // Nothing from outside: no script, no element with a source or a link,
  // no style import; the one URL is SVG's namespace. (The texts are
  // escaped, so every '<' starts an element of the page's own.)
  EXPECT_FALSE(std::regex_search(
      page_, std::regex("<(script|link|iframe|object|embed|img|a)[ >]")));
  EXPECT_FALSE(std::regex_search(page_, std::regex("<[a-z][^>]* (src|href)=")));
  const std::string style = Element(page_, "style", "</style>");
  EXPECT_EQ(style.find("url("), std::string::npos);
  EXPECT_EQ(style.find("@import"), std::string::npos);
  std::string rest = page_;
  for (std::size_t at;
       (at = rest.find("http://www.w3.org/2000/svg")) != std::string::npos;) {
    rest.erase(at, 26);
  }
  EXPECT_EQ(rest.find("http"), std::string::npos);
  // /T cuts the page's lists as the report's.
  EXPECT_EQ(Rows(page_, "writers-table").size(), 2u);
  EXPECT_EQ(doc_["writers"]["count"], 3);
}

// sRGB relative luminance and the WCAG contrast ratio of two "#rrggbb".
double Luminance(const std::string& hex) {
  double sum = 0;
  const double weights[] = {0.2126, 0.7152, 0.0722};
  for (int k = 0; k < 3; ++k) {
    const double c =
        std::stoi(hex.substr(1 + 2 * static_cast<std::size_t>(k), 2), nullptr,
                  16) /
        255.0;
    sum += weights[k] *
           (c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
  }
  return sum;
}
double Contrast(const std::string& a, const std::string& b) {
  const double la = Luminance(a);
  const double lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST_F(HtmlReportTest, ColoursPassAaInLightDarkAndPrint) {
  Scan(HostileArea());
  // Each set of the colour roles: the page's own, the dark one, print's.
  std::string pattern;
  for (const char* role :
       {"bg", "fg", "muted", "bar", "axis", "head", "stripe", "line"}) {
    pattern += std::string(pattern.empty() ? "" : ";\\s*") + "--" + role +
               ":(#[0-9a-f]{6})";
  }
  const std::regex set(pattern);
  std::size_t sets = 0;
  for (std::sregex_iterator m(page_.begin(), page_.end(), set), e; m != e;
       ++m) {
    ++sets;
    const std::string bg = (*m)[1], fg = (*m)[2], muted = (*m)[3],
                      bar = (*m)[4], axis = (*m)[5], head = (*m)[6],
                      stripe = (*m)[7];
    SCOPED_TRACE(m->str());
    EXPECT_GE(Contrast(fg, bg), 4.5);
    EXPECT_GE(Contrast(fg, head), 4.5);
    EXPECT_GE(Contrast(fg, stripe), 4.5);
    EXPECT_GE(Contrast(muted, bg), 4.5);
    EXPECT_GE(Contrast(bar, bg), 3.0);
    EXPECT_GE(Contrast(axis, bg), 3.0);
  }
  EXPECT_EQ(sets, 3u);
  EXPECT_NE(page_.find("@media (prefers-color-scheme:dark)"),
            std::string::npos);
  EXPECT_NE(page_.find("@media print"), std::string::npos);
}

TEST_F(HtmlReportTest, ChartsCarryTitleAndTextAlternative) {
  Scan(HostileArea());
  for (const char* id : {"weekday-chart", "hour-chart", "period-chart"}) {
    SCOPED_TRACE(id);
    const std::string chart = Element(page_, id, "</svg>");
    EXPECT_NE(chart.find("role=\"img\""), std::string::npos);
    EXPECT_NE(chart.find("<title id="), std::string::npos);
    EXPECT_NE(chart.find("<desc id="), std::string::npos);
  }
  // Three days: one bar a day from the first to the last, the empty ones
  // too.
  const auto bars = Bars(page_, "period-chart");
  ASSERT_EQ(bars.size(), 78u);  // 2 January to 20 March 1995
  EXPECT_EQ(bars.front().from, "1995-01-02");
  EXPECT_EQ(bars.back().to, "1995-03-20");
  EXPECT_EQ(Bars(page_, "hour-chart")[23].count, 1u);
  EXPECT_NE(Element(page_, "weekday-chart", "</svg>")
                .find("<desc id=\"weekday-chart-sd\">Sunday: 0, Monday: 2"),
            std::string::npos);
}

TEST_F(HtmlReportTest, LongPeriodsGoByWeekThenByMonth) {
  const struct {
    std::string last;  // the second message's date
    const char* unit;
    std::size_t bars;
  } cases[] = {
      {"04-03-95", "Messages per day", 92},    // 2 January .. 3 April
      {"04-04-95", "Messages per week", 14},   // one day more
      {"12-31-96", "Messages per week", 105},  // two years
      {"01-15-97", "Messages per month", 25},
      {"12-31-04", "Messages per month", 120},  // ten years
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.last);
    run_ = RunState{};
    Scan({FakeMsg("Ann", "Bob", "S", "01-02-95", "10:00", "x\r"),
          FakeMsg("Bob", "Ann", "S", c.last, "11:00", "y\r")});
    EXPECT_NE(Element(page_, "period-chart", "</svg>").find(c.unit),
              std::string::npos);
    EXPECT_EQ(Bars(page_, "period-chart").size(), c.bars);
    ExpectPageOfJson(page_, doc_);
  }
}

// kelmar itself with /U /J /W on each format's sample area: the page's
// numbers are the JSON report's, its counts and writers the text report's.
TEST(HtmlReportRunTest, PageCountsEqualTheReportsOnEveryFormat) {
  testing::TempDir dir;
  const std::string areas[] = {
      "J" + dir.Join("jam/general"), "H007" + dir.Join("hudson"),
      "E0150" + dir.Join("ezy"), "S" + dir.Join("squish/general"),
      "F" + dir.Join("netmail")};
  for (const std::string& area : areas) {
    SCOPED_TRACE(area);
    ASSERT_TRUE(testing::RunSample(dir.path(), area, 150, 4));
    const testing::RunResult r = testing::RunProgram(
        {testing::BuiltProgram("src/report/kelmar"), "r.txt", area, "/U",
         "/T12", "/Jr.json", "/Wr.html"},
        dir.path(), 60000);
    ASSERT_EQ(r.exitStatus, 0) << r.output;
    const std::string page = ReadFile(dir.Join("r.html"));
    const json doc = json::parse(ReadFile(dir.Join("r.json")));
    ExpectPageOfJson(page, doc);
    const std::string text = ReadFile(dir.Join("r.txt"));
    EXPECT_NE(
        text.find("Total messages found in this area   : " +
                  FormatInt(std::stoull(TextOf(
                                Element(page, "found", "</dd>").substr(11))),
                            5)),
        std::string::npos);
    const auto writers = Rows(page, "writers-table");
    ASSERT_EQ(writers.size(), 12u);
    std::size_t from = text.find("Top 12 of the writers.");
    ASSERT_NE(from, std::string::npos);
    for (std::size_t i = 0; i < writers.size(); ++i) {
      std::string percent = writers[i][3];
      percent.insert(0, percent.size() < 5 ? 5 - percent.size() : 0, ' ');
      const std::string line =
          FormatInt(i + 1, 3) + ". " + PadToWidth(writers[i][1], ' ', 25) +
          " " + FormatInt(std::stoull(writers[i][2]), 4) + "   " + percent;
      from = text.find(line, from);
      EXPECT_NE(from, std::string::npos) << line;
    }
  }
}

// With /A the page covers the areas read as one and names each.
TEST(HtmlReportRunTest, PageOfSeveralAreasNamesThemAll) {
  testing::TempDir dir;
  const std::string jam = "J" + dir.Join("jam/general");
  const std::string net = "F" + dir.Join("netmail");
  ASSERT_TRUE(testing::RunSample(dir.path(), jam, 60, 2));
  ASSERT_TRUE(testing::RunSample(dir.path(), net, 40, 3));
  const testing::RunResult r =
      testing::RunProgram({testing::BuiltProgram("src/report/kelmar"), "r.txt",
                           jam, "/A" + net, "/Jr.json", "/Wr.html"},
                          dir.path(), 60000);
  ASSERT_EQ(r.exitStatus, 0) << r.output;
  const std::string page = ReadFile(dir.Join("r.html"));
  const json doc = json::parse(ReadFile(dir.Join("r.json")));
  ExpectPageOfJson(page, doc);
  EXPECT_EQ(doc["messages"]["covered"], 100);
  const std::string areas = Element(page, "areas", "</ul>");
  EXPECT_NE(areas.find("<li>" + HtmlText(jam) + "</li><li>" + HtmlText(net) +
                       "</li>"),
            std::string::npos);
  EXPECT_NE(ReadFile(dir.Join("r.txt"))
                .find("Number of messages covered in report:   100"),
            std::string::npos);
}

// --- In a real browser --------------------------------------------------

// Runs chromium headless on `url` with `flags`, its standard output to
// `out`; true when it ended well.
bool Chromium(const testing::TempDir& dir, const std::string& url,
              const std::string& flags, const std::string& out) {
  const std::string command =
      testing::InteropTool("chromium") +
      " --headless --no-sandbox --disable-gpu --no-first-run"
      " --disable-extensions --hide-scrollbars --user-data-dir=" +
      dir.Join("profile") + " " + flags + " '" + url + "' > '" + out +
      "' 2>/dev/null";
  const testing::RunResult r =
      testing::RunProgram({"/bin/sh", "-c", command}, dir.path(), 60000);
  return r.exitStatus == 0;
}

TEST(HtmlReportBrowserTest, BrowserShowsTheJsonsNumbersAndFitsAPhone) {
  KELMAR_REQUIRE_TOOL("chromium");
  testing::TempDir dir;
  const std::string area = "J" + dir.Join("jam/general");
  ASSERT_TRUE(testing::RunSample(dir.path(), area, 400, 7));
  const testing::RunResult r =
      testing::RunProgram({testing::BuiltProgram("src/report/kelmar"), "r.txt",
                           area, "/T15", "/Jr.json", "/Wr.html"},
                          dir.path(), 60000);
  ASSERT_EQ(r.exitStatus, 0) << r.output;
  const std::string page = ReadFile(dir.Join("r.html"));
  const json doc = json::parse(ReadFile(dir.Join("r.json")));

  // The document the browser built from the page holds its numbers.
  const std::string url = "file://" + dir.Join("r.html");
  ASSERT_TRUE(Chromium(dir, url, "--dump-dom", dir.Join("dom.html")));
  const std::string dom = ReadFile(dir.Join("dom.html"));
  ASSERT_NE(dom.find("</html>"), std::string::npos);
  ExpectPageOfJson(dom, doc);

  // At 360 pixels nothing is wider than the window: a copy with a script
  // that writes the widths into the document says so.
  std::string measured = page;
  measured.insert(measured.rfind("</body>"),
                  "<script>document.body.setAttribute('data-widths',"
                  "document.documentElement.scrollWidth+' '+"
                  "document.documentElement.clientWidth)</script>");
  WriteFile(dir.Join("measured.html"), measured);
  ASSERT_TRUE(Chromium(dir, "file://" + dir.Join("measured.html"),
                       "--window-size=360,800 --dump-dom",
                       dir.Join("narrow.html")));
  std::smatch widths;
  const std::string narrow = ReadFile(dir.Join("narrow.html"));
  ASSERT_TRUE(std::regex_search(narrow, widths,
                                std::regex("data-widths=\"(\\d+) (\\d+)\"")))
      << narrow.substr(0, 300);
  EXPECT_GT(std::stoi(widths[2]), 300);
  EXPECT_LE(std::stoi(widths[1]), std::stoi(widths[2]));

  // Screenshots at both widths hold far more than a blank page's.
  ASSERT_TRUE(
      Chromium(dir, "about:blank",
               "--window-size=360,800 --screenshot=" + dir.Join("blank.png"),
               dir.Join("out.txt")));
  const std::size_t blank = ReadFile(dir.Join("blank.png")).size();
  ASSERT_GT(blank, 0u);
  for (const char* size : {"1280,900", "360,800"}) {
    SCOPED_TRACE(size);
    const std::string shot = dir.Join("shot.png");
    std::remove(shot.c_str());
    ASSERT_TRUE(
        Chromium(dir, url,
                 std::string("--window-size=") + size + " --screenshot=" + shot,
                 dir.Join("out.txt")));
    const std::string png = ReadFile(shot);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    EXPECT_GT(png.size(), 8 * blank);
  }
}

TEST_F(HtmlReportTest, BrowserMakesNoMarkupOfHostileTexts) {
  KELMAR_REQUIRE_TOOL("chromium");
  Scan(HostileArea());
  const std::string file = dir_.Join("hostile.html");
  WriteFile(file, page_);
  ASSERT_TRUE(
      Chromium(dir_, "file://" + file, "--dump-dom", dir_.Join("dom.html")));
  const std::string dom = ReadFile(dir_.Join("dom.html"));
  ASSERT_NE(dom.find("</html>"), std::string::npos);
  EXPECT_EQ(dom.find("<script"), std::string::npos);
  EXPECT_EQ(dom.find("<img"), std::string::npos);
  EXPECT_EQ(dom.find("<b>"), std::string::npos);
  const auto writers = Rows(dom, "writers-table");
  ASSERT_EQ(writers.size(), 3u);
  for (std::size_t i = 0; i < writers.size(); ++i) {
    EXPECT_EQ(writers[i][1], doc_["writers"]["entries"][i]["name"]);
  }
  ExpectPageOfJson(dom, doc_);
}

}  // namespace
}  // namespace kelmar::report
