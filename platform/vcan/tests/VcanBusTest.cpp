/*
 * Exercises the virtual PCAN library from both sides: inside this process through the adapter or
 * the raw API table, and in child processes running the q7-vcan tool. The fixture's environment
 * variables give each case a fresh bus folder, and both sides meet there. Cases that watch a dump
 * wait for its "listening on" line before sending, since a frame reaches only nodes already
 * registered. Results are then read from the dump's output, the tap log, or a Sink that gathers
 * frames and events under a lock while the test thread waits.
 */
#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <sstream>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/CanDevice.h"
#include "platform/PcanAdapter.h"
#include "platform/PcanApi.h"
#include "platform/PcanChannelName.h"
#include "platform/vcan/VcanHooks.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestEnv.h"

namespace q7::hal {
namespace {

using namespace std::chrono_literals;
using q7::test::ChildProcess;

// Collects what the channel delivers and lets the test thread wait for it. The vectors are public
// so that the predicates given to waitFor can look at them; waitFor holds the lock while a
// predicate runs, so a predicate must not call back into the sink's locking methods.
class Sink : public IFrameSink {
public:
  void onFrames(std::span<const CanFrame> frames) override {
    std::lock_guard lock(mutex_);
    // Frames are kept as candump text, which lets a test compare them with the strings it sent.
    for (const auto& frame : frames) frames_.push_back(formatFrame(frame));
    changed_.notify_all();
  }
  void onBusEvent(const BusEvent& event) override {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
    changed_.notify_all();
  }
  template <class Predicate>
  bool waitFor(Predicate done) {
    std::unique_lock lock(mutex_);
    // The predicate is checked before the first wait, so something that arrived earlier is not
    // missed. After 10 s without success the result is false and the test fails instead of
    // hanging.
    return changed_.wait_for(lock, 10s, [&] { return done(*this); });
  }
  std::vector<std::string> frames_;
  std::vector<BusEvent> events_;

private:
  std::mutex mutex_;
  std::condition_variable changed_;
};

// Every case gets a bus of its own: a fresh registry folder.
class VcanBusTest : public ::testing::Test {
protected:
  // The members dir_ and library_ are built before this body runs, though they are declared
  // further down, so their paths can be used here. The channel list is unset because
  // ListsTheOfferedChannels sets it and leaves it set for whatever runs next in the process.
  VcanBusTest() {
    library_ = (q7::test::libDir() / "libq7vcan.so").string();
    ::setenv("Q7_PCAN_LIBRARY", library_.c_str(), 1);
    ::setenv("Q7_VCAN_DIR", (dir_ / "bus").c_str(), 1);
    ::setenv("Q7_VCAN_TAP", (dir_ / "tap.log").c_str(), 1);
    ::unsetenv("Q7_VCAN_CHANNELS");
  }

