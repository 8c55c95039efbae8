// kelmar-sample AREA COUNT [SEED]: adds COUNT generated messages to a
// message area, creating it when missing. AREA is written as for kelmar
// ("Fdemo/area" for a *.MSG directory, "Jdemo/general" for a JAM base,
// "E0005demo/ezy" for board 5 of an Ezycom base, "H001demo/hudson" for
// board 1 of a Hudson base, "Sdemo/general" for a Squish base).
//
// Exit codes: 0 done, 1 usage, 2 unknown area type, 3 the area could not be
// created or opened, 4 a message could not be saved.
#include <cstdint>
#include <cstdio>
#include <string>

#include "kelmar/msgbase/area_factory.h"
#include "kelmar/msgbase/area_format.h"
#include "tools/sample_area.h"

namespace {

void Usage() {
  std::fprintf(
      stderr,
      "Usage: kelmar-sample AREA COUNT [SEED]\n"
      "  Adds COUNT sample messages to AREA, creating it when missing.\n"
      "  AREA as for kelmar: Fdemo/area (*.MSG), Jdemo/general (JAM),\n"
      "  E0005demo/ezy (board 5 of an Ezycom base), H001demo/hudson\n"
      "  (board 1 of a Hudson base), Sdemo/general (Squish).\n"
      "  SEED (default 1) chooses the messages; the same seed and\n"
      "  count give the same messages.\n");
}

// A whole decimal number in 0..max.
bool ParseCount(const std::string& text, std::uint64_t max,
                std::uint64_t* out) {
  if (text.empty() || text.size() > 19) return false;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > max) return false;
  *out = value;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using kelmar::kOk;
  if (argc < 3 || argc > 4) {
    Usage();
    return 1;
  }
  const std::string areaSpec = argv[1];
  std::uint64_t count = 0;
  std::uint64_t seed = 1;
  if (!ParseCount(argv[2], 100000000, &count) ||
      (argc == 4 && !ParseCount(argv[3], UINT32_MAX, &seed))) {
    Usage();
    return 1;
  }

  kelmar::msgbase::MsgBaseHandle area;
  if (!kelmar::msgbase::CreateMsgBase(area, areaSpec)) {
    std::fprintf(stderr, "kelmar-sample: unknown area type in %s\n",
                 areaSpec.c_str());
    return 2;
  }
  if (!area->AreaExists()) {
    // What a sysop sets up by hand before an area is created (the
    // directories of an Ezycom board), this tool sets up.
    const kelmar::msgbase::AreaFormat* format =
        kelmar::msgbase::FormatOf(areaSpec);
    if (format->prepareCreate != nullptr) format->prepareCreate(*area);
    const kelmar::Status created = area->CreateArea(0, 0);
    if (created != kOk) {
      std::fprintf(stderr, "kelmar-sample: cannot create %s (status %u)\n",
                   areaSpec.c_str(), static_cast<unsigned>(created));
      return 3;
    }
  }
  const kelmar::Status opened = area->OpenArea();
  if (opened != kOk) {
    std::fprintf(stderr, "kelmar-sample: cannot open %s (status %u)\n",
                 areaSpec.c_str(), static_cast<unsigned>(opened));
    return 3;
  }

  kelmar::sample::SampleGenerator generator(static_cast<std::uint32_t>(seed),
                                            count == 0 ? 1 : count);
  kelmar::sample::SampleMessage message;
  for (std::uint64_t i = 0; i < count; ++i) {
    generator.Next(&message);
    const kelmar::Status saved =
        kelmar::sample::WriteSampleMessage(*area, message);
    if (saved != kOk) {
      std::fprintf(stderr,
                   "kelmar-sample: message %llu could not be saved (status "
                   "%u)\n",
                   static_cast<unsigned long long>(i + 1),
                   static_cast<unsigned>(saved));
      kelmar::msgbase::CloseMsgArea(area);
      return 4;
    }
  }
  const bool closed = kelmar::msgbase::CloseMsgArea(area);
  std::printf("Added %llu messages to %s\n",
              static_cast<unsigned long long>(count), areaSpec.c_str());
  return closed ? 0 : 3;
}
