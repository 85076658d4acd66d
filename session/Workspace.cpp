/*
 * Keeps the ECUs and passive buses of a project in two ordered lists, creates them on one channel
 * pool, and connects, disconnects, reorders and removes them. Both kinds take their names through
 * uniqueName, so findEcu and findBus do not both answer for one name. A running measurement refers
 * to slots by index. Adding, removing and placing therefore ask isMeasuring first, and the
 * destructor and disconnectAll stop the measurement before they touch a slot.
 */
#include "session/Workspace.h"

#include <algorithm>

namespace q7::session {

namespace {

bool holdsSeparator(std::string_view name) { return name.find_first_of(":@") != std::string_view::npos; }

template <typename Slot> void placeSlot(std::vector<Slot>& slots, std::string_view name, std::size_t index) {
  // The slots between the old and the new place shift by one and keep their order. From A B C D,
  // placing D at 1 gives A D B C, and placing A at 2 gives B C A D.
  const auto it = std::find_if(slots.begin(), slots.end(), [&](const Slot& slot) { return slot.name == name; });
  if (it == slots.end()) return;
  // A slot was found, so the list is not empty and size() - 1 cannot wrap.
  const auto target = slots.begin() + static_cast<std::ptrdiff_t>(std::min(index, slots.size() - 1));
  if (target < it) std::rotate(target, it, it + 1);
  else std::rotate(it, it + 1, target + 1);
}

} // namespace

Workspace::Workspace(ChannelFactory factory, std::shared_ptr<StopRequest> stopRequest)
    : pool_(std::move(factory)), stopRequest_(std::move(stopRequest)) {}

Workspace::~Workspace() {
  (void)stopMeasurement();
  for (SessionSlot& slot : ecus_) {
    // Taken off the stop request while the session still exists, since detach passes a reference
    // to it.
    detach(slot);
    // Let go with a DISCONNECT, so that the slave is free for another
    // master at once; a link already lost sends nothing.
    slot.session->disconnect();
    slot.session.reset();
  }
  ecus_.clear();
  for (BusSlot& slot : buses_) slot.source.reset();
  buses_.clear();
  writer_.reset();
}

void Workspace::detach(SessionSlot& slot) {
  if (stopRequest_ && slot.session) stopRequest_->detach(*slot.session);
}

Session* Workspace::findEcu(std::string_view name) const {
  for (const SessionSlot& slot : ecus_)
    if (slot.name == name) return slot.session.get();
  return nullptr;
}

DbcSource* Workspace::findBus(std::string_view name) const {
  for (const BusSlot& slot : buses_)
    if (slot.name == name) return slot.source.get();
  return nullptr;
}

Result<std::string> Workspace::addEcu(EcuEntry entry) {
  if (isMeasuring()) return Error{ErrorCode::alreadyOpen, "cannot add an ECU while measuring"};
  if (holdsSeparator(entry.name)) return Error{ErrorCode::invalidArgument, "ECU name must not contain ':' or '@'"};
  auto created = createSession(std::move(entry.config), pool_);
  if (!created) return created.error();
  std::unique_ptr<Session> session = std::move(created).value();
  std::string base = entry.name;
  // A name left empty falls back to the first A2L module only; further modules play no part.
  if (base.empty() && !session->a2l().modules.empty()) base = session->a2l().modules.front().name;
  if (base.empty()) base = "ECU";
  std::string name = uniqueName(base);
  // Attached only once creation has succeeded. The session stays at the same address when its
  // pointer moves into ecus_, and later when slots are reordered.
  if (stopRequest_) stopRequest_->attach(*session);
  ecus_.push_back({name, std::move(session)});
  return name;
}

Result<std::string> Workspace::addBus(BusConfig config) {
  if (isMeasuring()) return Error{ErrorCode::alreadyOpen, "cannot add a bus while measuring"};
  if (holdsSeparator(config.name)) return Error{ErrorCode::invalidArgument, "bus name must not contain ':' or '@'"};
  auto created = createDbcBus(std::move(config), pool_);
  if (!created) return created.error();
  std::unique_ptr<DbcSource> source = std::move(created).value();
  // config was moved from above, so the name is read back from the source.
  std::string name = uniqueName(source->config().name);
  buses_.push_back({name, std::move(source)});
  return name;
}

Result<void> Workspace::removeEcu(std::string_view name) {
  // Erasing a slot shifts the ones behind it, which would make the indices in measuringEcus_ point
  // at other ECUs.
  if (isMeasuring()) return Error{ErrorCode::alreadyOpen, "cannot remove an ECU while measuring"};
  const auto it = std::find_if(ecus_.begin(), ecus_.end(), [&](const SessionSlot& slot) { return slot.name == name; });
  if (it != ecus_.end()) {
    detach(*it);
    it->session->disconnect(); // as in the destructor
    ecus_.erase(it);
  }
  return {};
}

Result<void> Workspace::removeBus(std::string_view name) {
  if (isMeasuring()) return Error{ErrorCode::alreadyOpen, "cannot remove a bus while measuring"};
  const auto it = std::find_if(buses_.begin(), buses_.end(), [&](const BusSlot& slot) { return slot.name == name; });
  if (it != buses_.end()) buses_.erase(it);
  return {};
}

void Workspace::placeEcu(std::string_view name, std::size_t index) {
  if (!isMeasuring()) placeSlot(ecus_, name, index);
}

void Workspace::placeBus(std::string_view name, std::size_t index) {
  if (!isMeasuring()) placeSlot(buses_, name, index);
}

std::string Workspace::uniqueName(std::string_view base) const {
  auto taken = [this](std::string_view candidate) { return findEcu(candidate) || findBus(candidate); };
  std::string candidate(base);
  // With an ECU "Engine" and a bus "Engine_2", the base "Engine" gives "Engine_3".
  for (unsigned n = 2; taken(candidate); ++n) candidate = std::string(base) + "_" + std::to_string(n);
  return candidate;
}

std::vector<std::string> Workspace::connectAll() {
  std::vector<std::string> failures;
  for (SessionSlot& slot : ecus_) {
    // Sessions in another state are left alone, while the loop below calls connect on each bus
    // whatever its state.
    if (slot.session->state() != SessionState::disconnected) continue;
    if (auto connected = slot.session->connect(); !connected)
      failures.push_back(slot.name + ": " + connected.error().text());
  }
  for (BusSlot& slot : buses_)
    if (auto connected = slot.source->connect(); !connected)
      failures.push_back(slot.name + ": " + connected.error().text());
  return failures;
}

void Workspace::disconnectAll() {
  (void)stopMeasurement();
  // The slots stay in their lists, so connectAll can bring the same sources up again.
  for (SessionSlot& slot : ecus_) slot.session->disconnect();
  for (BusSlot& slot : buses_) slot.source->disconnect();
}

} // namespace q7::session
