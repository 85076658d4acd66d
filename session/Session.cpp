/*
 * Builds an XCP session from its configuration and takes it through connecting and disconnecting.
 * createSession loads the A2L file, settles the command timeouts and creates the link, then the
 * master on the link's transport. connect ends a supervisor left from before, sends CONNECT, reads
 * the DAQ capabilities and starts the idle watch; disconnect stops a measurement and the watch
 * before it sends DISCONNECT. State changes and warnings leave through one atomic listener
 * pointer, while text from a serial line goes into the console. A CONNECT timeout on CAN gets its
 * likely causes added to the message.
 */
#include "session/Session.h"

#include <cstdio>

#include "a2l/A2lReader.h"
#include "platform/Logger.h"
#include "platform/SteadyClock.h"
#include "session/A2lEvents.h"
#include "session/SessionMeasurement.h"
#include "xcp/DaqConfig.h"

namespace q7::session {

namespace {

constexpr std::size_t kConsoleLines = 20000;

// Null for the states that are no error, on which explainSilentCan adds nothing about the bus.
const char* busErrorName(hal::BusState state) {
  switch (state) {
    case hal::BusState::warning: return "error warning";
    case hal::BusState::errorPassive: return "error passive";
    case hal::BusState::busOff: return "bus off";
    case hal::BusState::none:
    case hal::BusState::errorActive: break;
  }
  return nullptr;
}

std::string canIdText(const hal::CanId& id) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%X%s", static_cast<unsigned>(id.id), id.extended ? " (extended)" : "");
  return text;
}

} // namespace

Error Session::explainSilentCan(Error error) const {
  // Errors other than a timeout, and timeouts on UDP or serial links, go back unchanged; the rest
  // of the method relies on a CAN channel being there.
  if (error.code != ErrorCode::timeout || link_.kind != LinkKind::can || !link_.channel) return error;
  std::string causes;
  const auto add = [&causes](const std::string& cause) { causes += (causes.empty() ? "" : "; ") + cause; };
  if (const char* state = busErrorName(link_.channel->channel().busState())) {
    // The rates this link uses; the shared channel's are those it was opened with.
    const hal::CanChannelConfig& rates = link_.channelConfig;
    const std::uint32_t nominal = rates.nominal ? rates.nominal->bitrate : 0;
    // Without a data rate the nominal one stands in: an FD link configured with 500000 alone reads
    // "nominal 500000, data 500000". A missing nominal rate shows as 0.
    const std::uint32_t data = rates.data ? rates.data->bitrate : nominal;
    const std::string which = rates.fd ? "a nominal or data bit rate" : "a bit rate";
    const std::string here = rates.fd ? "nominal " + std::to_string(nominal) + ", data " + std::to_string(data)
                                      : std::to_string(nominal);
    add(link_.name + " is in the bus error state \"" + std::string(state) + "\": " + which +
        " other than the bus's is a likely cause (" + here + " bit/s here)");
  }
  const a2l::Module& module = a2l_.modules.front();
  const a2l::XcpOnCan* can = module.xcp && module.xcp->can ? &*module.xcp->can : nullptr;
  if (!link_.channelConfig.fd && can && (can->maxDlc || can->canFdDataTransferBaudrate))
    add("the A2L describes XCP on CAN FD while the connection is classic CAN: a likely cause");
  // The slave answers, on an identifier this client does not listen on.
  const hal::CanId resId = link_.canConfig.resId;
  // An answer on the expected identifier would say nothing about a wrong one, so a cause is added
  // just when the two differ.
  if (auto answerId = link_.channel->broker().lastUntakenAnswerId(); answerId && !(*answerId == resId))
    add("frames like a CONNECT answer came on CAN-ID " + canIdText(*answerId) + ", none on the response identifier " +
        canIdText(resId) + ": a wrong or extended identifier is a likely cause");
  if (!causes.empty()) error.message += " (" + causes + ")";
  return error;
}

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

std::string ecuEndedSessionText(double seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "the ECU ended the XCP session at %.3f s", seconds);
  return text;
}

Session::Session(SessionConfig config)
    : config_(std::move(config)), console_(std::make_shared<ConsoleLog>(kConsoleLines)) {}

// Also runs for a session whose link createSession could not make: master_ is null then and link_
// still empty. A running thread uses the master, so the measurement and the watch end before it
// goes.
Session::~Session() {
  (void)stopMeasurement();
  stopIdleWatch();
  // The master stops the transport and detaches from it; no DISCONNECT.
  master_.reset();
  // The master was built on a reference to this transport, so the transport has to outlive it.
  link_.transport.reset();
  if (link_.channel) link_.channel->releaseCanIds(this);
}

