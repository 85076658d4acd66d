#pragma once

#include <string>
#include <string_view>

#include "platform/PcanBasic.h"
#include "platform/Result.h"

namespace q7::hal {

// The ten PCAN-Basic functions, looked up once per process.
struct PcanApi {
  pcan::CAN_InitializeFn initialize = nullptr;
  pcan::CAN_InitializeFDFn initializeFd = nullptr;
  pcan::CAN_UninitializeFn uninitialize = nullptr;
  pcan::CAN_GetStatusFn getStatus = nullptr;
  pcan::CAN_ReadFn read = nullptr;
  pcan::CAN_ReadFDFn readFd = nullptr;
  pcan::CAN_WriteFn write = nullptr;
  pcan::CAN_WriteFDFn writeFd = nullptr;
  pcan::CAN_GetValueFn getValue = nullptr;
  pcan::CAN_SetValueFn setValue = nullptr;
};

// The library that pcanApi() loads: $Q7_PCAN_LIBRARY when set and not empty,
// else the maker's libpcanbasic.so.
std::string pcanLibraryName();

// The process's table. The first call loads the library; a failed load is
// never retried, and every later call returns the same notFound error.
Result<const PcanApi*> pcanApi();

// Texts of the status bits, joined by "; " ("OK" for 0).
std::string pcanStatusText(pcan::TPCANStatus status);

// context + ": " + the status text, with the status word as native code.
Error pcanError(std::string_view context, pcan::TPCANStatus status);

} // namespace q7::hal
