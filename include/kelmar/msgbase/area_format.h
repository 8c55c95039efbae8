// What the program knows of a message-base format without naming its
// backend: one description for each type letter of an area string, made
// by the backend beside its record layouts and listed by the area factory
// (area_factory.h). The report, the tools and the status texts read the
// description; only the factory names the backends.
#ifndef KELMAR_MSGBASE_AREA_FORMAT_H_
#define KELMAR_MSGBASE_AREA_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "kelmar/msgbase/msg_base.h"

namespace kelmar::msgbase {

using MsgBaseHandle = std::unique_ptr<MsgBase>;

// The board number that begins the area text of a format that keeps
// several boards in one base (Hudson: 3 characters, boards 1..200; Ezycom:
// 4 characters, 1..1536, the boards of its later bases). `digits` 0 for
// every other format.
struct BoardField {
  std::size_t digits = 0;
  std::uint16_t first = 0;
  std::uint16_t last = 0;
};

// What several objects walking one area at once cost, for a caller that
// reads an area with one object in each of several threads.
struct ParallelWalkCost {
  // Each object lists the area's directory for itself and lists it again
  // at a GoFirst once others changed it (*.MSG): walkers in several threads
  // list a busy directory over and over, and one walker is the better way.
  bool listsDirectory = false;
  // The bytes an open object holds for each message of the area (Squish
  // reads its whole index); 0 where an object's memory does not grow with
  // the area.
  std::uint32_t bytesPerMessage = 0;
  // The objects made for the walk share one read-only copy of those bytes
  // with the first object (MsgBase::AdoptWalkState), so they are held once
  // whatever the number of objects.
  bool sharedByObjects = false;
  // An object made for the walk opens nothing at OpenArea and every file
  // it opens while walking (*.MSG: one a message) it closes itself, when
  // it goes at the latest: a walker thread may keep a descriptor table of
  // its own (fileio::OwnDescriptorTable), as long as its object goes in
  // that thread.
  bool filesPerMessage = false;
  // HighestNumber is the number of a message the area holds (the highest
  // one its listing found), so the walk need not search for its last
  // message. Where it may be a number past the last message (a JAM index
  // ending in empty records, a Hudson base's highest number for another
  // board), false.
  bool highestIsAMessage = false;
};

// The text of one of a format's own status numbers (StatusText).
struct StatusTextEntry {
  Status status;
  const char* text;
};

struct AreaFormat {
  // The type letter, upper case.
  char letter;
  // The format's name in messages: "Hudson", "*.MSG".
  const char* name;
  // The article before the name ("a", "an"): "an Ezycom base".
  const char* article;
  // What is missing when an area string finds nothing to open, in "no
  // JAM area there.": "JAM area", "*.MSG directory".
  const char* missingWhat;
  // A missing area is told by its board number ("no Ezycom message base
  // with board 2 there."): each board is files of its own, so the base
  // may well be there without the board.
  bool missingNamesBoard;
  // The line of the --help text and the line of the usage text that show
  // the area string of the format.
  const char* helpLine;
  const char* usageLine;

  // Makes an unopened object of the format; an empty handle when there is
  // no memory for it.
  MsgBaseHandle (*create)();
  // Makes what a sysop sets up by hand before CreateArea and the backend
  // never makes (Ezycom: the directories of the board's files, so that a
  // mistyped base does not appear), for an object made by `create` and
  // given its area. nullptr where CreateArea needs nothing; false when it
  // could not be made.
  bool (*prepareCreate)(MsgBase& area);

  ParallelWalkCost walkCost;
  // Whether the message identifier control line (^AMSGID) of the area's
  // messages is taken for the writer's address. False for Squish, whose
  // tossers put their own address there on messages they pass on; the
  // report then takes the address from the origin line alone.
  bool msgIdGivesWriterAddress;
  // The characters of a message text that the format's DOS readers take
  // whole (Hudson 16,320, Ezycom 15,999): a longer text, such as a posted
  // report, is split into several messages. 0 for no such limit.
  std::size_t textLimit;
  BoardField board;

  // The texts of the format's own status numbers.
  std::span<const StatusTextEntry> statusTexts;
};

// Every format the program knows, in the order of the usage texts.
std::span<const AreaFormat* const> AreaFormats();

// The format named by the area string's type letter (its first character,
// any case); nullptr for an empty string or a letter that names none.
const AreaFormat* FormatOf(std::string_view areaSpec);

}  // namespace kelmar::msgbase

#endif  // KELMAR_MSGBASE_AREA_FORMAT_H_
