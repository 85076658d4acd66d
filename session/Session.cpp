#include "session/Session.h"

#include "a2l/A2lReader.h"
#include "platform/Logger.h"
#include "session/SessionMeasurement.h"
#include "xcp/DaqConfig.h"
#include "xcp/UdpTransport.h"

namespace q7::session {

namespace {

constexpr std::size_t kConsoleLines = 20000;
constexpr std::uint32_t kExtendedFlag = 0x80000000u;

hal::CanId splitCanId(std::uint32_t value) { return {value & ~kExtendedFlag, (value & kExtendedFlag) != 0}; }

std::uint32_t joinCanId(const hal::CanId& id) { return id.id | (id.extended ? kExtendedFlag : 0u); }

} // namespace

const char* stateName(SessionState state) {
  switch (state) {
    case SessionState::disconnected: return "disconnected";
    case SessionState::connected: return "connected";
    case SessionState::measuring: return "measuring";
    case SessionState::reconnecting: return "reconnecting";
    case SessionState::failed: return "failed";
  }
  return "?";
}

Session::Session(SessionConfig config)
    : config_(std::move(config)), console_(std::make_shared<ConsoleLog>(kConsoleLines)) {}

Session::~Session() {
  (void)stopMeasurement();
  // The master stops the transport and detaches from it; no DISCONNECT.
  master_.reset();
  transport_.reset();
  if (channel_) channel_->releaseCanIds(this);
}

Result<std::unique_ptr<Session>> createSession(SessionConfig config, ChannelPool& pool) {
  if (config.a2l.empty()) return Error{ErrorCode::invalidArgument, "no A2L file configured"};
  auto loaded = a2l::load(config.a2l);
  if (!loaded) return loaded.error();
  for (const auto& warning : loaded.value().warnings) logger()->warn("A2L: {}", warning);

  std::unique_ptr<Session> session(new Session(std::move(config)));
  session->a2l_ = std::move(loaded).value();
  const SessionConfig& c = session->config_;
  const a2l::Module& module = session->a2l_.modules.front();
  const a2l::IfDataXcp* ifData = module.xcp ? &*module.xcp : nullptr;

  xcp::MasterOptions options;
  options.timeoutsMs = {1000, 1000, 1000, 1000, 1000, 1000, 200};
  if (c.xcp.timeoutsMs) {
    for (std::size_t i = 0; i < 7; ++i) options.timeoutsMs[i] = (*c.xcp.timeoutsMs)[i];
  } else if (ifData && ifData->timeouts) {
    for (std::size_t i = 0; i < 7; ++i) options.timeoutsMs[i] = (*ifData->timeouts)[i];
  }
  options.synchRetries = 2;
  options.busyRetries = 20;
  options.connectAttempts = c.xcp.connectAttempts;
  options.useShortUpload = c.xcp.useShortUpload;

  if (!c.can.interface.empty()) {
    const a2l::XcpOnCan* can = ifData && ifData->can ? &*ifData->can : nullptr;
    hal::CanChannelConfig& channel = session->channelConfig_;
    channel.interfaceName = c.can.interface;
    channel.fd = c.can.fd;
    if (auto bitrate = c.can.bitrate ? c.can.bitrate : (can ? can->baudrate : std::nullopt))
      channel.nominal = hal::CanBitTiming{*bitrate, 0};
    if (c.can.fd) {
      if (auto data = c.can.dataBitrate ? c.can.dataBitrate : (can ? can->canFdDataTransferBaudrate : std::nullopt))
        channel.data = hal::CanBitTiming{*data, 0};
    }
    const auto cmd = c.can.cmdId ? c.can.cmdId : (can ? can->canIdMaster : std::nullopt);
    const auto res = c.can.resId ? c.can.resId : (can ? can->canIdSlave : std::nullopt);
    if (!cmd || !res)
      return Error{ErrorCode::invalidArgument, "CAN-IDs for XCP are neither configured nor in the A2L"};
    xcp::CanTransportConfig& transport = session->canConfig_;
    transport.cmdId = splitCanId(*cmd);
    transport.resId = splitCanId(*res);
    transport.dtoIds.clear();
    transport.fd = c.can.fd;
    transport.brs = true;
    transport.fillByte = 0;
    transport.maxDlc = c.can.fd ? (can && can->maxDlc ? *can->maxDlc : std::uint8_t{64}) : std::uint8_t{8};
    transport.maxDlcRequired = c.can.maxDlcRequired || (can && can->maxDlcRequired);

    auto acquired = pool.acquire(channel);
    if (!acquired) return acquired.error();
    std::shared_ptr<SharedChannel> shared = std::move(acquired).value();
    if (auto claimed = shared->claimCanIds(session.get(), {joinCanId(transport.cmdId), joinCanId(transport.resId)});
        !claimed)
      return claimed.error();
    session->channel_ = std::move(shared);
    session->transport_ = std::make_unique<xcp::CanTransport>(session->channel_->broker(), transport);
  } else if (!c.serial.port.empty()) {
    xcp::SerialTransportConfig serial;
    serial.port = c.serial.port;
    serial.baudRate = c.serial.baudrate ? *c.serial.baudrate
                      : (ifData && ifData->sxi && ifData->sxi->baudrate) ? *ifData->sxi->baudrate
                                                                          : 115200u;
    serial.resetDelayMs = c.serial.resetDelayMs;
    serial.maxPacketSize = 255;
    session->channelConfig_.interfaceName = "serial:" + c.serial.port;
    session->serialBaud_ = serial.baudRate;
    auto transport = std::make_unique<xcp::SerialTransport>(serial);
    session->serial_ = transport.get();
    transport->setTextSink(session.get());
    session->transport_ = std::move(transport);
  } else {
    const a2l::XcpOnIp* ip = ifData && ifData->ip ? &*ifData->ip : nullptr;
    xcp::UdpTransportConfig udp;
    udp.host = !c.udp.host.empty() ? c.udp.host : (ip ? ip->host : std::string());
    udp.port = c.udp.port ? *c.udp.port : (ip ? ip->port : std::uint16_t{5555});
    udp.maxPacketSize = 255;
    if (udp.host.empty())
      return Error{ErrorCode::invalidArgument, "neither a CAN interface, a serial port nor a UDP host is configured"};
    if (ip && ip->tcp) return Error{ErrorCode::unsupported, "XCP on TCP/IP is not supported yet (use UDP)"};
    session->channelConfig_.interfaceName = "udp:" + udp.host + ":" + std::to_string(udp.port);
    session->udp_ = true;
    session->transport_ = std::make_unique<xcp::UdpTransport>(udp);
  }
  session->master_ = std::make_unique<xcp::Master>(*session->transport_, options);
  return session;
}

Result<std::unique_ptr<Session>> createStandaloneSession(SessionConfig config, ChannelFactory factory) {
  ChannelPool pool(std::move(factory));
  return createSession(std::move(config), pool);
}

Result<xcp::ConnectInfo> Session::connect() {
  if (channel_) {
    if (auto opened = channel_->open(); !opened) return opened.error();
  }
  auto connected = master_->connect(0);
  if (!connected) return connected.error();
  daqInfo_.reset();
  if (connected.value().resource & xcp::kResourceDaq) {
    auto info = xcp::queryDaqInfo(*master_);
    if (info) daqInfo_ = std::move(info).value();
    else logger()->warn("DAQ capabilities not available: {}", info.error().text());
  }
  // The byte order that resolution falls back on may have changed.
  signalCache_.clear();
  setState(SessionState::connected, "");
  return connected;
}

void Session::disconnect() {
  (void)stopMeasurement();
  (void)master_->disconnect();
  if (serial_) master_->stopTransport();
  setState(SessionState::disconnected, "");
}

void Session::setState(SessionState state, const std::string& message) {
  state_.exchange(state);
  if (!message.empty()) logger()->info("session: {} - {}", stateName(state), message);
  if (ISessionListener* listener = listener_.load()) listener->onStateChanged(state, message);
}

void Session::onText(std::string_view text, std::uint64_t) { console_->appendText(text); }

void Session::onNotice(std::string_view line, std::uint64_t) {
  console_->appendLine(ConsoleLineKind::notice, std::string(line));
}

} // namespace q7::session
