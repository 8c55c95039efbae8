/*
 * Runs the external crashmail program for tests inside a private directory tree under the caller's
 * directory. Callers register message areas, then toss packets in or scan for outgoing ones; both
 * go through Run, which writes a new configuration from the current options and area list before
 * it starts the program. An area therefore has to be added before the first run that should see
 * it. Toss feeds the inbound directory, while Scan empties the outbound one and returns the parsed
 * packets.
 */
#include "testing/crashmail_runner.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace kelmar::testing {
namespace {

namespace fs = std::filesystem;

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// The point is written even when it is zero, so zone 2, net 5, node 1, point 0 gives "2:5/1.0".
std::string FullAddr(const util::FidoAddr& a) {
  return std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" +
         std::to_string(a.node) + "." + std::to_string(a.point);
}

void MakeDirs(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
}

// Compares backwards from the last character, ignoring case, so "1.PKT" matches ".pkt". The size
// check keeps std::equal from running past the start of a shorter name.
bool HasSuffix(const std::string& name, const std::string& suffix) {
  if (name.size() < suffix.size()) return false;
  return std::equal(suffix.rbegin(), suffix.rend(), name.rbegin(),
                    [](char a, char b) {
                      // tolower is undefined for negative values other than EOF, which a plain
                      // char may hold.
                      return std::tolower(static_cast<unsigned char>(a)) ==
                             std::tolower(static_cast<unsigned char>(b));
                    });
}

}  // namespace

Crashmail::Crashmail(const std::string& dir) : Crashmail(dir, Options{}) {}

Crashmail::Crashmail(const std::string& dir, Options options)
    : options_(std::move(options)), home_(dir + "/crashmail") {
  for (const char* sub : {"", "/in", "/out", "/tmp", "/bad"}) {
    MakeDirs(home_ + sub);
  }
}

void Crashmail::AddNetmailArea(const std::string& dir) {
  MakeDirs(dir);
  areas_.push_back({"NETMAIL", "NETMAIL", "MSG", dir});
}

void Crashmail::AddMsgArea(const std::string& tag, const std::string& dir) {
  MakeDirs(dir);
  areas_.push_back({"AREA", tag, "MSG", dir});
}

void Crashmail::AddJamArea(const std::string& tag,
                           const std::string& basePath) {
  // A JAM path is a base name shared by several files, not a directory: for "/t/jam/echo" only
  // "/t/jam" is created.
  MakeDirs(fs::path(basePath).parent_path().string());
  areas_.push_back({"AREA", tag, "JAM", basePath});
}

// Sets *error only on failure, so the pointer must be valid; Run passes its result's output.
bool Crashmail::WriteConfig(std::string* error) const {
  const std::string aka = FullAddr(options_.aka);
  const std::string link = FullAddr(options_.link);
  std::string cfg;
  auto line = [&cfg](const std::string& text) { cfg += text + "\n"; };
  line("SYSOP \"Kelmar Test\"");
  line("LOGFILE " + Quoted(home_ + "/crashmail.log"));
  line("LOGLEVEL 6");
  // No duplicate check: a test may toss the same packet twice.
  line("DUPEFILE " + Quoted(home_ + "/dupes") + " 200");
  line("DUPEMODE IGNORE");
  line("INBOUND " + Quoted(home_ + "/in"));
  line("OUTBOUND " + Quoted(home_ + "/out"));
  line("TEMPDIR " + Quoted(home_ + "/tmp"));
  line("CREATEPKTDIR " + Quoted(home_ + "/tmp"));
  line("PACKETDIR " + Quoted(home_ + "/out"));
  line("STATSFILE " + Quoted(home_ + "/stats"));
  line("DEFAULTZONE " + std::to_string(options_.aka.zone));
  if (options_.importSeenBy) line("IMPORTSEENBY");
  for (const std::string& extra : options_.extraLines) line(extra);
  line("AKA " + aka);
  // No packer: exported mail stays as bare packets in the outbound.
  line("NODE " + link + " \"\" \"\" PACKNETMAIL");
  // ROUTE must follow the AKA it names.
  line("ROUTE \"*:*/*.*\" " + Quoted(link) + " " + aka);
  line("AREA \"BAD\" " + aka + " MSG " + Quoted(badDir()));
  for (const Area& a : areas_) {
    line(a.keyword + " " + Quoted(a.tag) + " " + aka + " " + a.type + " " +
         Quoted(a.path));
    // EXPORT belongs to the AREA line just before it, so the two must stay together. Netmail areas
    // get none.
    if (a.keyword == "AREA") line("EXPORT " + link);
  }
  if (!WriteFileBytes(configPath(), cfg)) {
    *error = "cannot write " + configPath();
    return false;
  }
  return true;
}

RunResult Crashmail::Run(const std::vector<std::string>& args) {
  RunResult result;
  const std::string program = InteropTool("crashmail");
  if (program.empty()) {
    result.output = MissingToolMessage("crashmail");
    return result;
  }
  // On failure the message is already in result.output, and the program is not started.
  if (!WriteConfig(&result.output)) return result;
  std::vector<std::string> argv = {program, "SETTINGS", configPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  result = RunProgram(argv, home_, kTimeoutMs);
  if (result.timedOut) {
    // A killed crashmail leaves its configuration lock behind, and every
    // later run would wait for it for ever.
    std::error_code ec;
    fs::remove(configPath() + ".busy", ec);
    result.output +=
        "\n(crashmail killed after " + std::to_string(kTimeoutMs) + " ms)";
  }
  return result;
}

RunResult Crashmail::Toss(const Bytes& packet) {
  // Packet names are 8 hex digits; a counter keeps them apart.
  char name[32];
  // The counter is incremented first, so the first packet is "/in/00000001.pkt".
  std::snprintf(name, sizeof name, "/in/%08x.pkt", ++packetsTossed_);
  if (!WriteFileBytes(home_ + name, packet)) {
    RunResult failed;
    failed.output = "cannot write " + home_ + name;
    return failed;
  }
  return Run({"TOSS"});
}

Crashmail::ScanResult Crashmail::Scan() {
  ScanResult result;
  result.run = Run({"SCAN"});
  std::error_code ec;
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(home_ + "/out", ec)) {
    found.push_back(entry.path());
  }
  // Directory order is unspecified; sorting makes the order of the returned packets repeatable.
  std::sort(found.begin(), found.end());
  for (const fs::path& p : found) {
    const std::string name = p.filename().string();
    if (HasSuffix(name, ".pkt") || HasSuffix(name, ".out")) {
      result.packets.push_back(ParsePacket(ReadFileBytes(p.string())));
    }
    // Flow files are deleted without being parsed. Removing packets after reading them keeps the
    // next Scan from returning them again.
    if (HasSuffix(name, ".pkt") || HasSuffix(name, ".out") ||
        HasSuffix(name, ".flo")) {
      fs::remove(p, ec);
    }
  }
  return result;
}

// The path must match the LOGFILE line in WriteConfig.
std::string Crashmail::Log() const {
  const Bytes bytes = ReadFileBytes(home_ + "/crashmail.log");
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace kelmar::testing
