/*
 * Turns an area configuration into a list of tags with their area strings. ReadAreaConfig loads
 * the file, DetectConfigFormat chooses one of three formats, and the matching reader fills the
 * caller's AreaConfig. For the two formats with typed areas the area string is put together from a
 * type letter and the path, while a plain list supplies it ready-made. Errors inside the text are
 * collected in config->problems with file and line, and reading goes on; only a main file that
 * cannot be read makes the call fail.
 */
#include "report/area_config.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "util/strings.h"

namespace kelmar::report {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Changes A to Z only, whatever the locale, so bytes above 127 pass through unaltered.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The words of a line: blank-separated, a word in double quotes may hold
// blanks (the quotes are not part of it). *quoted tells which were quoted.
// False for a quote that is not closed.
bool SplitWords(std::string_view line, std::vector<std::string>* words,
                std::vector<bool>* quoted) {
  // For example, area "MY TAG" x gives the words area, MY TAG and x, with only the second marked
  // as quoted. A quote counts only at the start of a word: a"b c" gives a"b and c". A pair of
  // quotes with nothing between them gives an empty word, which callers must expect.
  words->clear();
  quoted->clear();
  std::size_t i = 0;
  while (true) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i == line.size()) return true;
    if (line[i] == '"') {
      const std::size_t end = line.find('"', i + 1);
      if (end == line.npos) return false;
      words->emplace_back(line.substr(i + 1, end - i - 1));
      quoted->push_back(true);
      i = end + 1;
    } else {
      const std::size_t start = i;
      while (i < line.size() && !IsBlank(line[i])) ++i;
      words->emplace_back(line.substr(start, i - start));
      quoted->push_back(false);
    }
  }
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // The file is read in binary mode, so lines ending in CR LF still carry their CR here.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

bool ReadText(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text->assign(std::istreambuf_iterator<char>(in),
               std::istreambuf_iterator<char>());
  // Reaching the end of the file is no error; only a failed read is.
  return !in.bad();
}

// The result points into the caller's characters, which must outlive it; the readers keep their
// lines in a vector for that reason.
std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::string Where(const std::string& file, std::size_t line) {
  return file + ":" + std::to_string(line) + ": ";
}

void ReadCrashmail(const std::string& file, const std::string& text,
                   AreaConfig* config) {
  const std::vector<std::string> lines = Lines(text);
  std::vector<std::string> w;
  std::vector<bool> q;
  for (std::size_t n = 0; n < lines.size(); ++n) {
    const std::string_view line = Trimmed(lines[n]);
    // Past this test the line has at least one word, so w[0] exists once SplitWords succeeds.
    if (line.empty() || line.front() == ';') continue;
    if (!SplitWords(line, &w, &q)) {
      config->problems.push_back(Where(file, n + 1) + "a quote is not closed.");
      continue;
    }
    const std::string keyword = Lower(w[0]);
    if (keyword != "area" && keyword != "netmail") continue;
    // AREA "TAG" aka TYPE "path": a pass-through area has no type and no
    // path, and no messages to report on.
    if (w.size() == 3) continue;
    // Lines of three words have already left the loop, so this catches one, two or four words and
    // an empty tag. Words after the path are ignored.
    if (w.size() < 5 || w[1].empty()) {
      config->problems.push_back(Where(file, n + 1) +
                                 "not AREA \"TAG\" aka JAM|MSG \"path\".");
      continue;
    }
    const std::string type = Lower(w[3]);
    std::string letter;
    if (type == "jam") {
      letter = "J";
    } else if (type == "msg") {
      letter = "F";
    } else {
      config->problems.push_back(Where(file, n + 1) + "message base type \"" +
                                 w[3] + "\" is neither JAM nor MSG.");
      continue;
    }
    if (w[4].empty()) continue;  // no path: pass-through
    // AREA "GENERAL" aka JAM "/fido/general" becomes the tag GENERAL with the area string
    // J/fido/general.
    config->areas.push_back({w[1], letter + w[4]});
  }
}

// Reads one file and, through Include, the files it names, by recursion. All levels share this one
// object, so a default set in an included file stays in force after the return to the including
// one.
struct FidoReader {
  AreaConfig* config;
  std::set<std::string> open;  // the include chain, against loops
  // The -b of the last EchoAreaDefaults line (for echo and local areas),
  // *.MSG as fidoconfig has it without one; "OFF" sets it back.
  std::string echoDefault = "F";

