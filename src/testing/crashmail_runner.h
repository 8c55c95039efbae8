// Runs Debian's crashmail (CrashMail II 1.7) as a black box: a configuration
// in the test's directory, packets tossed into *.MSG and JAM areas, *.MSG
// areas scanned and the exported packets read back.
//
//   TempDir dir;
//   Crashmail cm(dir.path());
//   cm.AddMsgArea("TEST.ECHO", dir.Join("echo"));
//   PacketMessage m;  m.area = "TEST.ECHO";  ...  (orig: cm.link())
//   RunResult r = cm.Toss(BuildPacket(cm.link(), cm.aka(), "", {m}));
//   ASSERT_EQ(r.exitStatus, 0) << r.output;
//
// What crashmail does, found by running it:
//
// Tossing (TOSS: every *.pkt in the inbound; the packet is removed after).
// - Packets are accepted from the configured link with an empty password.
//   Echomail goes to the area named by the AREA: line; an area that is not
//   configured sends the message to the BAD area (a *.MSG area under
//   <dir>/crashmail/bad; the log says "Unknown area X", the exit status is
//   still 0) and crashmail appends that area, UNCONFIRMED, to the
//   configuration, which is rewritten before every run. Duplicate checking
//   is off, so one packet may be tossed twice.
// - *.MSG: the first message of a new area is 2.msg (1.msg is kept for the
//   highwater mark even when highwater marks are off), then 3.msg ...; names
//   are lower case. The 190-byte header gets from, to, subject and the date
//   text exactly as in the packet; the bytes after each name's terminating
//   zero are NOT cleared (crashmail leaves memory garbage there), so a reader
//   must stop at the first zero. Echomail: orig/dest net and node 0,
//   attribute 0x0008 (Sent, so that it is not exported again), dateWritten
//   and dateArrived 0. Netmail: the packet's net/node in the header,
//   attribute = packet attribute | Sent. The text is the packet text without
//   the AREA: line; SEEN-BY lines (kept: IMPORTSEENBY is configured) and a
//   "\x01PATH: <net/node>" line with our address are appended, each ended by
//   CR, then the terminating zero.
// - JAM: the four files <base>.jhr/.jdt/.jdx/.jlr are created on the first
//   toss (the .jlr stays empty). Subfields, in this order: SENDERNAME (2),
//   RECEIVERNAME (3), SUBJECT (6), OADDRESS (0), DADDRESS (1, netmail only),
//   then one per control line in text order: MSGID (4), REPLY (5), PID (7),
//   and every other one as FTSKLUDGE (2000) holding the line without its
//   0x01 ("TZUTC: 0100", "CHRS: LATIN-1 2", "Via 2:200/200 @2024..." -- Via
//   lines do not become TRACE); then SEEN-BY as SEENBY2D (2001) and PATH as
//   PATH2D (2002), prefix removed, with our own node merged in ("200/100
//   200 300", "200/200 100"). INTL, FMPT and TOPT are consumed, not stored.
//   OADDRESS of echomail comes from the origin line's address; without an
//   origin line it is "0:0/0". The .jdt holds the remaining text lines with
//   their CRs, bytes unchanged (no charset translation). dateWritten is the
//   packet's date text taken as UTC seconds since 1970, whatever TZ says;
//   dateProcessed is the toss time, dateReceived 0. Attribute: Sent |
//   TypeEcho (0x01000010) for echomail; Sent | TypeNet, plus Private when the
//   packet had it (0x02000014), for netmail. MSGIDcrc and REPLYcrc are set
//   (0xFFFFFFFF when absent). While another process holds a write lock on
//   byte 0 of the .jhr, the toss waits and writes once it is released (a
//   lock held 4 seconds delayed it by 4 seconds; no timeout seen).
//   Crashmail cannot read JAM back on 64-bit Debian
//   ("Failed to read message"), so it cannot check an area we wrote.
//
// Locking. While it runs, crashmail holds <config>.busy; a second crashmail
// on the same configuration waits for it without a time limit. So runs of
// one Crashmail must not overlap, and one directory serves one Crashmail.
// Run() removes the lock file of a run it had to kill.
//
// Scanning (SCAN: every configured area).
// - *.MSG: a message is exported when its attribute has Local (0x0100) and
//   not Sent (0x0008); a message without Local is passed over silently, one
//   with Sent is "already sent". Files must be named in lower case (*.msg).
//   After export crashmail sets Sent in the file (attribute |= 0x0008).
// - Echomail goes to the EXPORT node (the link) as a type 2+ packet:
//   the packed header from our net/node to the link's, attribute 0, the date
//   text of the *.MSG header verbatim, "AREA:<tag>" CR added in front of the
//   stored text, SEEN-BY (ours and the link's) and "\x01PATH:" added at the
//   end. No tearline, origin or MSGID is added.
// - Netmail is routed to the link (a ROUTE for everything is configured);
//   the attribute loses Local, keeps Private; a "\x01Via" line is appended.
// - Packets land in <dir>/crashmail/out as <hex>.pkt with a flow file
//   <net><node>.flo naming them; Scan() reads and removes both.
//
// Test support only.
#ifndef KELMAR_TESTING_CRASHMAIL_RUNNER_H_
#define KELMAR_TESTING_CRASHMAIL_RUNNER_H_

