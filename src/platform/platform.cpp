/*
 * Keeps the one machine the program runs on: video memory, data segment, installed platform and
 * two optional hooks, held as globals that the functions below hand out or replace. Readers going
 * through Video() first trigger a paint left pending. Install must come before Current, which
 * aborts without a platform.
 */
#include "platform/platform.hpp"

#include <cstdlib>

#include "platform/background.hpp"
#include "platform/cell_text.hpp"
#include "platform/files.hpp"
#include "platform/tcpdrv_lookup.hpp"
#include "platform/tcpdrv_socks.hpp"
#include "platform/tcpdrv_tls.hpp"

namespace platform {
namespace {
VideoMemory gVideo;
DataSegment gMemory;
Platform* gCurrent = nullptr;
void (*gPaintLeft)() = nullptr;
bool (*gBeforeWaiting)() = nullptr;
}  // namespace

VideoMemory& Video() {
  if (gPaintLeft != nullptr) {
    auto* paint = gPaintLeft;
    // Cleared before the call, so a paint that itself uses Video() does not run again without end.
    gPaintLeft = nullptr;
    paint();
  }
  return gVideo;
}
VideoMemory& VideoAsItStands() { return gVideo; }
void PaintBeforeUse(void (*paint)()) { gPaintLeft = paint; }
DataSegment& Memory() { return gMemory; }

uint8_t* Resolve(uint16_t segment, uint16_t offset, std::size_t length) {
  // Offset 65535 with length 1 still fits; length 2 gives 65537 and is refused.
  if (segment != kDataSegment || offset + length > gMemory.bytes.size()) return nullptr;
  return gMemory.bytes.data() + offset;
}

Platform& Current() {
  if (gCurrent == nullptr) std::abort();
  return *gCurrent;
}

// Only the address is kept, so the platform must outlive its use here.
void Install(Platform& platform) { gCurrent = &platform; }

void EndProgram(int status) {
  // Has to come first, since the platform's EndProgram does not come back.
  WriteOutBeforeEnding();
  Current().EndProgram(status);
  std::abort();  // EndProgram does not return
}

void SetBeforeWaiting(bool (*work)()) { gBeforeWaiting = work; }

bool RunBeforeWaiting() { return gBeforeWaiting != nullptr && gBeforeWaiting(); }

void ResetState() {
  gVideo = VideoMemory{};
  // A paint still pending is dropped, not run.
  gPaintLeft = nullptr;
  ResetCellTextState();
  gMemory.bytes.fill(0);
  gCurrent = nullptr;
  gBeforeWaiting = nullptr;
  WriteOutOnEnding(nullptr);
  ResetLookupState();
  SetSocksClockForTesting(nullptr);
  ResetTlsState();
  ResetBackground();
}

}  // namespace platform
