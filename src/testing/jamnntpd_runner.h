// Runs Debian's jamnntpd (JamNNTPd 1.3) as a black box: JAM areas served as
// newsgroups, read and posted to over NNTP.
//
//   TempDir dir;
//   JamNntpd server(dir.path());
//   server.AddGroup("TEST.JAM", dir.Join("jam/test"));
//   KELMAR_START_JAMNNTPD(server);           // skips or fails, see below
//   NntpArticle a = server.Article("TEST.JAM", 1);
//   EXPECT_EQ(a.Header("X-JAM-MSGID"), "2:200/200 1234abcd");
//
// Loopback only. jamnntpd has no option to choose its listening address and
// listens on every address, so the server is started in a private network
// namespace that holds nothing but its own loopback interface (as root a
// plain network namespace, otherwise a user namespace with one). Nothing
// outside can reach it, and every port is free there, so the server always
// takes kPort. A helper process inside the namespace opens the client
// connections and hands them over (SCM_RIGHTS). Where namespaces cannot be
// made, Start() fails with unavailable() set and the macro skips, or fails
// under KELMAR_REQUIRE_INTEROP=1, just as for a missing program.
//
// What jamnntpd does with JAM areas (the 64-bit index quirk, the article
// headers, charsets, format=flowed, what a post stores) is written down in
// jamnntpd.md beside this file.
//
// Test support only.
#ifndef KELMAR_TESTING_JAMNNTPD_RUNNER_H_
#define KELMAR_TESTING_JAMNNTPD_RUNNER_H_

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "kelmar/util/fido_addr.h"
#include "testing/interop_tool.h"
#include "testing/nntp_client.h"

namespace kelmar::testing {

class JamNntpd {
 public:
  static constexpr int kPort = 1119;
  static constexpr int kTimeoutMs = 10000;  // per start, per answer

  // Configuration and log files go under <dir>/jamnntpd (created here).
  explicit JamNntpd(const std::string& dir);
  ~JamNntpd();  // Stop()
  JamNntpd(const JamNntpd&) = delete;
  JamNntpd& operator=(const JamNntpd&) = delete;

  // A group of access group A (readable and postable from 127.0.0.1)
  // served from the JAM area `basePath` (no extension). Call before Start.
  void AddGroup(const std::string& name, const std::string& basePath,
                const util::FidoAddr& aka = {2, 200, 100, 0});
  // Further command-line options, e.g. {"-def_flowed", "off"},
  // {"-noencode"}, {"-notzutc"}. Call before Start.
  void AddOptions(const std::vector<std::string>& options);
  // false (the default): no charset translation, bytes pass unchanged.
  // true: the Debian translation (CP437 and friends to ISO 8859-1).
  void SetCharsetTranslation(bool on) { charsetTranslation_ = on; }

  // Starts the server and waits (at most kTimeoutMs) until it accepts a
  // connection, which becomes the client connection. false with error():
  // unavailable() when jamnntpd is missing or no private network namespace
  // could be made, otherwise the server did not come up.
  bool Start();
  // Stops the server (SIGTERM, then SIGKILL after a bounded wait) and its
  // helper, and reaps both. Safe to call twice.
  void Stop();

  bool running() const { return helper_ > 0; }
  bool unavailable() const { return unavailable_; }
  const std::string& error() const { return error_; }

  // One command line (without CR LF) on the client connection, and its
  // answer.
  NntpResponse Command(const std::string& line);
  // GROUP `group`, then ARTICLE `number`.
  NntpArticle Article(const std::string& group, int number);
  // POST of an article with the given headers (Newsgroups, From and
  // Subject are added first when not among them) and body lines (dots are
  // stuffed here). Answers the final response, 240 when posted; by then the
  // message is in the area (jamnntpd answers 240 before it writes, so Post
  // waits for the answer to one more command).
  NntpResponse Post(const std::string& group, const std::string& from,
                    const std::string& subject,
                    const std::vector<std::string>& bodyLines,
                    const std::vector<std::pair<std::string, std::string>>&
                        extraHeaders = {});
  // A fresh connection of its own (greeting read); -1 on failure. The
  // caller owns and closes the descriptor. For tests with two readers.
  int Connect();
  // The article number under which index position `indexPosition`
  // (0-based) of an index of `indexRecords` records is visible, or 0 when
  // it is not (the 64-bit quirk of jamnntpd.md).
  static int ArticleForIndex(int indexPosition, int indexRecords);

  // The server's log file and console output so far.
  std::string Log() const;

 private:
  bool WriteConfig();
  int RequestConnection();  // from the helper

  std::string home_;
  std::vector<std::string> groups_;
  std::vector<std::string> options_;
  bool charsetTranslation_ = false;
  pid_t helper_ = -1;  // the process inside the namespace
  int control_ = -1;   // our end of the socket pair to the helper
  NntpClient client_;  // the client connection
  bool unavailable_ = false;
  std::string error_;
};

}  // namespace kelmar::testing

// Starts `server` (a JamNntpd) or skips the test (fails with
// KELMAR_REQUIRE_INTEROP=1) when jamnntpd or namespaces are unavailable;
// fails the test when the server does not come up.
#define KELMAR_START_JAMNNTPD(server)                                        \
  do {                                                                       \
    if (!(server).Start()) {                                                 \
      if ((server).unavailable() && !::kelmar::testing::InteropRequired()) { \
        GTEST_SKIP() << (server).error();                                    \
      } else {                                                               \
        FAIL() << (server).error();                                          \
      }                                                                      \
    }                                                                        \
  } while (false)

#endif  // KELMAR_TESTING_JAMNNTPD_RUNNER_H_
