#pragma once

// The simulator's XCP slave in the test's own process, with a script that
// sees every DTO before it leaves and sends what it returns instead: the DTO
// itself, and stale, repeated or forged ones, as a slave that misbehaves
// after CONNECT sends them. Commands and responses pass unchanged unless the
// test sets scripts for them too, so a real master (orvane-cli) configures
// DAQ as usual: a command script may keep a command from the slave, an
// answer script may change the slave's answers, and a ticker sends packets
// of its own at a fixed period (EV_CMD_PENDING without end, say).
// ScriptedUdpSim serves it on UDP/IP loopback, ScriptedCanSim on the
// virtual CAN bus.
//
// Header only: link q7_sim.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/Result.h"
#include "sim/A2lWriter.h"
#include "sim/PacketServer.h"
#include "sim/SimOptions.h"
#include "sim/Simulator.h"
#include "tests/support/TestEnv.h"

namespace q7::test {

class ScriptedSim {
public:
  using Packet = std::vector<std::uint8_t>;
  // Runs on the simulator's tick thread, one DTO at a time.
  using DtoScript = std::function<std::vector<Packet>(const Packet& dto)>;
  // Sees every command before the slave does, on the server's receive
  // thread. A value keeps the command from the slave and sends those packets
  // in its place; nullopt lets the slave handle it.
  using CommandScript = std::function<std::optional<std::vector<Packet>>(const Packet& command)>;
  // Sees every answer the slave gives to a command (a response, an error) on
  // the receive thread, and returns what goes out instead.
  using AnswerScript = std::function<std::vector<Packet>(const Packet& command, const Packet& answer)>;
  // Returns what to send now; called every period on a thread of its own.
  using Ticker = std::function<std::vector<Packet>()>;

  virtual ~ScriptedSim() { stop(); }
  ScriptedSim(const ScriptedSim&) = delete;
  ScriptedSim& operator=(const ScriptedSim&) = delete;

  // Before start().
  void setCommandScript(CommandScript script) { server_->commandScript = std::move(script); }
  void setAnswerScript(AnswerScript script) { server_->answerScript = std::move(script); }
  void setTicker(std::chrono::milliseconds period, Ticker ticker) {
    tickerPeriod_ = period;
    ticker_ = std::move(ticker);
  }

  Result<void> start() {
    auto started = simulator_->start();
    if (started && ticker_) tickerThread_ = std::thread([this] { tickerLoop(); });
    return started;
  }
  // Joins the tick thread and the ticker: the scripts' state may be read after it.
  void stop() {
    {
      std::lock_guard lock(tickerMutex_);
      tickerStop_ = true;
    }
    tickerWake_.notify_all();
    if (tickerThread_.joinable()) tickerThread_.join();
    simulator_->stop();
  }

  // The A2L file of the slave, as q7-sim writes it for this link.
  void writeA2l(const std::filesystem::path& file) const {
    writeFile(file, sim::writeA2l(simulator_->model(), simulator_->slave().config(), a2lOptions()));
  }

protected:
  // The slave of `options` (its link, loadSignals FLOAT32 load-test
  // signals) on `server`, whose packets pass the scripts.
  ScriptedSim(const sim::SimOptions& options, std::unique_ptr<sim::IPacketServer> server, DtoScript script)
      : options_(options) {
    auto scripted = std::make_unique<ScriptedServer>(std::move(server), std::move(script));
    server_ = scripted.get();
    simulator_ = std::make_unique<sim::Simulator>(sim::SimModel::createDefault(sim::modelOptions(options_)),
                                                  std::move(scripted), sim::slaveConfig(options_));
  }
  virtual sim::A2lOptions a2lOptions() const { return sim::a2lOptions(options_); }
  // The server the slave talks through, as the derived class built it.
  sim::IPacketServer& link() const { return server_->inner(); }

  sim::SimOptions options_;

private:
  class ScriptedServer : public sim::IPacketServer {
  public:
    ScriptedServer(std::unique_ptr<sim::IPacketServer> inner, DtoScript script)
        : inner_(std::move(inner)), script_(std::move(script)) {}
    Result<void> start(sim::PacketCallback onPacket) override {
      if (!inner_) return Error{ErrorCode::notFound, "scripted slave: no link to serve on"};
      return inner_->start([this, onPacket = std::move(onPacket)](const std::uint8_t* data, std::size_t n) {
        const Packet command(data, data + n);
        if (commandScript) {
          if (auto instead = commandScript(command)) {
            sendAll(*instead);
            return;
          }
        }
        // The slave answers on this thread, within the call.
        handling_ = &command;
        onPacket(data, n);
        handling_ = nullptr;
      });
    }
    void stop() override {
      if (inner_) inner_->stop();
    }
    bool send(const std::uint8_t* data, std::size_t n) override {
      // PIDs from 0xFC on are responses, errors, events and service requests.
      if (n == 0) return inner_->send(data, n);
      if (data[0] >= 0xFC) {
        if (!answerScript || handling_ == nullptr) return inner_->send(data, n);
        return sendAll(answerScript(*handling_, Packet(data, data + n)));
      }
      return sendAll(script_(Packet(data, data + n)));
    }
    bool sendAll(const std::vector<Packet>& packets) {
      bool sent = true;
      for (const Packet& packet : packets) sent = inner_->send(packet.data(), packet.size()) && sent;
      return sent;
    }

    sim::IPacketServer& inner() const { return *inner_; }

    CommandScript commandScript;
    AnswerScript answerScript;

  private:
    std::unique_ptr<sim::IPacketServer> inner_;
    DtoScript script_;
    // The command the slave is answering on this thread, if any.
    inline static thread_local const Packet* handling_ = nullptr;
  };

  void tickerLoop() {
    std::unique_lock lock(tickerMutex_);
    while (!tickerWake_.wait_for(lock, tickerPeriod_, [this] { return tickerStop_; })) {
      lock.unlock();
      server_->sendAll(ticker_());
      lock.lock();
    }
  }

  ScriptedServer* server_ = nullptr;
  std::unique_ptr<sim::Simulator> simulator_;
  std::chrono::milliseconds tickerPeriod_{100};
  Ticker ticker_;
  std::mutex tickerMutex_;
  std::condition_variable tickerWake_;
  bool tickerStop_ = false;
  std::thread tickerThread_; // last: runs on the members above
};

} // namespace q7::test
