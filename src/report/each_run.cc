/*
 * Reports every configured area by running the program once per area as a child process, with no
 * more children at a time than usable CPUs. RunEach checks the options, output directory and
 * configuration before it starts a child, gives each area its own file name, then alternates
 * between filling free slots and waiting for some child to end. The vector of jobs carries the
 * state: a job's exit code is set when its child ends, and both the index page and the final exit
 * code are worked out from it. With the W option the page is built last, because its numbers are
 * read back from the JSON the children wrote.
 */
#include "report/each_run.h"

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "fileio/child_process.h"
#include "fileio/cpu_count.h"
#include "report/area_config.h"
#include "report/driver.h"
#include "report/index_page.h"

namespace kelmar::report {

namespace {

// Folds ASCII letters only; other bytes stay as they are, so names that differ in the case of a
// non-ASCII letter count as different.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The first character is not looked at, so "/j" and "-J" both give 'J'. An option too short to
// have a letter gives 0, which equals no letter asked for here.
char OptionLetter(const std::string& option) {
  if (option.size() < 2) return 0;
  const char c = option[1];
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

struct Job {
  ConfigArea area;
  std::string name;  // file name without extension
  fileio::Child child;
  // Stays -1 until the child has ended or could not be started.
  int exitCode = -1;
};

bool HasOption(const std::vector<std::string>& options, char letter) {
  for (const std::string& option : options) {
    if (OptionLetter(option) == letter) return true;
  }
  return false;
}

// The JSON file the index page takes an area's numbers from: its own .json
// with /J, else a hidden one removed after the index is written (a safe
// name never begins with a dot, so it is no other area's).
std::string IndexJson(const std::string& outDir, const Job& job,
                      bool jsonGiven) {
  // For the area GOOD in out this is out/GOOD.json with /J and out/.GOOD.json without.
  return outDir + "/" + (jsonGiven ? "" : ".") + job.name + ".json";
}

// The parameters of the single run for one area.
std::vector<std::string> AreaArgs(const Job& job, const std::string& outDir,
                                  const std::vector<std::string>& options) {
  const std::string base = outDir + "/" + job.name;
  std::vector<std::string> args = {base + ".txt", job.area.areaString};
  // The index needs numbers even when no JSON was asked for, so the child is told to write the
  // hidden file. With /J the loop below adds the visible one instead.
  if (HasOption(options, 'W') && !HasOption(options, 'J')) {
    args.push_back("/J" + IndexJson(outDir, job, false));
  }
  for (const std::string& option : options) {
    const char letter = OptionLetter(option);
    // Only a bare option is completed: "/J" becomes "/Jout/GOOD.json", while an option that
    // already has a value goes to the child unchanged.
    if (option.size() == 2 && letter == 'J') {
      args.push_back(option + base + ".json");
    } else if (option.size() == 2 && letter == 'W') {
      args.push_back(option + base + ".html");
    } else if (option.size() == 2 && letter == 'P') {
      args.push_back(option + job.area.areaString);
    } else {
      args.push_back(option);
    }
  }
  return args;
}

// Puts the tag before each line, so that errors of areas run side by side can be told apart. Empty
// lines are dropped: "a\n\nb" gives two lines.
void ErrorLines(Console& console, const std::string& tag,
                const std::string& text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == text.npos) end = text.size();
    if (end > start)
      console.ErrorLine(tag + ": " + text.substr(start, end - start));
    start = end + 1;
  }
}

// Fills in as much as the JSON offers. A failed area gets only its tag and page name; a reported
// one whose JSON cannot be used stays reported, with the numbers left at their defaults.
IndexEntry EntryOf(const Job& job, const std::string& jsonPath) {
  IndexEntry entry;
  entry.tag = job.area.tag;
  entry.page = job.name + ".html";
  entry.reported = job.exitCode == kExitOk;
  if (!entry.reported) return entry;
  std::ifstream in(jsonPath, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)),
                         std::istreambuf_iterator<char>());
  // Parsing without exceptions: bad text, or the empty text of a file that did not open, comes
  // back as a discarded value.
  const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return entry;
  // A negative number, a fraction or a value of another type counts as 0.
  const auto number = [](const nlohmann::json& v) -> std::uint64_t {
    return v.is_number_unsigned() ? v.get<std::uint64_t>() : 0;
  };
  // The type is checked first because value() throws on anything but an object.
  if (doc.contains("messages") && doc["messages"].is_object()) {
    entry.covered = number(doc["messages"].value("covered", nlohmann::json()));
  }
  if (doc.contains("period") && doc["period"].is_object()) {
    const nlohmann::json& period = doc["period"];
    // The period is taken whole or not at all, never with one end missing.
    if (period.value("from", nlohmann::json()).is_string() &&
        period.value("to", nlohmann::json()).is_string()) {
      entry.from = period["from"].get<std::string>();
      entry.to = period["to"].get<std::string>();
    }
  }
  if (doc.contains("days") && doc["days"].is_array()) {
    std::vector<std::pair<std::string, std::uint64_t>> days;
    for (const nlohmann::json& day : doc["days"]) {
      if (day.is_object() && day.value("date", nlohmann::json()).is_string()) {
        days.emplace_back(day["date"].get<std::string>(),
                          number(day.value("messages", nlohmann::json())));
      }
    }
    entry.months = MonthCounts(days);
  }
  return entry;
}

