// Creates a JAM area, saves one message into it, then walks the area and
// prints what it reads back: the life of a MsgBase from start to end.
//
//   jam_walk /tmp/example/general
#include <kelmar/msgbase/area_factory.h>
#include <kelmar/msgbase/msg_base.h>
#include <kelmar/version.h>

#include <cstdio>
#include <string>

using kelmar::kOk;
using kelmar::msgbase::MsgBaseHandle;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: jam_walk <area path without extension>\n");
    return 2;
  }
  // The type letter picks the format: J for JAM.
  const std::string area = std::string("J") + argv[1];

  MsgBaseHandle base;
  if (!kelmar::msgbase::CreateMsgBase(base, area)) {
    std::fprintf(stderr, "no backend for %s\n", area.c_str());
    return 1;
  }
  // Makes the files when they are missing; an existing area keeps its
  // messages.
  if (base->CreateArea(0, 0) != kOk || base->OpenArea() != kOk) {
    std::fprintf(stderr, "cannot open %s: status %u\n", area.c_str(),
                 static_cast<unsigned>(base->LastStatus()));
    return 1;
  }

  // Build and save a message. SaveMessage takes the area's update lock
  // itself; a caller doing several changes at once may hold it around them.
  base->BeginNewMessage();
  base->SetFromName("Example Writer");
  base->SetToName("All");
  base->SetSubject("Hello from the library");
  base->SetOrigAddr(kelmar::util::FidoAddr{2, 5020, 1, 0});
  base->SetLocalFlag(true);
  base->PutLine("A first message, written with KELMAR " KELMAR_VERSION_STRING
                ".");
  const kelmar::Status saved = base->SaveMessage();
  if (saved != kOk) {
    std::fprintf(stderr, "save failed: status %u\n",
                 static_cast<unsigned>(saved));
    return 1;
  }

  // Walk from the first message: GoFirst, then IsFound and GoNext.
  int count = 0;
  for (base->GoFirst(1); base->IsFound(); base->GoNext()) {
    base->LoadHeader();
    std::printf("#%d from %s to %s: %s (%s %s)\n",
                static_cast<int>(base->MsgNumber()), base->FromName().c_str(),
                base->ToName().c_str(), base->Subject().c_str(),
                base->DateText().c_str(), base->TimeText().c_str());
    base->LoadText();
    while (!base->AtTextEnd()) {
      const std::string line = base->ReadLine(79);
      if (!line.empty() || !base->AtTextEnd()) {
        std::printf("  %s\n", line.c_str());
      }
    }
    ++count;
  }
  std::printf("%d message(s)\n", count);
  return kelmar::msgbase::CloseMsgArea(base) ? 0 : 1;
}
