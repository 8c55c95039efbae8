// SquishMsgBase: the free chain, and finding a free frame for a new
// message.
#include <unordered_set>

#include "squish/squish_msg_base.h"

namespace kelmar::squish {

// --- Free frames -----------------------------------------------------------

// The whole free chain, however long (no fixed table); a chain that runs in
// a circle or leaves the file ends where it does.
Status SquishMsgBase::LoadFreeFrames() {
  freeFrames_.clear();
  freeListLoaded_ = true;
  std::unordered_set<std::uint32_t> seen;
  std::uint32_t at = base_.firstFreeFrame;
  while (at != 0 && seen.insert(at).second) {
    SquishFrameHeader f;
    const Status s = ReadFrameHeader(at, &f);
    if (s != kOk) return s;
    const bool freedNow =
        std::any_of(freedUnderLock_.begin(), freedUnderLock_.end(),
                    [at](const FreeFrame& e) { return e.offset == at; });
    if (!freedNow) freeFrames_.push_back(FreeFrame{at, f.frameLength});
    at = f.nextFrame;
  }
  return kOk;
}

bool SquishMsgBase::FindFreeFrame(std::uint32_t need, std::uint32_t* offset,
                                  SquishFrameHeader* frame) {
  if (!freeListLoaded_) LoadFreeFrames();
  for (;;) {
    // The smallest frame longer than needed; of equal ones the first.
    std::size_t best = freeFrames_.size();
    for (std::size_t i = 0; i < freeFrames_.size(); ++i) {
      const FreeFrame& e = freeFrames_[i];
      if (e.offset == 0 || e.length <= need) continue;
      if (best == freeFrames_.size() || e.length < freeFrames_[best].length) {
        best = i;
      }
    }
    if (best == freeFrames_.size()) return false;
    const FreeFrame e = freeFrames_[best];
    freeFrames_.erase(freeFrames_.begin() + static_cast<std::ptrdiff_t>(best));
    // Only a frame that is what the list says, and lies wholly before the
    // end of the frames, is reused: a damaged chain must not lead a save
    // over a live message.
    SquishFrameHeader f;
    if (ReadFrameHeader(e.offset, &f) != kOk || f.frameType != kFrameFree ||
        f.frameLength != e.length ||
        static_cast<std::int64_t>(e.offset) + frameHeaderSize_ + f.frameLength >
            static_cast<std::int64_t>(base_.endFrame)) {
      continue;
    }
    if (UnlinkFrame(e.offset, f) != kOk) continue;
    if (base_.firstFreeFrame == e.offset) base_.firstFreeFrame = f.nextFrame;
    if (base_.lastFreeFrame == e.offset) base_.lastFreeFrame = f.prevFrame;
    headerChanged_ = true;
    *offset = e.offset;
    *frame = f;
    return true;
  }
}

// Joins the neighbours of the frame at `self` to each other. A neighbour
// that does not link back to it is left alone: a damaged link must not
// lead a write into the middle of another frame.
Status SquishMsgBase::UnlinkFrame(std::uint32_t self,
                                  const SquishFrameHeader& frame) {
  if (frame.prevFrame != 0) {
    SquishFrameHeader prev;
    Status s = ReadFrameHeader(frame.prevFrame, &prev);
    if (s == kOk && prev.nextFrame == self) {
      prev.nextFrame = frame.nextFrame;
      s = WriteFrameHeader(frame.prevFrame, prev);
    }
    if (s != kOk) return s;
  }
  if (frame.nextFrame != 0) {
    SquishFrameHeader next;
    Status s = ReadFrameHeader(frame.nextFrame, &next);
    if (s == kOk && next.prevFrame == self) {
      next.prevFrame = frame.prevFrame;
      s = WriteFrameHeader(frame.nextFrame, next);
    }
    if (s != kOk) return s;
  }
  return kOk;
}

}  // namespace kelmar::squish
