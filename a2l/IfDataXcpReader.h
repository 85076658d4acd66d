#pragma once

// The IF_DATA XCP (or XCPplus) block of a MODULE: protocol layer, DAQ
// settings and events, and the transports on CAN, UDP/TCP and a serial line.

#include "a2l/BlockTree.h"
#include "a2l/Model.h"

namespace q7::a2l {

// Reads the child blocks of `block` into `xcp`, adding to what it holds;
// transport blocks are entered again, so blocks nested in them (the XCPplus
// form) fill the same record. Throws ObjectError when a positional parameter
// of PROTOCOL_LAYER or EVENT is bad; `xcp` is then incomplete.
void parseIfDataXcp(const Block& block, IfDataXcp& xcp);

} // namespace q7::a2l