  // The type letter of a -b value; "" for a pass-through area, "?" for a
  // type no backend reads.
  static std::string Letter(const std::string& type) {
    if (type == "squish") return "S";
    if (type == "jam") return "J";
    if (type == "msg") return "F";
    if (type == "passthrough") return "";
    return "?";
  }

  void Read(const std::string& file, const std::string& text, int depth) {
    const std::vector<std::string> lines = Lines(text);
    std::vector<std::string> w;
    std::vector<bool> q;
    for (std::size_t n = 0; n < lines.size(); ++n) {
      const std::string_view line = Trimmed(lines[n]);
      if (line.empty() || line.front() == '#') continue;
      if (!SplitWords(line, &w, &q)) {
        config->problems.push_back(Where(file, n + 1) +
                                   "a quote is not closed.");
        continue;
      }
      const std::string keyword = Lower(w[0]);
      if (keyword == "include") {
        Include(file, n + 1, w, depth);
        continue;
      }
      if (keyword == "echoareadefaults") {
        // Each defaults line starts afresh from F, so one without a usable -b resets the default.
        // An unknown or pass-through type leaves it at F without a problem entry, and with several
        // -b the last usable one counts.
        echoDefault = "F";
        for (std::size_t i = 1; i + 1 < w.size(); ++i) {
          if (Lower(w[i]) == "-b") {
            const std::string letter = Letter(Lower(w[i + 1]));
            if (letter != "?" && !letter.empty()) echoDefault = letter;
          }
        }
        continue;
      }
      // Other keywords are passed over silently, not reported as problems.
      if (keyword != "echoarea" && keyword != "localarea" &&
          keyword != "netmailarea") {
        continue;
      }
      if (w.size() < 3) {
        config->problems.push_back(Where(file, n + 1) + "not " + w[0] +
                                   " TAG path [-b Squish|Jam|Msg].");
        continue;
      }
      // Without -b an area is *.MSG, or what EchoAreaDefaults says.
      std::string letter = keyword == "netmailarea" ? "F" : echoDefault;
      // Pass-through can come from the path, from -pass or from the -b value. Once set it is not
      // cleared, but the loop goes on, so a bad type later in the line is still reported.
      bool pass = Lower(w[2]) == "passthrough";
      bool bad = false;
      for (std::size_t i = 3; i < w.size(); ++i) {
        const std::string option = Lower(w[i]);
        if (option == "-pass") pass = true;
        if (option != "-b") continue;
        if (i + 1 == w.size()) {
          bad = true;
          config->problems.push_back(Where(file, n + 1) +
                                     "-b without a message base type.");
          break;
        }
        // Stepping i here keeps the value from being read as an option itself, and lets the
        // message below quote it as written. With EchoArea GEN /m/gen -b Squish, i goes from 3 to
        // 4 and the area string becomes S/m/gen.
        const std::string type = Lower(w[++i]);
        const std::string given = Letter(type);
        if (given.empty()) {
          pass = true;
        } else if (given != "?") {
          letter = given;
        } else {
          bad = true;
          config->problems.push_back(Where(file, n + 1) +
                                     "message base type \"" + w[i] +
                                     "\" is none of Squish, Jam, Msg.");
          break;
        }
      }
      if (bad || pass) continue;
      config->areas.push_back({w[1], letter + w[2]});
    }
  }

