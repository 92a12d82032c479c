/*
 * Maps error codes of the system, libsndfile, libav and libopus onto AudioStatus codes and turns a
 * status into a clause for a message; a code a mapper does not list becomes malformedData, except
 * that libav codes first go back through fromErrno.
 */
#include "io/platform/AudioStatus.h"

#include <cerrno>
#include <string>

#include <sndfile.h>
extern "C" {
#include <libavutil/error.h>
}
#include <opus/opus_defines.h>

namespace quar {

int32_t AudioStatus::fromErrno(int error) {
  switch (error) {
  case 0: return ok;
  // Failed path lookups all read as the file being absent.
  case ENOENT:
  case ENOTDIR:
  case ENAMETOOLONG:
  case ELOOP: return fileNotFound;
  case EACCES:
  case EPERM:
  case EROFS: return permissionDenied;
  case ENOSPC:
  case EDQUOT:
  case EFBIG: return writeFailed;
  // Any other system error, such as EIO, counts as unreadable data.
  default: return malformedData;
  }
}

int32_t AudioStatus::fromSndfileError(int error) {
  switch (error) {
  case SF_ERR_NO_ERROR: return ok;
  case SF_ERR_UNRECOGNISED_FORMAT: return unrecognizedFormat;
  case SF_ERR_UNSUPPORTED_ENCODING: return unsupportedFormat;
  default: return malformedData;
  }
}

int32_t AudioStatus::fromAVError(int error) {
  if (error >= 0) return ok;
  switch (error) {
  case AVERROR_DEMUXER_NOT_FOUND:
  case AVERROR_MUXER_NOT_FOUND: return unrecognizedFormat;
  case AVERROR_DECODER_NOT_FOUND:
  case AVERROR_ENCODER_NOT_FOUND:
  case AVERROR_PATCHWELCOME: return unsupportedFormat;
  case AVERROR_INVALIDDATA: return malformedData;
  // The remaining libav codes are negated errno values: AVERROR(EACCES) comes back as EACCES and
  // maps to permissionDenied.
  default: return fromErrno(AVUNERROR(error));
  }
}

int AudioStatus::systemErrorOfAVError(int error) {
  // libav's own codes are tags far below any negated errno.
  constexpr int largestErrno = 4095;
  // AVERROR(ENOENT) is −2 and gives 2; AVERROR_INVALIDDATA lies outside the range and gives 0.
  return error < 0 && error >= -largestErrno ? AVUNERROR(error) : 0;
}

int32_t AudioStatus::fromOpusError(int error) {
  switch (error) {
  case OPUS_OK: return ok;
  case OPUS_BAD_ARG:
  case OPUS_UNIMPLEMENTED: return unsupportedFormat;
  default: return malformedData;
  }
}

std::string AudioStatus::reason(int32_t status) {
  switch (status) {
  case ok: return "it reported no error";
  case unrecognizedFormat: return "it doesn\u2019t know this kind of file";
  case unsupportedFormat: return "it doesn\u2019t decode this kind of audio";
  case malformedData: return "the file is damaged or can\u2019t be read";
  case writeFailed: return "the disk refused to write";
  case unsupportedProperty: return "the file doesn\u2019t allow that setting";
  case cancelled: return "the reading was cancelled";
  case fileNotFound: return "the file doesn\u2019t exist";
  case permissionDenied: return "you don\u2019t have permission to read the file";
  // A code outside the table, say 7, gives "it failed with code 7".
  default: return "it failed with code " + std::to_string(status);
  }
}

} // namespace quar