  // Looks up an exported function of the library by name. A name that is not exported gives a null
  // pointer.
  template <class Fn>
  Fn hook(const char* name) {
    EXPECT_TRUE(pcanApi()); // loads the library
    // RTLD_NOLOAD yields a handle only if the library is loaded already. The hook therefore acts
    // on the same instance, with the same nodes, that the adapter uses, and a second copy can't
    // slip in.
    void* library = ::dlopen(library_.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(library, nullptr);
    return reinterpret_cast<Fn>(::dlsym(library, name));
  }

  // Gives nullptr only when the channel object can't be made. If open() fails, the failure is
  // recorded but the closed channel is still returned. The channel keeps a plain pointer to the
  // sink, so callers declare the sink first and it is destroyed last.
  std::unique_ptr<ICanChannel> open(CanChannelConfig config, IFrameSink* sink = nullptr) {
    auto channel = pcanAdapter().openChannel(config);
    EXPECT_TRUE(channel);
    if (!channel) return nullptr;
    channel.value()->setFrameSink(sink);
    auto opened = channel.value()->open();
    EXPECT_TRUE(opened) << opened.error().message;
    return std::move(channel).value();
  }

  static CanChannelConfig fdConfig(std::uint32_t nominal, std::uint32_t data) {
    CanChannelConfig config;
    config.interfaceName = "PCAN_USBBUS1";
    config.fd = true;
    // The 0 is the sample point, here left without a value of its own; a case that needs one sets
    // it on the returned config.
    config.nominal = CanBitTiming{nominal, 0};
    config.data = CanBitTiming{data, 0};
    return config;
  }

  std::filesystem::path tool() const { return q7::test::binDir() / "q7-vcan"; }

  q7::test::TempDir dir_;
  std::string library_;
};

TEST_F(VcanBusTest, ProcessesShareTheBus) {
  // With -n 3 this dump ends by itself after the third frame, so wait() below needs no signal. The
  // node at the other data rate gets no limit, because it is expected to print no frame at all.
  ChildProcess dump(tool(), {"dump", "PCAN_USBBUS1", "-b", "500000", "--fd", "-d", "2000000", "-n", "3"});
  ChildProcess otherRate(tool(), {"dump", "PCAN_USBBUS1", "-b", "500000", "--fd", "-d", "4000000"});
  ChildProcess listener(tool(), {"dump", "PCAN_USBBUS1", "-b", "500000", "--fd", "-d", "2000000", "--listen-only",
                                 "-n", "3"});
  ASSERT_TRUE(dump.waitForErrorOutput("listening on PCAN_USBBUS1")) << dump.err();
  ASSERT_TRUE(otherRate.waitForErrorOutput("listening on PCAN_USBBUS1")) << otherRate.err();
  ASSERT_TRUE(listener.waitForErrorOutput("listening on PCAN_USBBUS1")) << listener.err();

  Sink own;
  // Opened after the three children report that they listen, so the first frame already has all of
  // them as receivers.
  auto sender = open(fdConfig(500000, 2000000), &own);
  ASSERT_TRUE(sender);
  for (const char* text : {"123#112233", "18DAF110##1AABB", "7E0#R8"}) ASSERT_TRUE(sender->send(parseFrame(text).value()));

  ASSERT_EQ(dump.wait(), 0);
  EXPECT_EQ(dump.out(), "123#112233\n18DAF110##1AABB\n7E0#R8\n");
  ASSERT_EQ(listener.wait(), 0);
  EXPECT_EQ(listener.out(), dump.out());
  // Nominal rates agree, but 4000000 against 2000000 in the data phase makes the frames unreadable
  // for this node. It sees a disturbed bus instead, even for 123#112233, which is not an FD frame.
  ASSERT_TRUE(otherRate.waitForErrorOutput("bus state: warning")) << otherRate.err();
  otherRate.signal(SIGTERM);
  ASSERT_EQ(otherRate.wait(), 0);
  EXPECT_EQ(otherRate.out(), "");

  // Another node's frame reaches the sender; its own frames would have come first.
  auto reply = q7::test::runProgram(tool(), {"send", "PCAN_USBBUS1", "-b", "500000", "--fd", "-d", "2000000", "321#AA"});
  ASSERT_EQ(reply.exitCode, 0) << reply.err;
  ASSERT_TRUE(own.waitFor([](const Sink& s) { return !s.frames_.empty(); }));
  // Closed before frames_ is read directly, without the lock that waitFor would take.
  sender->close();
  // Exactly one entry shows that the sender did not receive its own three frames back.
  EXPECT_EQ(own.frames_, std::vector<std::string>{"321#AA"});

  // The tap is one log for the whole bus and holds frames of this process and of the tool's. The
  // search starts at the blank before the channel name, so whatever precedes it on the line is not
  // compared.
  const std::string tap = q7::test::readFile(dir_ / "tap.log");
  for (const char* line : {" PCAN_USBBUS1 123#112233\n", " PCAN_USBBUS1 18DAF110##1AABB\n", " PCAN_USBBUS1 7E0#R8\n",
                           " PCAN_USBBUS1 321#AA\n"})
    EXPECT_NE(tap.find(line), std::string::npos) << line << tap;
}

// The example of q7-vcan send's own help, run as it is written, sends its
// frames on the channel it names.
TEST_F(VcanBusTest, TheSendHelpsExampleWorks) {
  const auto help = q7::test::runProgram(tool(), {"send", "--help"});
  ASSERT_EQ(help.exitCode, 0) << help.err;
  const std::string start = "e.g. q7-vcan send ";
  const std::size_t at = help.out.find(start);
  ASSERT_NE(at, std::string::npos) << help.out;
  // Takes the text from behind the marker to the end of that line. The marker has 18 characters,
  // so with at = 10 and the newline at 110 the example is the 82 characters from position 28. It
  // must therefore stay on one line of the help.
  const std::string example = help.out.substr(at + start.size(), help.out.find('\n', at) - at - start.size());
  std::vector<std::string> args{"send"};
  std::vector<std::string> frames;
  std::vector<std::string> channel{"dump"};
  std::istringstream words(example);
  for (std::string word; words >> word;) {
    args.push_back(word);
    // Only frames contain '#'. The remaining words are the channel and its rates, which the dump
    // needs in the same form, so it listens exactly as the example sends.
    if (word.find('#') != std::string::npos) frames.push_back(word);
    else channel.push_back(word);
  }
  // Without frames the dump would get -n 0, which means no limit, and the wait for its end would
  // not return.
  ASSERT_FALSE(frames.empty()) << example;
  channel.insert(channel.end(), {"-n", std::to_string(frames.size())});
  ChildProcess dump(tool(), channel);
  ASSERT_TRUE(dump.waitForErrorOutput("listening on ")) << dump.err();
  const auto sent = q7::test::runProgram(tool(), args);
  ASSERT_EQ(sent.exitCode, 0) << example << "\n" << sent.err;
  ASSERT_EQ(dump.wait(), 0) << dump.err();
  std::string expected;
  for (const std::string& frame : frames) expected += frame + "\n";
  EXPECT_EQ(dump.out(), expected) << example;
}

TEST_F(VcanBusTest, FramesLostToAFullReceiveQueueShowAsOverrun) {
  ChildProcess dump(tool(), {"dump", "PCAN_USBBUS4", "-b", "500000"});
  ASSERT_TRUE(dump.waitForErrorOutput("listening on PCAN_USBBUS4")) << dump.err();
  // The stopped process keeps its socket and its registration, so datagrams still go to it and
  // pile up until its buffer is full.
  dump.signal(SIGSTOP); // a receiver that reads too late
  CanChannelConfig config;
  config.interfaceName = "PCAN_USBBUS4";
  config.nominal = CanBitTiming{500000, 0};
  auto sender = open(config);
  ASSERT_TRUE(sender);
  const CanFrame frame = parseFrame("123#01").value();
  // Every send must still succeed: the loss is the receiver's affair and the sender is not told of
  // it.
  for (int i = 0; i < 20000; ++i) ASSERT_TRUE(sender->send(frame)); // far more than its receive buffer holds
  dump.signal(SIGCONT);
  // The loss shows with the first frame that gets through after it.
  bool reported = false;
  // The dump first has to work through the frames that did fit. The loop allows up to 1000 tries
  // of 10 ms, about 10 s, and each new frame carries a sequence number that can reveal the gap.
  for (int i = 0; i < 1000 && !reported; ++i) {
    ASSERT_TRUE(sender->send(frame));
    std::this_thread::sleep_for(10ms);
    reported = dump.err().find("receive overrun") != std::string::npos;
  }
  EXPECT_TRUE(reported) << dump.err();
  // No -n was given, so the signal ends the dump; its handler turns that into a normal exit with
  // code 0.
  dump.signal(SIGTERM);
  EXPECT_EQ(dump.wait(), 0);
}

TEST_F(VcanBusTest, ListenOnlyNodeCannotSend) {
  auto sent = q7::test::runProgram(tool(), {"send", "PCAN_USBBUS2", "-b", "250000", "--listen-only", "123#01"});
  EXPECT_EQ(sent.exitCode, 1);
  // The text names the send step, so the channel did open and the refusal came with the frame.
  // Comparing the whole output also rules out further messages.
  EXPECT_EQ(sent.err, "error: PCAN_USBBUS2: send: invalid operation\n");
}

// The rates go to the library as PCAN initialisation values, and the hook returns what it decoded
// from them. A mistake in either direction shows as a different rate.
TEST_F(VcanBusTest, DecodesTheInitialisationBackToBothRates) {
  auto getBitrates = hook<decltype(&Q7VCAN_GetBitrates)>("Q7VCAN_GetBitrates");
  ASSERT_TRUE(getBitrates);
  struct Case {
    std::uint32_t nominal;
    std::uint16_t nominalSp;
    std::uint32_t data;
    std::uint16_t dataSp;
  };
  const Case cases[] = {{500000, 0, 2000000, 0},  {125000, 0, 500000, 0}, {50000, 0, 8000000, 0},
                        {1000000, 0, 5000000, 0}, {500000, 875, 2000000, 800}};
  for (const auto& c : cases) {
    CanChannelConfig config = fdConfig(c.nominal, c.data);
    config.nominal->samplePoint = c.nominalSp;
    config.data->samplePoint = c.dataSp;
    // The channel is destroyed at the end of each round, which frees the handle to be initialised
    // again with other rates.
    auto channel = open(config);
    std::uint32_t nominal = 0, data = 0;
    // Starts at the opposite of the expected value, as does the 1 in the classic loop below, so an
    // output the hook left untouched fails the test.
    int fd = 0;
    ASSERT_EQ(getBitrates(*parsePcanChannelName("PCAN_USBBUS1"), &nominal, &data, &fd), 0u);
    EXPECT_EQ(nominal, c.nominal);
    EXPECT_EQ(data, c.data);
    EXPECT_EQ(fd, 1);
  }
  // The uneven rates are whole divisions of the 8 MHz bit timing clock with the fraction dropped:
  // 8000000 / 84 gives 95238 and 8000000 / 96 gives 83333. The decoding has to drop it the same
  // way.
  for (std::uint32_t rate : {1000000u, 800000u, 500000u, 250000u, 125000u, 100000u, 95238u, 83333u, 50000u, 47619u,
                             33333u, 20000u, 10000u, 5000u}) {
    CanChannelConfig config;
    config.interfaceName = "PCAN_USBBUS2";
    config.nominal = CanBitTiming{rate, 0};
    auto channel = open(config);
    std::uint32_t nominal = 0, data = 0;
    int fd = 1;
    ASSERT_EQ(getBitrates(*parsePcanChannelName("PCAN_USBBUS2"), &nominal, &data, &fd), 0u);
    EXPECT_EQ(nominal, rate);
    EXPECT_EQ(fd, 0);
  }
}

TEST_F(VcanBusTest, HooksShowThroughTheChannel) {
  const auto handle = *parsePcanChannelName("PCAN_USBBUS3");
  CanChannelConfig config;
  config.interfaceName = "PCAN_USBBUS3";
  config.nominal = CanBitTiming{500000, 0};
  // Leaves a send no time to wait for room, so the full queue is reported at once.
  config.sendTimeoutMs = 0;
  Sink sink;
  auto channel = open(config, &sink);
  ASSERT_TRUE(channel);
  const CanFrame frame = parseFrame("7F0#FF00").value();

  ASSERT_EQ(hook<decltype(&Q7VCAN_SetTransmitQueueFull)>("Q7VCAN_SetTransmitQueueFull")(handle, 1), 0u);
  auto full = channel->send(frame);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message, "PCAN_USBBUS3: transmit queue full");
  hook<decltype(&Q7VCAN_SetTransmitQueueFull)>("Q7VCAN_SetTransmitQueueFull")(handle, 0);
  EXPECT_TRUE(channel->send(frame));

