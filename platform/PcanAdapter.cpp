/*
 * Lists PCAN channels through the function table from pcanApi and creates channel objects. Listing
 * asks the driver for a count, then for that many records, and describePcanChannel turns each into
 * a name and a text or drops it. Opening maps the configured name to a handle for a new
 * PcanChannel.
 */
#include "platform/PcanAdapter.h"

#include <cstring>

#include "platform/PcanApi.h"
#include "platform/PcanChannel.h"
#include "platform/PcanChannelName.h"

namespace q7::hal {

using namespace pcan;

std::string PcanAdapter::name() const { return "PCAN-Basic"; }

Result<std::vector<CanChannelInfo>> PcanAdapter::listChannels() {
  auto api = pcanApi();
  if (!api) return api.error();
  std::uint32_t count = 0;
  TPCANStatus status = api.value()->getValue(PCAN_NONEBUS, PCAN_ATTACHED_CHANNELS_COUNT, &count, sizeof count);
  if (status != PCAN_ERROR_OK) return pcanError("PCAN channels", status);
  std::vector<CanChannelInfo> channels;
  if (count == 0) return channels;
  // The count comes from the driver; more than every handle there is would be nonsense.
  if (count > pcanChannelHandles().size()) count = static_cast<std::uint32_t>(pcanChannelHandles().size());
  std::vector<TPCANChannelInformation> records(count);
  // The length is in bytes, not records, and must follow the clamped count that sized the vector.
  status = api.value()->getValue(PCAN_NONEBUS, PCAN_ATTACHED_CHANNELS, records.data(),
                                 static_cast<std::uint32_t>(count * sizeof(TPCANChannelInformation)));
  if (status != PCAN_ERROR_OK) return pcanError("PCAN channels", status);
  for (const auto& record : records)
    if (auto info = describePcanChannel(record)) channels.push_back(std::move(*info));
  return channels;
}

Result<std::unique_ptr<ICanChannel>> PcanAdapter::openChannel(const CanChannelConfig& config) {
  if (config.interfaceName.empty()) return Error{ErrorCode::invalidArgument, "no CAN channel given"};
  // A name that does not parse gives no error here; the channel gets PCAN_NONEBUS as its handle.
  const TPCANHandle handle = parsePcanChannelName(config.interfaceName).value_or(PCAN_NONEBUS);
  return std::unique_ptr<ICanChannel>(std::make_unique<PcanChannel>(config, handle));
}

ICanAdapter& pcanAdapter() {
  static PcanAdapter adapter;
  return adapter;
}

std::optional<CanChannelInfo> describePcanChannel(const TPCANChannelInformation& record) {
  auto name = pcanChannelName(record.channel_handle);
  if (!name) return std::nullopt;
  const char* deviceName = record.device_name;
  // Bounded, as a name that fills all 33 bytes has no terminating zero.
  std::string description(deviceName, ::strnlen(deviceName, kMaxHardwareName));
  description += " #" + std::to_string(record.device_id);
  if (record.device_features & FEATURE_FD_CAPABLE) description += ", CAN FD";
  // Occupied and available together (3) means PCAN-View; occupied alone (2) is reported as plain
  // "in use".
  if (record.channel_condition & PCAN_CHANNEL_OCCUPIED)
    description += (record.channel_condition & PCAN_CHANNEL_AVAILABLE) ? ", used by PCAN-View" : ", in use";
  return CanChannelInfo{std::move(*name), std::move(description)};
}

} // namespace q7::hal
