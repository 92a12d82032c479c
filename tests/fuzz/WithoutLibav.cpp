// The fuzz targets' stand-in for the loader of FFmpeg's libraries: none are found, so the native
// reader refuses what only they would open.
#include "io/platform/LibavLibrary.h"

namespace quar {

const LibavLibrary* LibavLibrary::shared() { return nullptr; }

} // namespace quar
