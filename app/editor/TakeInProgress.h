// TakeInProgress: what the editor model keeps while a take records: the document before the take,
// where the take goes in it (frames) and how, and whether that document was empty. Private to
// the editor model's sources. Plain value.
#pragma once

#include "base/FrameRange.h"
#include "editor/EditState.h"
#include "recording/RecordMode.h"

struct TakeInProgress {
  EditState before;
  quar::FrameRange target;
  RecordMode mode = RecordMode::insert;
  bool intoEmpty = false;
};