Result<std::unique_ptr<Session>> createSession(SessionConfig config, ChannelPool& pool) {
  if (config.a2l.empty()) return Error{ErrorCode::invalidArgument, "no A2L file configured"};
  auto loaded = a2l::load(config.a2l);
  if (!loaded) return loaded.error();

  std::unique_ptr<Session> session(new Session(std::move(config)));
  session->a2l_ = std::move(loaded).value();
  // The parameter has been moved from by now; from here on the settings are read from the
  // session's own copy. Likewise module and ifData point into session->a2l_, which is why they are
  // taken after the A2L file was moved there.
  const SessionConfig& c = session->config_;
  const a2l::Module& module = session->a2l_.modules.front();
  const a2l::IfDataXcp* ifData = module.xcp ? &*module.xcp : nullptr;

  xcp::MasterOptions options;
  options.timeoutsMs = {1000, 1000, 1000, 1000, 1000, 1000, 200};
  // One source supplies all seven timeouts: the configuration if it has them, else the A2L file,
  // else the defaults above. They are not mixed value by value.
  if (c.xcp.timeoutsMs) {
    for (std::size_t i = 0; i < 7; ++i) options.timeoutsMs[i] = (*c.xcp.timeoutsMs)[i];
  } else if (ifData && ifData->timeouts) {
    for (std::size_t i = 0; i < 7; ++i) options.timeoutsMs[i] = (*ifData->timeouts)[i];
  }
  options.synchRetries = 2;
  options.busyRetries = 20;
  options.connectAttempts = c.xcp.connectAttempts;
  options.useShortUpload = c.xcp.useShortUpload;

  // The session goes along as the owner of the link's CAN identifiers, the same pointer the
  // destructor passes to releaseCanIds. Being on the heap, it keeps its address when the
  // unique_ptr is returned.
  auto link = makeSessionLink(c, ifData, pool, session.get());
  if (!link) return link.error();
  session->link_ = std::move(link).value();
  if (session->link_.serial != nullptr) session->link_.serial->setTextSink(session.get());
  session->master_ = std::make_unique<xcp::Master>(*session->link_.transport, options);
  // Told of responses to commands it did not send (another master's).
  session->master_->setListener(session.get());
  return session;
}

Result<std::unique_ptr<Session>> createStandaloneSession(SessionConfig config, ChannelFactory factory) {
  ChannelPool pool(std::move(factory));
  return createSession(std::move(config), pool);
}

Result<xcp::ConnectInfo> Session::connect() {
  if (measurement_) return Error{ErrorCode::alreadyOpen, "cannot connect while a measurement runs: stop it first"};
  // A supervisor that is reconnecting (or gave up) makes way for this connect.
  stopIdleWatch();
  if (link_.channel) {
    if (auto opened = link_.channel->open(); !opened) return opened.error();
  }
  auto connected = master_->connect(0);
  if (!connected) return explainSilentCan(connected.error());
  // Both are cleared first, so that after a connect at most one is set: the capabilities, or the
  // error of reading them. Both stay empty for a slave without the DAQ resource.
  daqInfo_.reset();
  daqInfoError_.reset();
  if (connected.value().resource & xcp::kResourceDaq) {
    auto info = queryDaqCapabilities();
    if (info) {
      daqInfo_ = std::move(info).value();
    } else {
      daqInfoError_ = info.error();
      const std::string warning = "DAQ capabilities not available: " + info.error().text();
      logger()->warn("{}", warning);
      tellListener(warning);
    }
  }
  // The byte order that resolution falls back on may have changed.
  signalCache_.clear();
  connectedNs_ = platform::steadyNs();
  // The state is set before the watch thread starts; a loss which that thread reports thus comes
  // after "connected" and is not overwritten by it.
  setState(SessionState::connected, "");
  startIdleWatch();
  return connected;
}

Result<xcp::DaqInfo> Session::queryDaqCapabilities() {
  auto info = xcp::queryDaqInfo(*master_);
  if (!info) return info;
  const a2l::Module& module = a2l_.modules.front();
  takeA2lEvents(info.value(), module.xcp ? &*module.xcp : nullptr);
  return info;
}

void Session::disconnect() {
  (void)stopMeasurement();
  // The watch ends before DISCONNECT goes out, or it could take the silence that follows for a
  // lost ECU and begin to reconnect.
  stopIdleWatch();
  {
    const xcp::Master::PendingWaitsEnded stopping(*master_);
    (void)master_->disconnect();
  }
  if (isSerial()) master_->stopTransport();
  setState(SessionState::disconnected, "");
}

void Session::interruptWaits() {
  // The exchange lets just the first of several calls reach the master, so two interruptWaits() in
  // a row are undone by a single resumeWaits(), and a resumeWaits() without an interruption does
  // nothing.
  if (!waitsInterrupted_.exchange(true)) master_->endPendingWaits();
}

void Session::resumeWaits() {
  if (waitsInterrupted_.exchange(false)) master_->allowPendingWaits();
}

void Session::setState(SessionState state, const std::string& message) {
  state_.exchange(state);
  if (!message.empty()) logger()->info("session: {} - {}", stateName(state), message);
  // The pointer is loaded once: setListener(nullptr) on another thread cannot turn it null between
  // the test and the call. A change with an empty message is not logged but still reaches the
  // listener.
  if (ISessionListener* listener = listener_.load()) listener->onStateChanged(state, message);
}

void Session::tellListener(const std::string& warning) {
  if (ISessionListener* listener = listener_.load()) listener->onWarning(warning);
}

void Session::onText(std::string_view text, std::uint64_t) { console_->appendText(text); }

// For example, "connection lost: port closed" reaches the listener as "serial line connection
// lost: port closed"; notices with another beginning go to the console alone.
void Session::onNotice(std::string_view line, std::uint64_t) {
  console_->appendLine(ConsoleLineKind::notice, std::string(line));
  // Why the line was lost (the port is gone, the device hung up) is told
  // where the session's state is, not only in its console: what follows
  // names only the symptom (no DAQ data, no response).
  if (line.starts_with("connection lost: ")) tellListener("serial line " + std::string(line));
}

} // namespace q7::session
