#pragma once

#include <cstdint>

#include "storage/RecordingInfo.h"

namespace q7::storage {

// What ties a record file to the group of the description it was written
// for: a hash of what decides how its bytes are read (the group's name, ECU
// and record size, and each signal's name, type, byte order, offset and
// mask, the texts as meta.json keeps them, see storedText). The writer puts
// it into the record file's header, beside the group number; a reader that
// finds another one there reads no records of the file as the group's.
// Never 0, which a header without it holds.
std::uint64_t groupFingerprint(const GroupInfo& group);

// What ties a group's block sums to the recording they were written for: a
// hash of when it began (both clocks) and its source, as meta.json keeps
// them, which another recording does not share. Never 0.
std::uint64_t recordingIdentity(const RecordingInfo& recording);

} // namespace q7::storage
