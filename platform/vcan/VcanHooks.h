#pragma once

// Test hooks of libq7vcan.so, beside the PCAN-Basic functions. They act on a
// channel that this process has initialised; tests look them up with dlsym
// on the library that Q7_PCAN_LIBRARY names. Each returns a PCAN status
// (PCAN_ERROR_INITIALIZE for a channel that is not initialised).

#include <cstdint>

#include "platform/PcanBasic.h"

extern "C" {

// on != 0: every write fails with PCAN_ERROR_QXMTFULL.
q7::pcan::TPCANStatus Q7VCAN_SetTransmitQueueFull(q7::pcan::TPCANHandle channel, int on);
// on != 0: the controller is bus off: the status has PCAN_ERROR_BUSOFF,
// writes fail with it and received frames are lost.
q7::pcan::TPCANStatus Q7VCAN_SetBusOff(q7::pcan::TPCANHandle channel, int on);
// on != 0: the adapter is gone: status, reads and writes give PCAN_ERROR_ILLHW.
q7::pcan::TPCANStatus Q7VCAN_SetUnplugged(q7::pcan::TPCANHandle channel, int on);
// The bit rates decoded from what the channel was initialised with (data is
// the nominal rate on a classic channel) and whether it runs CAN FD.
q7::pcan::TPCANStatus Q7VCAN_GetBitrates(q7::pcan::TPCANHandle channel, std::uint32_t* nominal, std::uint32_t* data,
                                         int* fd);
}