#include <string>
#include <vector>

#include "kelmar/util/fido_addr.h"
#include "testing/fido_packet.h"
#include "testing/interop_tool.h"
#include "testing/test_support.h"

namespace kelmar::testing {

class Crashmail {
 public:
  struct Options {
    util::FidoAddr aka{2, 200, 100, 0};   // our address
    util::FidoAddr link{2, 200, 200, 0};  // the one node we exchange mail with
    // Keep SEEN-BY lines in tossed messages (SEENBY2D subfields in JAM).
    bool importSeenBy = true;
    // Further configuration lines, written after the general switches.
    std::vector<std::string> extraLines;
  };

  // Everything crashmail needs (configuration, inbound, outbound, temporary
  // and log files, the BAD area) goes under <dir>/crashmail, created here.
  // `dir` must exist; the areas may lie anywhere.
  explicit Crashmail(const std::string& dir);
  Crashmail(const std::string& dir, Options options);

  const util::FidoAddr& aka() const { return options_.aka; }
  const util::FidoAddr& link() const { return options_.link; }

  // Areas, configured from the next run on. A *.MSG area is a directory
  // (created when missing); a JAM area is a base path without extension
  // (crashmail creates its files on the first toss). Echo areas are
  // exported to the link.
  void AddNetmailArea(const std::string& dir);  // tag NETMAIL, *.MSG
  void AddMsgArea(const std::string& tag, const std::string& dir);
  void AddJamArea(const std::string& tag, const std::string& basePath);

  // Writes `packet` into the inbound and runs `crashmail SETTINGS <cfg>
  // TOSS`. exitStatus 0 when crashmail ran through (it also answers 0 when
  // it moved a message to BAD: check the area, or output for "Bad").
  RunResult Toss(const Bytes& packet);

  struct ScanResult {
    RunResult run;
    std::vector<Packet> packets;  // every packet found in the outbound
  };
  // Runs `crashmail SETTINGS <cfg> SCAN` and takes the packets it wrote out
  // of the outbound (so each Scan sees only what it exported).
  ScanResult Scan();

  // Runs crashmail with SETTINGS <cfg> and the given arguments.
  RunResult Run(const std::vector<std::string>& args);

  // Path of the configuration file (rewritten before every run).
  std::string configPath() const { return home_ + "/crashmail.prefs"; }
  // The BAD area's directory.
  std::string badDir() const { return home_ + "/bad"; }
  // The log file's contents so far.
  std::string Log() const;

  // A run that does not end within this time is killed.
  static constexpr int kTimeoutMs = 60000;

 private:
  struct Area {
    std::string keyword;  // NETMAIL or AREA
    std::string tag;
    std::string type;  // MSG or JAM
    std::string path;
  };
  bool WriteConfig(std::string* error) const;

  Options options_;
  std::string home_;
  std::vector<Area> areas_;
  int packetsTossed_ = 0;
};

}  // namespace kelmar::testing

#endif  // KELMAR_TESTING_CRASHMAIL_RUNNER_H_
