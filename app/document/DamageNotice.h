// DamageNotice: what the editor tells when a file just opened differs from what it states of
// itself (AudioFileInfo::damage). Pure; any thread.
// - A warning that it is damaged, where the reading may lack audio or hold it wrong: what could
//   be read against the length it states, and where the first damage lies.
// - A warning that it goes on with a stream of another kind, which was not read, and from where.
// - A note where all of it was read and only the length or the rate it states was wrong, or
//   where other data follows its audio.
// Lengths are shown as the window shows a duration ("40.000 s", "3:06.49"), places as hours,
// minutes and seconds to the millisecond, rates as "44.1 kHz".
#pragma once

#include <QString>

#include <optional>

#include "base/AudioFormats.h"

struct DamageNotice {
  // The reading may lack audio of the file or hold it wrong, or leaves a stream of it unread: a
  // warning, and the first Save over the file asks first. Otherwise a note: the file was read
  // whole.
  bool lostAudio = false;
  QString text;
  QString informative;

  // The notice for the file named `name` read as `info`; none for a file that reads as it states.
  static std::optional<DamageNotice> of(const QString& name, const quar::AudioFileInfo& info);
};