  void Include(const std::string& file, std::size_t line,
               const std::vector<std::string>& w, int depth) {
    if (w.size() < 2) {
      config->problems.push_back(Where(file, line) + "include without a file.");
      return;
    }
    std::filesystem::path target(w[1]);
    if (target.is_relative()) {
      // A relative name counts from the directory of the including file, not from the working
      // directory: areas.cfg named in /etc/f/config is /etc/f/areas.cfg.
      target = std::filesystem::path(file).parent_path() / target;
    }
    // The main file has depth 0, so files at depths 1 to kMaxIncludeDepth are read and the next
    // level is refused.
    if (depth + 1 > kMaxIncludeDepth) {
      config->problems.push_back(Where(file, line) + "includes nested deeper " +
                                 "than " + std::to_string(kMaxIncludeDepth) +
                                 ".");
      return;
    }
    std::error_code ec;
    // Resolving links and dots makes different spellings of one path compare equal in `open`.
    const std::string key =
        std::filesystem::weakly_canonical(target, ec).string();
    if (open.count(key) != 0) {
      config->problems.push_back(Where(file, line) + target.string() +
                                 " includes itself.");
      return;
    }
    std::string text;
    if (!ReadText(target.string(), &text)) {
      config->problems.push_back(Where(file, line) + "cannot read " +
                                 target.string() + ".");
      return;
    }
    // The key is in the set only while its file is being read. A loop is therefore caught, yet the
    // same file may be included twice one after the other.
    open.insert(key);
    Read(target.string(), text, depth + 1);
    open.erase(key);
  }
};

void ReadPlain(const std::string& file, const std::string& text,
               AreaConfig* config) {
  const std::vector<std::string> lines = Lines(text);
  for (std::size_t n = 0; n < lines.size(); ++n) {
    const std::string_view line = Trimmed(lines[n]);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    // The tag ends at the first blank and all the rest is the area string, inner blanks included:
    // GENERAL J/fido/my base gives J/fido/my base. Quotes have no special meaning in this format.
    std::size_t end = 0;
    while (end < line.size() && !IsBlank(line[end])) ++end;
    const std::string_view rest = Trimmed(line.substr(end));
    if (rest.empty()) {
      config->problems.push_back(Where(file, n + 1) + "not TAG area-string.");
      continue;
    }
    config->areas.push_back(
        {std::string(line.substr(0, end)), std::string(rest)});
  }
}

}  // namespace

// The first telling line decides; lines with an unclosed quote are skipped. Text without a telling
// line, even an empty one, counts as a plain list.
ConfigFormat DetectConfigFormat(std::string_view text) {
  std::vector<std::string> w;
  std::vector<bool> q;
  for (const std::string& raw : Lines(std::string(text))) {
    if (!SplitWords(Trimmed(raw), &w, &q) || w.empty()) continue;
    const std::string keyword = Lower(w[0]);
    // The quoted second word is required because a plain list may itself have a tag called area or
    // netmail. The size test must come before q[1] is read.
    if ((keyword == "area" || keyword == "netmail") && w.size() > 1 && q[1]) {
      return ConfigFormat::kCrashmail;
    }
    if (keyword == "echoarea" || keyword == "localarea" ||
        keyword == "netmailarea" || keyword == "include") {
      return ConfigFormat::kFidoconfig;
    }
  }
  return ConfigFormat::kPlainList;
}

// On false, *config is already reset and *error is set. True means only that the main file was
// read, so callers still have to look at config->problems.
bool ReadAreaConfig(const std::string& path, AreaConfig* config,
                    std::string* error) {
  *config = AreaConfig{};
  std::string text;
  if (!ReadText(path, &text)) {
    *error = "cannot read " + path;
    return false;
  }
  config->format = DetectConfigFormat(text);
  switch (config->format) {
    case ConfigFormat::kCrashmail:
      ReadCrashmail(path, text, config);
      break;
    case ConfigFormat::kFidoconfig: {
      FidoReader reader{config, {}, "F"};
      std::error_code ec;
      // The main file joins the include chain too, so that an included file naming it again is
      // caught as a loop.
      reader.open.insert(std::filesystem::weakly_canonical(path, ec).string());
      reader.Read(path, text, 0);
      break;
    }
    case ConfigFormat::kPlainList:
      ReadPlain(path, text, config);
      break;
  }
  return true;
}

// Different tags can give the same name: a/b and a\b both become a_b, so the result does not
// identify a tag.
std::string SafeFileName(std::string_view tag) {
  std::string name(tag);
  for (char& c : name) {
    // Where char is signed, bytes above 127 are negative and would pass for control characters
    // below 32; the cast keeps them as they are.
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 32 || u == 127) c = '_';
  }
  if (name.empty()) return "_";
  // Only the first dot is replaced, which is enough to rule out "." and ".." and names hidden on
  // Unix: ".." becomes "_.".
  if (name.front() == '.') name.front() = '_';
  return name;
}

}  // namespace kelmar::report