// Writes OUTDIR/index.html under a temporary name that replaces the
// previous page only when complete.
bool WriteIndex(const std::string& outDir, const std::string& page) {
  const std::string path = outDir + "/index.html";
  // In the same directory as the page, so the rename stays within one file system.
  const std::string temporary = outDir + "/.index.html.tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << page;
    // Buffered data must reach the file before the check, or a full disk would go unnoticed.
    out.flush();
    if (!out) {
      std::error_code ec;
      std::filesystem::remove(temporary, ec);
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temporary, path, ec);
  if (ec) std::filesystem::remove(temporary, ec);
  return !ec;
}

}  // namespace

bool IsEachRun(const std::vector<std::string>& args) {
  return !args.empty() && args[0] == "--each";
}

int RunEach(const std::vector<std::string>& args, Console& console,
            const std::string& program, bool progress) {
  if (args.size() < 3) {
    console.ErrorLine(
        "Proper syntax is: kelmar --each <config> <outdir> "
        "[options]");
    return kExitUsage;
  }
  const std::string& configPath = args[1];
  // Trailing slashes go, so "out//" becomes "out", but a lone "/" is kept.
  std::string outDir = args[2];
  while (outDir.size() > 1 && outDir.back() == '/') outDir.pop_back();
  const std::vector<std::string> options(args.begin() + 3, args.end());
  for (const std::string& option : options) {
    const char letter = OptionLetter(option);
    // One file name would be shared by every child, each overwriting the others' output.
    if ((letter == 'J' || letter == 'W') && option.size() > 2) {
      console.ErrorLine(std::string("-") + letter +
                        " parameter incorrect with --each: no file name.");
      console.ErrorLine(std::string("Each area gets its own, beside its "
                                    "report: give -") +
                        letter + " alone.");
      return kExitBadOption;
    }
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(outDir, ec)) {
    console.ErrorLine("Output directory " + outDir + " is not a directory.");
    return kExitReportFile;
  }
  AreaConfig config;
  std::string error;
  if (!ReadAreaConfig(configPath, &config, &error)) {
    console.ErrorLine("Unable to read the configuration: " + error + ".");
    return kExitEachConfig;
  }
  // A bad line does not stop the run, but it makes the final code kExitEachSome at best.
  for (const std::string& problem : config.problems) {
    console.ErrorLine(problem + " Line left out.");
  }
  if (config.areas.empty()) {
    console.ErrorLine("The configuration " + configPath + " names no area.");
    return kExitEachConfig;
  }

  // Names told apart whatever the case, for file systems that do not.
  std::vector<Job> jobs;
  // "index" is the index page's (index.html) whether or not /W is given,
  // so that an area's files are named the same in every run.
  std::set<std::string> taken = {"index"};
  for (const ConfigArea& area : config.areas) {
    const std::string base = SafeFileName(area.tag);
    std::string name = base;
    // The suffixed name is tested too: after "Dup" and "dup_2", a tag "DUP" becomes "DUP_3".
    for (int n = 2; taken.count(Lower(name)) != 0; ++n) {
      name = base + "_" + std::to_string(n);
    }
    taken.insert(Lower(name));
    jobs.push_back({area, name, {}, -1});
  }

  // The CPUs the process may use (at least one area at a time).
  const std::size_t limit = std::max<std::size_t>(1, fileio::UsableCpus());
  // Process id to index in jobs, for the children not yet waited for.
  std::map<long, std::size_t> running;
  std::size_t next = 0;
  std::size_t finished = 0;
  bool failed = !config.problems.empty();
  // Called once for each ended job, after its exit code is set. The count follows the order of
  // ending, not that of the configuration.
  const auto finish = [&](Job& job) {
    ++finished;
    const std::string errors = fileio::TakeChildErrors(job.child);
    ErrorLines(console, job.area.tag, errors);
    if (job.exitCode != kExitOk) {
      failed = true;
      console.ErrorLine(job.area.tag + ": not reported (" +
                        job.area.areaString + ", exit code " +
                        std::to_string(job.exitCode) + ").");
    }
    if (progress) {
      console.WriteGiven(
          "[" + std::to_string(finished) + "/" + std::to_string(jobs.size()) +
          "] " + job.area.tag +
          (job.exitCode == kExitOk ? " -> " + job.name + ".txt" : " failed"));
      console.EndLine();
    }
  };
  while (next < jobs.size() || !running.empty()) {
    while (next < jobs.size() && running.size() < limit) {
      Job& job = jobs[next++];
      if (!fileio::StartChild(program, AreaArgs(job, outDir, options),
                              &job.child, &error)) {
        // The code a shell gives for a command it cannot find.
        job.exitCode = 127;
        ErrorLines(console, job.area.tag, error);
        finish(job);
        continue;
      }
      // next has already moved on, so this job's index is one less.
      running[job.child.pid] = next - 1;
    }
    // Reached with nothing running only when the last starts failed; the outer condition then ends
    // the loop.
    if (running.empty()) continue;
    long pid = 0;
    int code = 0;
    if (!fileio::WaitAnyChild(&pid, &code)) break;
    const auto it = running.find(pid);
    // A process that belongs to no job is ignored.
    if (it == running.end()) continue;
    Job& job = jobs[it->second];
    running.erase(it);
    job.exitCode = code;
    finish(job);
  }
  if (HasOption(options, 'W')) {
    const bool jsonGiven = HasOption(options, 'J');
    std::vector<IndexEntry> entries;
    // Entries follow the configuration's order, whichever child ended first.
    for (const Job& job : jobs) {
      const std::string json = IndexJson(outDir, job, jsonGiven);
      entries.push_back(EntryOf(job, json));
      std::error_code removeError;
      if (!jsonGiven) std::filesystem::remove(json, removeError);
    }
    if (!WriteIndex(outDir, IndexPage(entries))) {
      console.ErrorLine("Unable to write " + outDir + "/index.html.");
      return kExitReportFile;
    }
  }
  // An option value that cannot be fails every area alike: its own code.
  const bool allBadOption = std::all_of(
      jobs.begin(), jobs.end(),
      [](const Job& job) { return job.exitCode == kExitBadOption; });
  // There is at least one job here, so all_of cannot be true merely for an empty list.
  if (allBadOption) return kExitBadOption;
  return failed ? kExitEachSome : kExitOk;
}

}  // namespace kelmar::report