  hook<decltype(&Q7VCAN_SetBusOff)>("Q7VCAN_SetBusOff")(handle, 1);
  // The bus state is learned in the background, so the test waits for the event before it asks for
  // busState().
  ASSERT_TRUE(sink.waitFor([](const Sink& s) { return !s.events_.empty(); }));
  EXPECT_EQ(channel->busState(), BusState::busOff);
  EXPECT_EQ(channel->send(frame).error().message, "PCAN_USBBUS3: send: bus off");
  // Cleared before the adapter is unplugged, so that the next failed send is due to the missing
  // hardware and not to bus off.
  hook<decltype(&Q7VCAN_SetBusOff)>("Q7VCAN_SetBusOff")(handle, 0);

  hook<decltype(&Q7VCAN_SetUnplugged)>("Q7VCAN_SetUnplugged")(handle, 1);
  // Looks at the last event, not just at any, because the list already holds the bus-off change
  // and may gain another when that is cleared.
  ASSERT_TRUE(sink.waitFor([](const Sink& s) {
    return !s.events_.empty() && s.events_.back().kind == BusEventKind::deviceError;
  }));
  EXPECT_EQ(sink.events_.back().code, pcan::PCAN_ERROR_ILLHW);
  EXPECT_EQ(channel->send(frame).error().code, ErrorCode::notFound);
  channel->close();
  EXPECT_EQ(channel->statistics().busOffEvents, 1u);
  // Of the four sends, the ones refused for a full queue, bus off and the unplugged adapter don't
  // count; the single success does.
  EXPECT_EQ(channel->statistics().txFrames, 1u);
}

// A reader that comes late still sees when each frame reached the bus, as an
// adapter's timestamps show it.
TEST_F(VcanBusTest, AHeldReaderKeepsTheFramesArrivalSpacing) {
  // The raw API is used because it reads only when asked. The frames wait in the library until all
  // three are sent, which an adapter channel with its own receive thread would not allow.
  const PcanApi* api = pcanApi().value();
  const auto handle = *parsePcanChannelName("PCAN_USBBUS3");
  ASSERT_EQ(api->initialize(handle, 0x001C, 0, 0, 0), pcan::PCAN_ERROR_OK); // 500 kbit/s
  // Each tool run has ended before the pause begins, so neighbouring frames are at least 300 ms
  // apart on the bus.
  for (const char* text : {"123#01", "123#02", "123#03"}) {
    auto sent = q7::test::runProgram(tool(), {"send", "PCAN_USBBUS3", "-b", "500000", text});
    ASSERT_EQ(sent.exitCode, 0) << sent.err;
    std::this_thread::sleep_for(300ms);
  }
  std::vector<std::uint64_t> times;
  for (int i = 0; i < 3; ++i) {
    pcan::TPCANMsg message{};
    pcan::TPCANTimestamp stamp{};
    ASSERT_EQ(api->read(handle, &message, &stamp), pcan::PCAN_ERROR_OK);
    EXPECT_EQ(message.DATA[0], i + 1);
    // Joins the three parts into microseconds. The overflow count is widened to 64 bits before the
    // shift: with overflow 1, millis 5 and micros 250 the result is 4294967301250.
    times.push_back((stamp.millis + (std::uint64_t{stamp.millis_overflow} << 32)) * 1000 + stamp.micros);
  }
  pcan::TPCANMsg none{};
  EXPECT_EQ(api->read(handle, &none, nullptr), pcan::PCAN_ERROR_QRCVEMPTY);
  api->uninitialize(handle);
  // The reads above follow one another directly, so stamps taken at reading time would lie close
  // together. There is only a lower bound, since starting the tool adds an unknown delay.
  for (int i = 1; i < 3; ++i) EXPECT_GE(times[i] - times[i - 1], 300000u) << i;
}

// What programs written for PCAN-Basic ask before and after they open a channel.
TEST_F(VcanBusTest, AnswersWhatPcanBasicProgramsAsk) {
  using namespace q7::pcan;
  const PcanApi* api = pcanApi().value();
  const auto usb1 = *parsePcanChannelName("PCAN_USBBUS1");
  const auto usb9 = *parsePcanChannelName("PCAN_USBBUS9"); // not offered

  char text[kErrorTextBuffer] = {};
  ASSERT_EQ(api->getValue(PCAN_NONEBUS, PCAN_API_VERSION, text, sizeof text), PCAN_ERROR_OK);
  unsigned major = 0, minor = 0;
  ASSERT_EQ(std::sscanf(text, "%u.%u", &major, &minor), 2) << text;
  // Version 4.2 becomes 402 and 4.10 becomes 410, so minor numbers compare as numbers and not as
  // text.
  EXPECT_GE(major * 100 + minor, 402u) << text;
  // Three bytes can't hold the version text; the library must refuse instead of cutting it short.
  EXPECT_EQ(api->getValue(PCAN_NONEBUS, PCAN_API_VERSION, text, 3), PCAN_ERROR_ILLPARAMVAL);

  std::uint32_t value = 99;
  ASSERT_EQ(api->getValue(usb1, PCAN_CHANNEL_CONDITION, &value, sizeof value), PCAN_ERROR_OK);
  EXPECT_EQ(value, PCAN_CHANNEL_AVAILABLE);
  ASSERT_EQ(api->getValue(usb9, PCAN_CHANNEL_CONDITION, &value, sizeof value), PCAN_ERROR_OK);
  EXPECT_EQ(value, PCAN_CHANNEL_UNAVAILABLE);
  ASSERT_EQ(api->getValue(usb1, PCAN_CHANNEL_FEATURES, &value, sizeof value), PCAN_ERROR_OK);
  EXPECT_EQ(value, FEATURE_FD_CAPABLE);
  ASSERT_EQ(api->getValue(usb1, PCAN_DEVICE_ID, &value, sizeof value), PCAN_ERROR_OK);
  EXPECT_EQ(value, 1u);
  // An unoffered channel still has a condition, but a question about its hardware is an error.
  EXPECT_EQ(api->getValue(usb9, PCAN_DEVICE_ID, &value, sizeof value), PCAN_ERROR_ILLHW);
  ASSERT_EQ(api->getValue(usb1, PCAN_HARDWARE_NAME, text, sizeof text), PCAN_ERROR_OK);
  EXPECT_STREQ(text, "q7vcan");

  // Flags of an open channel: refused before it is open, and for values other than on and off.
  value = PCAN_PARAMETER_ON;
  EXPECT_EQ(api->setValue(usb1, PCAN_ALLOW_ERROR_FRAMES, &value, sizeof value), PCAN_ERROR_INITIALIZE);
  ASSERT_EQ(api->initialize(usb1, 0x001C, 0, 0, 0), PCAN_ERROR_OK);
  for (TPCANParameter flag : {PCAN_ALLOW_ERROR_FRAMES, PCAN_ALLOW_STATUS_FRAMES, PCAN_ALLOW_RTR_FRAMES,
                              PCAN_RECEIVE_STATUS, PCAN_BUSOFF_AUTORESET, PCAN_CHANNEL_IDENTIFYING}) {
    value = PCAN_PARAMETER_ON;
    EXPECT_EQ(api->setValue(usb1, flag, &value, sizeof value), PCAN_ERROR_OK) << int(flag);
    value = 7;
    EXPECT_EQ(api->setValue(usb1, flag, &value, sizeof value), PCAN_ERROR_ILLPARAMVAL) << int(flag);
  }
  // Reset first, so that reading back "on" proves two things: the value was really written, and
  // the refused 7 did not change the flag.
  value = 0;
  ASSERT_EQ(api->getValue(usb1, PCAN_ALLOW_ERROR_FRAMES, &value, sizeof value), PCAN_ERROR_OK);
  EXPECT_EQ(value, PCAN_PARAMETER_ON);
  ASSERT_EQ(api->getValue(usb1, PCAN_BUSSPEED_NOMINAL, &value, sizeof value), PCAN_ERROR_OK);
  EXPECT_EQ(value, 500000u);
  std::uint16_t btr0btr1 = 0;
  ASSERT_EQ(api->getValue(usb1, PCAN_BITRATE_INFO, &btr0btr1, sizeof btr0btr1), PCAN_ERROR_OK);
  // 0x001C stands for prescaler 1 and 16 time quanta per bit, and 8 MHz / 16 is the 500000 read
  // above.
  EXPECT_EQ(btr0btr1, 0x001C);

  // RTR frames held back, then a filter that lets one identifier through.
  value = PCAN_PARAMETER_OFF;
  ASSERT_EQ(api->setValue(usb1, PCAN_ALLOW_RTR_FRAMES, &value, sizeof value), PCAN_ERROR_OK);
  auto sent = q7::test::runProgram(tool(), {"send", "PCAN_USBBUS1", "-b", "500000", "7E0#R8", "123#01"});
  ASSERT_EQ(sent.exitCode, 0) << sent.err;
  TPCANMsg message{};
  // One read must step over the held-back 7E0#R8 and return 123#01, not report an empty queue in
  // between.
  ASSERT_EQ(api->read(usb1, &message, nullptr), PCAN_ERROR_OK);
  EXPECT_EQ(message.ID, 0x123u);
  auto filter = hook<CAN_FilterMessagesFn>("CAN_FilterMessages");
  ASSERT_TRUE(filter);
  // The range includes both ends: 0x123 lies below it and is dropped, 0x234 lies inside and is the
  // one frame the next read returns.
  ASSERT_EQ(filter(usb1, 0x200, 0x2FF, PCAN_MODE_STANDARD), PCAN_ERROR_OK);
  sent = q7::test::runProgram(tool(), {"send", "PCAN_USBBUS1", "-b", "500000", "123#02", "234#03"});
  ASSERT_EQ(sent.exitCode, 0) << sent.err;
  ASSERT_EQ(api->read(usb1, &message, nullptr), PCAN_ERROR_OK);
  EXPECT_EQ(message.ID, 0x234u);
  EXPECT_EQ(api->read(usb1, &message, nullptr), PCAN_ERROR_QRCVEMPTY);
  api->uninitialize(usb1);

  // A text for every status the library gives; a code of several bits is asked bit by bit.
  auto errorText = hook<CAN_GetErrorTextFn>("CAN_GetErrorText");
  ASSERT_TRUE(errorText);
  for (TPCANStatus status :
       {PCAN_ERROR_OK, PCAN_ERROR_XMTFULL, PCAN_ERROR_OVERRUN, PCAN_ERROR_BUSLIGHT, PCAN_ERROR_BUSHEAVY,
        PCAN_ERROR_BUSOFF, PCAN_ERROR_QRCVEMPTY, PCAN_ERROR_QOVERRUN, PCAN_ERROR_QXMTFULL, PCAN_ERROR_REGTEST,
        PCAN_ERROR_NODRIVER, PCAN_ERROR_HWINUSE, PCAN_ERROR_NETINUSE, PCAN_ERROR_ILLHW, PCAN_ERROR_ILLNET,
        PCAN_ERROR_ILLCLIENT, PCAN_ERROR_RESOURCE, PCAN_ERROR_ILLPARAMTYPE, PCAN_ERROR_ILLPARAMVAL,
        PCAN_ERROR_UNKNOWN, PCAN_ERROR_ILLDATA, PCAN_ERROR_BUSPASSIVE, PCAN_ERROR_ILLMODE, PCAN_ERROR_CAUTION,
        PCAN_ERROR_INITIALIZE, PCAN_ERROR_ILLOPERATION}) {
    // Emptied each round, so the text of the previous status can't pass for this one.
    text[0] = '\0';
    EXPECT_EQ(errorText(status, PCAN_LANGUAGE_ENGLISH, text), PCAN_ERROR_OK) << status;
    EXPECT_GT(std::strlen(text), 5u) << status;
  }
  EXPECT_EQ(errorText(PCAN_ERROR_QRCVEMPTY, PCAN_LANGUAGE_NEUTRAL, text), PCAN_ERROR_OK);
  EXPECT_STREQ(text, "Receive queue is empty.");
  EXPECT_EQ(errorText(PCAN_ERROR_BUSOFF | PCAN_ERROR_QOVERRUN, PCAN_LANGUAGE_ENGLISH, text), PCAN_ERROR_ILLPARAMVAL);
}

TEST_F(VcanBusTest, ListsTheOfferedChannels) {
  ::setenv("Q7_VCAN_CHANNELS", "PCAN_USBBUS2, pcan-lanbus3,bogus", 1);
  // Of the three entries, the blank, the lower case and the hyphen are accepted and turned into
  // canonical names, while the unknown one is left out without an error.
  auto channels = pcanAdapter().listChannels();
  ASSERT_TRUE(channels) << channels.error().message;
  ASSERT_EQ(channels.value().size(), 2u);
  EXPECT_EQ(channels.value()[0].name, "PCAN_USBBUS2");
  EXPECT_EQ(channels.value()[0].description, "q7vcan #1, CAN FD");
  EXPECT_EQ(channels.value()[1].name, "PCAN_LANBUS3");

  CanChannelConfig config;
  config.interfaceName = "PCAN_USBBUS1"; // not offered now
  config.nominal = CanBitTiming{500000, 0};
  // Making the channel succeeds even for a name that is not offered; the failure belongs to
  // open().
  auto channel = pcanAdapter().openChannel(config).value();
  auto opened = channel->open();
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().code, ErrorCode::notFound);
  EXPECT_EQ(opened.error().message,
            "cannot open PCAN_USBBUS1: PCAN channel not found (adapter connected? channel name, e.g. PCAN_USBBUS1?)");
}

TEST_F(VcanBusTest, RefusesARegistryOthersCanEnter) {
  const auto shared = dir_ / "shared";
  std::filesystem::create_directory(shared);
  ::chmod(shared.c_str(), 0755);
  ::setenv("Q7_VCAN_DIR", shared.c_str(), 1);
  // The tool takes the shared folder from the environment set above. Mode 0755 lets other users
  // in, so the library must refuse it and the send ends before a frame goes out.
  auto sent = q7::test::runProgram(tool(), {"send", "PCAN_USBBUS1", "-b", "500000", "123#01"});
  EXPECT_EQ(sent.exitCode, 1);
  EXPECT_NE(sent.err.find("q7vcan: " + shared.string() + " is not a private folder of this user (mode 0700)"),
            std::string::npos)
      << sent.err;
  // Standard error holds two messages: the library's own line with the reason, and the tool's line
  // with the text of the PCAN status. They are searched one by one, so neither their order nor
  // other output matters.
  EXPECT_NE(sent.err.find("error: cannot open PCAN_USBBUS1: a resource (FIFO, client, timeout) cannot be created"),
            std::string::npos)
      << sent.err;
}

TEST_F(VcanBusTest, ToolReportsAMissingLibrary) {
  ChildProcess::Options options;
  // Set for the child alone. This process keeps the fixture's path to the library.
  options.env["Q7_PCAN_LIBRARY"] = "/nonexistent";
  auto listed = q7::test::runProgram(tool(), {"list"}, options);
  EXPECT_EQ(listed.exitCode, 1);
  // The tool lies in bin/, the built library in lib/ beside it.
  EXPECT_EQ(listed.err,
            "error: /nonexistent not found: install the PEAK device driver (https://www.peak-system.com), it brings "
            "PCAN-Basic; for the virtual CAN bus set Q7_PCAN_LIBRARY to " +
                (tool().parent_path().parent_path() / "lib/libq7vcan.so").string() + "\n");
}

} // namespace
} // namespace q7::hal
