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
// What jamnntpd does, found by running it:
// - All four files of an area must exist, else the group cannot be opened
//   (an empty .jlr is enough).
// - 64-bit quirk: jamnntpd takes a JAM index record for 16 bytes instead of
//   8. It counts floor(size of .jdx / 16) articles and article n (1-based)
//   shows the message of index record 2(n-1): only the messages at even
//   index positions (0, 2, 4 ...) are visible, as articles 1, 2, 3 ..., and
//   the one at position i only when the index has at least i + 2 records.
//   ArticleForIndex() gives the article of an index position. A test that
//   must see every message of a set can save them twice over: once into an
//   area as they are and once into a second area after one extra message,
//   each followed by one more message, and check the even positions of
//   each.
// - Article headers, in this order: Path, From "<sender> -> <receiver>"
//   <point@node.net.zone of OADDRESS> (showto is on by default; an absent
//   or "0:0/0" OADDRESS gives <0@0.0.0>), X-Comment-To <receiver>,
//   Newsgroups, Subject, Date (RFC 822 form of dateWritten, the day not
//   zero-padded: "Mon, 5 Feb 2024 13:14:15 GMT"; with a TZUTCINFO subfield
//   its offset replaces GMT: "... 13:14:15 -0500"), Message-ID
//   <n$GROUP@JamNNTPd> (never the MSGID), then the JAM fields:
//   "X-JAM-From: <sender> <OADDRESS>", "X-JAM-To: <receiver>" plus
//   " <DADDRESS>" when there is one, then one header per subfield in stored
//   order: MSGID as X-JAM-MSGID, REPLY as X-JAM-REPLYID, PID as X-JAM-PID,
//   TRACE as X-JAM-TRACE, FTSKLUDGE as X-JAM-FTSKLUDGE, SEENBY2D as
//   X-JAM-SEENBY2D, PATH2D as X-JAM-PATH2D, FLAGS as X-JAM-FLAGS, TZUTCINFO
//   as X-JAM-TZUTCINFO, each with the subfield's bytes as its value. The
//   file subfields (ENCLOSEDFILE ... EMBINDAT, 9-13) and unknown ids are not
//   shown. Then "X-JAM-Attributes: <names of the set bits>" ("Sent
//   TypeEcho", "TypeEcho"), MIME-Version, Content-Type "text/plain;
//   charset=...; format=flowed", Content-Transfer-Encoding 7bit or 8bit.
// - Charsets: without translation (this runner's default) the body bytes
//   come through unchanged as charset=unknown-8bit (us-ascii when all are
//   ASCII). With SetCharsetTranslation(true) (Debian's xlat file): a
//   "CHRS: LATIN-1 2" kludge gives iso-8859-1 without change, no CHRS means
//   IBMPC, i.e. CP437 translated to iso-8859-1. Headers with non-ASCII bytes
//   are MIME-encoded unless {"-noencode"} is given.
// - Body: the .jdt text with CR turned into line ends. format=flowed is on
//   by default: trailing blanks of a line are dropped, a line longer than
//   about 72 characters is broken into pieces that end in a blank (soft
//   breaks), and a line beginning with a blank gets one more (space
//   stuffing). NntpArticle::TextLines() undoes that and gives the stored
//   lines back, less their trailing blanks. With {"-def_flowed", "off"}
//   long lines are broken hard and the blank at each break is lost, so the
//   text cannot be rebuilt. Non-ASCII bytes depend on the charset
//   translation (above).
// - The tearline and origin line are ordinary body lines; the origin line
//   " * Origin: ..." comes back as "  * Origin: ..." in body (stuffed).
// - It does not set SO_REUSEADDR: after connections it cannot bind its port
//   again for a while (TIME_WAIT); a fresh namespace per server avoids that.
// - Posting: the message is appended (header at the end of .jhr, an index
//   record at the end of .jdx, text at the end of .jdt, active count and
//   modification counter updated) with subfields, in this order: MSGID
//   "<aka> <hex time>", SENDERNAME (the From name), RECEIVERNAME "All",
//   SUBJECT, OADDRESS (the group's aka), FTSKLUDGE "REPLYADDR <mail
//   address>", PID "JamNNTPd/Linux 1", FTSKLUDGE "TZUTC: 0000"; text: the
//   body lines each ended by CR, one empty line (trailing empty lines of the
//   post collapse into it), a tearline "---" (the newsreader's name when
//   given) and an origin line " * Origin: <Organization> (<aka>)", each
//   ended by CR. Dot-stuffing is NOT
//   undone: a posted line ".x" (sent as "..x") is stored as "..x". The
//   header's MessageNumber it writes comes from the same 16-byte count (1
//   for the second message), so do not trust it; dateWritten is local time.
//   jamnntpd answers 240 before the message is written. While another
//   process holds a write lock on byte 0 of the .jhr, the write waits until
//   it is released, so jamnntpd is a second writer for concurrency tests.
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

namespace kelmar::testing {

// One NNTP answer: "211 3 1 3 TEST.JAM Group selected" gives code 211 and
// that line as `status`; a multi-line answer (215, 220-224, 230, 231, 100,
// 101) has its lines in `lines`, without CR LF, dots unstuffed, the closing
// "." not included. Code 0 when nothing (or no well-formed line) came
// within the time limit or the connection broke; `status` then says why.
struct NntpResponse {
  int code = 0;
  std::string status;
  std::vector<std::string> lines;
};

// An article: the headers in order (continuation lines joined with one
// blank) and the body lines.
struct NntpArticle {
  int code = 0;  // 220 when found
  std::string status;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::string> body;

  // The first header of that name (case-insensitive), "" when none.
  std::string Header(const std::string& name) const;
  // Every header of that name, in order.
  std::vector<std::string> Headers(const std::string& name) const;
  // The body as stored lines: when Content-Type says format=flowed, soft
  // breaks are joined and space stuffing removed; otherwise `body`.
  std::vector<std::string> TextLines() const;
};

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
  // it is not (see the 64-bit quirk above).
  static int ArticleForIndex(int indexPosition, int indexRecords);

  // The server's log file and console output so far.
  std::string Log() const;

 private:
  NntpResponse ReadResponse(bool multiLine);
  bool SendLine(const std::string& line);
  bool ReadLine(std::string* line);
  bool WriteConfig();
  int RequestConnection();  // from the helper

  std::string home_;
  std::vector<std::string> groups_;
  std::vector<std::string> options_;
  bool charsetTranslation_ = false;
  pid_t helper_ = -1;   // the process inside the namespace
  int control_ = -1;    // our end of the socket pair to the helper
  int client_ = -1;     // the client connection
  std::string pending_;  // received bytes not yet consumed as lines
  bool unavailable_ = false;
  std::string error_;
};

}  // namespace kelmar::testing

// Starts `server` (a JamNntpd) or skips the test (fails with
// KELMAR_REQUIRE_INTEROP=1) when jamnntpd or namespaces are unavailable;
// fails the test when the server does not come up.
#define KELMAR_START_JAMNNTPD(server)                                  \
  do {                                                                 \
    if (!(server).Start()) {                                           \
      if ((server).unavailable() &&                                    \
          !::kelmar::testing::InteropRequired()) {                     \
        GTEST_SKIP() << (server).error();                              \
      } else {                                                         \
        FAIL() << (server).error();                                    \
      }                                                                \
    }                                                                  \
  } while (false)

#endif  // KELMAR_TESTING_JAMNNTPD_RUNNER_H_
