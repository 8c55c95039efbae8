// The MsgBase conformance suite on board 1 of an Ezycom base.
#include <string>

#include "ezycom/ezycom_msg_base.h"
#include "fileio/file_access.h"
#include "testing/msg_base_conformance.h"

namespace {

struct EzyConformanceTraits : kelmar::testing::ConformanceTraits {
  EzyConformanceTraits() {
    name = "Ezycom";
    typeLetter = 'E';
    areaText = [](const std::string& dir) { return "0001" + dir; };
    // A base as the BBS sets it up: the AREA directory of the board and the
    // users' LASTCOMB.BBS exist (the board's files are made by CreateArea).
    createArea = [](kelmar::msgbase::MsgBase& area) -> kelmar::Status {
      auto& ezy = static_cast<kelmar::ezycom::EzyMsgBase&>(area);
      const std::string header = ezy.HeaderPath();
      if (!kelmar::fileio::MakeDirPath(
              header.substr(0, header.find_last_of('/')))) {
        return kelmar::kPathNotFound;
      }
      const kelmar::Status lastComb = kelmar::fileio::WriteFileBlock(
          ezy.EzyLastCombDir() + "LASTCOMB.BBS", nullptr, 0);
      if (lastComb != kelmar::kOk) return lastComb;
      return area.CreateArea(0, 0);
    };
    hasUpdateLock = false;
    // Links are words, and a last-read word holds the number plus one.
    maxStoredNumber = 0xFFFE;
    walkVisitsDeleted = true;
    countDropsOnDelete = false;  // MessageCount counts header records
    maxSubjectLength = 72;
    flagsKept =
        kelmar::testing::kAllConformanceFlags & ~kelmar::testing::kFlagAuditReq;
  }
};

}  // namespace

KELMAR_INSTANTIATE_CONFORMANCE(Ezycom, EzyConformanceTraits);
