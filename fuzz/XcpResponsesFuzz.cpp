// The decoders of XCP responses and of what a slave sends as text: each
// takes any bytes and either fails or gives values within their ranges.

#include <cstdint>
#include <cstdlib>

#include "fuzz/FuzzInput.h"
#include "xcp/DaqConfig.h"
#include "xcp/DaqInfo.h"
#include "xcp/Names.h"
#include "xcp/Responses.h"

using namespace q7;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> response(data, size);
  if (auto connect = xcp::decodeConnectResponse(response); connect.ok()) {
    const std::uint8_t ag = connect.value().addressGranularity();
    if (ag != 1 && ag != 2 && ag != 4) std::abort();
  }
  (void)xcp::decodeGetStatusResponse(response, false);
  (void)xcp::decodeGetStatusResponse(response, true);
  (void)xcp::decodeGetCommModeInfoResponse(response);
  if (size >= 2) {
    (void)xcp::errorCodeName(data[1]);
    (void)xcp::eventName(data[1]);
    (void)xcp::commandName(data[1]);
    (void)xcp::errorResponseError(data[1], data[0]).text();
    (void)xcp::timestampUnitNs(data[0]);
    if (xcp::identificationFieldSize(data[1]) > 4) std::abort();
  }
  const std::string text = xcp::sanitizeSlaveText(fuzz::FuzzInput::text(response));
  // The cleaned text has no control bytes left.
  for (const char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) std::abort();
  return 0;
}
