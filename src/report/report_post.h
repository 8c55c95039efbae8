// /P and /O: the report, once written, saved as a message into an area of
// any format, split into several messages where the format's text limit
// asks for it.
//
// Each message: from "KELMAR" to "All", subject "Statistics " and the
// reported area's name (" (2/3)" and so on after it when the report takes
// several), dated now, Local, echomail where the format stores the kind, the
// origin address that /O gives. Its text: the control lines MSGID
// ("<address> <8 hex digits>", a fresh serial number per message), PID and,
// for a UTF-8 report, CHRS; then report lines, each ended by a carriage
// return, split only at a line's end; then the tearline "--- KELMAR 2.1" and
// the origin line " * Origin: KELMAR statistics (<address>)".
#ifndef KELMAR_REPORT_REPORT_POST_H_
#define KELMAR_REPORT_REPORT_POST_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kelmar/util/fido_addr.h"
#include "report/console.h"
#include "report/driver.h"
#include "report/run_state.h"

namespace kelmar::report {

// Reads "zone:net/node" or "zone:net/node.point", every part a decimal
// number in 0..65535 and the zone not 0; nothing else (no blanks, no
// domain). False when the text is not such an address.
bool ParsePostAddress(const std::string& text, util::FidoAddr* addr);

// The name a post's subject gives an area string: the board number of a
// Hudson or Ezycom area ("H042/fido" gives "42", "E0001/ezy" "1"), the last
// component of the path otherwise ("J/var/fido/general/" gives "general").
std::string AreaNameOf(const std::string& areaString);

// The most text characters one message of the area string's format holds
// (control lines included), 0 for a format without a limit.
std::size_t TextLimitOf(const std::string& areaString);

// The texts of the messages a report becomes, in order: `lines` (without
// their line ends) with the control lines, tearline and origin line around
// each part as described above, every text at most `limit` characters when
// `limit` is not 0 (a report line too long for a message on its own is
// cut). `serial` is the first message's MSGID serial number; each further
// message takes the next. At least one message, also for no lines.
std::vector<std::string> PostTexts(const std::vector<std::string>& lines,
                                   const std::string& address,
                                   std::uint32_t serial, bool utf8,
                                   std::size_t limit);

// The subject of message `part` (1-based) of `parts`.
std::string PostSubject(const std::string& areaName, std::size_t part,
                        std::size_t parts);

// After the options: refuses /P without a valid /O (or with an empty area
// string) with two error lines and kExitBadOption, and an /O that is not an
// address. Makes the post area's object (not opened) into run.postTarget,
// whose files the report file and the JSON file may not be
// (CheckOutputFiles). kExitOk otherwise, and at once without /P.
int PreparePost(RunState& run, Console& console, const AreaCreator& createArea);

// WriteReport into `out` that also keeps the report's bytes in
// run.reportText: written to a temporary file first and copied from there.
// False as WriteReport (errno tells why); a temporary file that cannot be
// made is a failed write too.
bool WriteReportKept(RunState& run, std::FILE* out, Console& console);

// Posts the report kept in run.reportText into run.postTarget:
// opens the area, takes its update lock, saves every part, gives the lock
// back, closes the area. kExitOk, or kExitPost after error lines that name
// the area and the backend's status. REQUIRES: PreparePost gave kExitOk and
// /P was given.
int PostReport(RunState& run, Console& console);

}  // namespace kelmar::report

#endif  // KELMAR_REPORT_REPORT_POST_H_
