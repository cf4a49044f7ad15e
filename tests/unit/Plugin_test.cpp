// The message dispatch, start-up and the start command's checks, over a fake host.
#include "Plugin.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include "FakeHost.h"
#include "HostText.h"
#include "TestAccess.h"
#include "ViewGeometry.h"
#include "loopback_peer.h"
#include "winapi.h"

namespace {

// The six suites every message except the Access ones acquires, in the order they are expected:
// tests compare the first six entries of the host's acquisition order to this array index by
// index, so reordering it breaks them.
const char* const kCommandSuites[] = {host::kDocumentViewSuite, host::kGridSuite,
                                      host::kArtSuite,          host::kPathSuite,
                                      host::kLayerSuite,        host::kDocumentSuite};

// A local port at which nothing listens for as long as this object lives: bound, never listening,
// so a connection to it is refused and no other test can take it meanwhile.
class RefusingPort {
 public:
  // Binding to port 0 lets the system choose a free port, which getsockname then reads back; with
  // no listen call, a connection to it is refused. Any failing step throws.
  RefusingPort() {
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback::address(0);
    socklen_t length = sizeof address;
    if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("no local port");
    // sin_port is in network byte order, so it is converted before tests hand it to a Plugin.
    port = ntohs(address.sin_port);
  }
  // The port stays taken until this close, so no other test can listen on it while the object
  // lives.
  ~RefusingPort() { ::close(socket_); }
  // Copying is deleted so the one socket is closed only once.
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  uint16_t port = 0;

 private:
  int socket_ = -1;
};

// A sketch application for one connection: reads the request line, runs `beforeReply` (the user
// sketching), then answers `reply` as one line, or closes without a word when `reply` is empty.
// Gives up after a few seconds of silence.
class FakePeer {
 public:
  // Serves a single connection: the listener takes a backlog of one, and any failing step throws
  // before the serving thread exists.
  explicit FakePeer(std::string reply, std::function<void()> beforeReply = nullptr)
      : reply_(std::move(reply)), beforeReply_(std::move(beforeReply)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback::address(0);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("no local port");
    port = ntohs(address.sin_port);
    // The thread starts only once the listener is bound, listening and its port known, so serve
    // never sees a half-made listener.
    thread_ = std::thread([this] { serve(); });
  }
  // The thread is joined before the listener closes, so serve never waits on a closed descriptor.
  ~FakePeer() {
    finish();
    ::close(listener_);
  }
  FakePeer(const FakePeer&) = delete;
  FakePeer& operator=(const FakePeer&) = delete;

  // The request line as received, without its line feed.
  std::string request() {
    // Joining first means request_ is read only after serve has finished writing it; the call
    // blocks until the peer has answered, closed or timed out.
    finish();
    return request_;
  }

  uint16_t port = 0;

 private:
  // Waits up to 5000 ms; a timeout or a poll error both count as not readable.
  static bool readable(int socket) {
    pollfd ready{socket, POLLIN, 0};
    return ::poll(&ready, 1, 5000) == 1;
  }
  void serve() {
    // If no connection comes within the wait, the thread ends with request_ empty, so a test whose
    // command never connects does not hang.
    if (!readable(listener_)) return;
    int connection = ::accept(listener_, nullptr, nullptr);
    if (connection < 0) return;
    char byte = 0;
    // Reading byte by byte stops exactly at the line feed, which is not stored; silence, a closed
    // connection or a failed read also end the line.
    while (readable(connection) && ::recv(connection, &byte, 1, 0) == 1 && byte != '\n')
      request_ += byte;
    // Runs after the whole request line is in but before any reply, so a test can act while the
    // command is still waiting.
    if (beforeReply_) beforeReply_();
    // An empty reply closes the connection without sending a byte.
    if (!reply_.empty()) {
      const std::string line = reply_ + "\n";
      ::send(connection, line.data(), line.size(), 0);
    }
    ::close(connection);
  }
  // The joinable check lets both request() and the destructor call this; the second call does
  // nothing.
  void finish() {
    if (thread_.joinable()) thread_.join();
  }

  std::string reply_;
  std::function<void()> beforeReply_;
  std::string request_;
  int listener_ = -1;
  std::thread thread_;
};

// Each test gets a Plugin of its own, while the module's pluginInstance is saved and restored
// around the test.
class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Resetting the window shim drops windows and message boxes left over from earlier tests.
    winshim::reset();
    // Every test answers with a Plugin object of its own, as fresh as the module's first one.
    saved_ = pluginInstance;
    // Until a test picks another port, the command connects to the default one.
    useDravPort(kDravPort);
  }
  void TearDown() override {
    // The restored pointer no longer refers to plugin_, which is destroyed with the fixture after
    // this.
    pluginInstance = saved_;
    winshim::reset();
    // Start-up sets these module globals; clearing them keeps later tests from seeing a fake
    // host's suites.
    unicodeStringSuite = nullptr;
    blocksSuite = nullptr;
  }

  // Has the command connect to `port`: a Plugin object made for it answers every message from
  // now on, in place of the one before.
  void useDravPort(uint16_t port) {
    // Assigning destroys any Plugin made before, so pluginInstance must be repointed at once.
    plugin_ = std::make_unique<Plugin>(port);
    pluginInstance = plugin_.get();
  }

  host::ErrorCode send(const char* caller, const char* selector) {
    return dispatchMessage(caller, selector, host.message());
  }

  // The host's main window with a document view window `depth` generations below it.
  HWND showDocument(bool minimised = false, int height = 600) {
    // Main window, frame and view are created as parent and children; the height argument lets a
    // test make the view too short to use.
    HWND main = CreateWindowExA(0, kMainWindowClass, "", 0, 0, 0, 1200, 900, nullptr, nullptr,
                                nullptr, nullptr);
    HWND frame = CreateWindowExA(0, "OWL.DocumentWindow", "", 0, 10, 10, 1000, 800, main, nullptr,
                                 nullptr, nullptr);
    HWND view = CreateWindowExA(0, "OWL.Document", "", 0, 90, 40, 800, height, frame, nullptr,
                                nullptr, nullptr);
    // Only the view is minimised; the main window stays as created.
    if (minimised) ShowWindow(view, SW_MINIMIZE);
    // The main window is made foreground before the command runs.
    SetForegroundWindow(main);
    return view;
  }

  // Shared by send(); cases that need zeroed call counts make a FakeHost of their own.
  FakeHost host;

 private:
  Plugin* saved_ = nullptr;
  std::unique_ptr<Plugin> plugin_;
};

// ---------------------------------------------------------------------------------------------
// Dispatch.

struct DispatchCase {
  const char* caller;
  const char* selector;
  host::ErrorCode result;
  // True when the six command suites are each acquired once for the message.
  bool acquires;
  // True when the command itself runs, making host calls and showing one box.
  bool runsCommand;
};

TEST_F(PluginTest, DispatchTable) {
  // With these two settings only the command makes host calls, and it answers 7, so a result of 7
  // marks the one case that ran it.
  host.documentFlag = 1;  // the command refuses at once and answers the view function's code
  host.documentFlagResult = 7;
  const DispatchCase cases[] = {
      {"SP Access", "Unload", 0, false, false},     {"SP Access", "Reload", 0, false, false},
      {"SP Access", "Startup", 0, false, false},    {"SP Interface", "About", 0, true, false},
      {"SP Interface", "Shutdown", 0, true, false}, {"SP Interface", "Other", 0, true, false},
      {"AI Menu", "AI Other", 0, true, false},      {"AI Menu", "AI Go", 7, true, true},
      {"AI Tool", "AI Go", 0, true, false},         {"AI Go", "AI Menu", 0, true, false},
  };
  for (const DispatchCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.caller << " / " << c.selector);
    // The fixture's host is shared by all cases, so its records are cleared before each one.
    host.acquisitions.clear();
    host.acquisitionOrder.clear();
    host.clearCalls();
    winshim::clearMessageBoxes();
    EXPECT_EQ(send(c.caller, c.selector), c.result);
    for (const char* suite : kCommandSuites)
      EXPECT_EQ(host.acquisitions[suite], c.acquires ? 1 : 0) << suite;
    // Exactly six entries shows that none of these messages acquires a start-up suite.
    EXPECT_EQ(host.acquisitionOrder.size(), c.acquires ? 6u : 0u);  // no start-up suite
    // Handlers other than the command make no host call and show nothing; nothing is released.
    EXPECT_EQ(host.totalCalls() == 0, !c.runsCommand);
    EXPECT_EQ(winshim::messageBoxes().size(), c.runsCommand ? 1u : 0u);
  }
}

// The Access message acquires nothing, so three of the four messages count and each suite is
// acquired three times.
TEST_F(PluginTest, EveryMessageButAccessReacquiresTheSixSuitesInOrder) {
  send("SP Interface", "About");
  send("SP Access", "Reload");
  send("AI Menu", "AI Other");
  send("SP Interface", "Shutdown");
  for (const char* suite : kCommandSuites) EXPECT_EQ(host.acquisitions[suite], 3) << suite;
  ASSERT_GE(host.acquisitionOrder.size(), 6u);
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(host.acquisitionOrder[i], kCommandSuites[i]);
  // The Plugin holds the suite pointers from the latest acquisition.
  EXPECT_EQ(PluginTestAccess::gridSuite(*instance()), &host.grids);
  EXPECT_EQ(PluginTestAccess::documentSuite(*instance()), &host.documents);
}

// Clearing pluginInstance stands for the module's first message: the Access Startup leaves it
// null, the Access Unload makes it.
TEST_F(PluginTest, PluginObjectIsMadeByTheFirstMessageThatNeedsIt) {
  Plugin* saved = pluginInstance;
  pluginInstance = nullptr;
  send("SP Access", "Startup");
  EXPECT_EQ(pluginInstance, nullptr);
  send("SP Access", "Unload");
  Plugin* made = pluginInstance;
  EXPECT_NE(made, nullptr);
  send("SP Interface", "Shutdown");
  send("SP Access", "Unload");
  EXPECT_EQ(pluginInstance, made);  // neither Shutdown nor Unload destroys it
  // The test deletes the object itself, since neither handler sent here destroys it, then puts the
  // fixture's pointer back.
  delete made;
  pluginInstance = saved;
}

TEST_F(PluginTest, MessageWithoutHeaderOrStringsIsIgnored) {
  // A null message, caller or selector each return 0 and acquire nothing.
  EXPECT_EQ(dispatchMessage("SP Interface", "Startup", nullptr), 0);
  EXPECT_EQ(dispatchMessage(nullptr, "AI Go", host.message()), 0);
  EXPECT_EQ(dispatchMessage("AI Menu", nullptr, host.message()), 0);
  EXPECT_TRUE(host.acquisitions.empty());
}

// ---------------------------------------------------------------------------------------------
// Start-up.

TEST_F(PluginTest, StartupRegistersTheMenuItem) {
  EXPECT_EQ(send("SP Interface", "Startup"), 0);
  ASSERT_EQ(host.menuItems.size(), 1u);
  const FakeHost::MenuItem& item = host.menuItems[0];
  EXPECT_EQ(item.group, "View Utilities");
  EXPECT_EQ(item.name, "DRAV");
  EXPECT_EQ(item.text, "Start DRAV");
  EXPECT_EQ(item.options, 1);
  EXPECT_EQ(item.self, host.header.self);
  // The Plugin keeps the menu handle the fake host gave back.
  EXPECT_EQ(PluginTestAccess::menuItem(*instance()), reinterpret_cast<host::MenuItemHandle>(1));

  // The six suites, then the three start-up suites in their order.
  const std::vector<std::string> startup(host.acquisitionOrder.begin() + 6,
                                         host.acquisitionOrder.end());
  // After the six command suites come the three start-up suites, in this order.
  EXPECT_EQ(startup, (std::vector<std::string>{host::kMenuSuite, host::kUnicodeStringSuite,
                                               host::kBlocksSuite}));
  EXPECT_EQ(unicodeStringSuite, &host.texts);
  EXPECT_EQ(blocksSuite, &host.blocks);
  // Every text object made for the record is disposed of again.
  EXPECT_EQ(host.calls("text.1"), 1);
  EXPECT_EQ(host.calls("text.7"), 1);
  EXPECT_EQ(host.calls("text.4"), 2);
  EXPECT_TRUE(host.liveTexts.empty());
}

struct StartupFailure {
  const char* name;
  void (*arrange)(FakeHost&);
  // Rising counts show how far start-up got before the step that failed.
  int textCalls;  // host text calls before start-up stopped
};

// Whatever fails, dispatch answers 0, registers no menu item, leaves no live text and shows no
// box.
TEST_F(PluginTest, StartupAnswersZeroWhateverFailsAndRegistersNothing) {
  const StartupFailure cases[] = {
      {"menu suite refused", [](FakeHost& h) { h.refusedSuites.insert(host::kMenuSuite); }, 0},
      {"text suite refused", [](FakeHost& h) { h.refusedSuites.insert(host::kUnicodeStringSuite); },
       0},
      {"blocks suite refused", [](FakeHost& h) { h.refusedSuites.insert(host::kBlocksSuite); }, 0},
      {"blocks suite without a table",
       [](FakeHost& h) { h.emptySuites.insert(host::kBlocksSuite); }, 0},
      {"text not made", [](FakeHost& h) { h.textMakeResult = 9; }, 1},
      {"text not copied", [](FakeHost& h) { h.textCopyResult = 9; }, 3},
      {"menu item refused", [](FakeHost& h) { h.addMenuResult = 9; }, 4},
  };
  for (const StartupFailure& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh host per case, so each failure's call counts start at zero.
    FakeHost fresh;
    c.arrange(fresh);
    EXPECT_EQ(dispatchMessage("SP Interface", "Startup", fresh.message()), 0);
    EXPECT_TRUE(fresh.menuItems.empty());
    EXPECT_EQ(fresh.calls("text.1") + fresh.calls("text.7") + fresh.calls("text.4"), c.textCalls);
    EXPECT_TRUE(fresh.liveTexts.empty());
    EXPECT_TRUE(winshim::messageBoxes().empty());
  }
}

TEST_F(PluginTest, StartupHandlerReportsTheHostsCode) {
  host.textMakeResult = 9;
  Plugin plugin;
  // Called directly, the handler returns the host's code, where dispatch answered 0.
  EXPECT_EQ(plugin.onStartup(host.message()), 9);
  host.textMakeResult = 0;
  host.addMenuResult = 4;
  EXPECT_EQ(plugin.onStartup(host.message()), 4);
}

// Copying and assigning each make a host text: a, b and c are live, so assigning to c must have
// disposed of its "xy" text.
TEST_F(PluginTest, HostTextCopiesAndDisposesThroughTheSuite) {
  unicodeStringSuite = &host.texts;
  {
    HostText a("abc", 3);
    HostText b(a);
    HostText c("xy", 2);
    c = b;
    EXPECT_EQ(host.liveTexts.size(), 3u);
    EXPECT_EQ(host.liveTexts[reinterpret_cast<uintptr_t>(c.handle())], "abc");
    host.textCopyResult = 5;
    // A refused copy throws HostError carrying the host's code, and d adds no live text.
    try {
      HostText d(a);
      FAIL() << "a refused copy must throw";
    } catch (const HostError& e) {
      EXPECT_EQ(e.code, 5);
    }
  }
  // Leaving the scope disposes of every text, including the ones made by copy and assignment.
  EXPECT_TRUE(host.liveTexts.empty());
  unicodeStringSuite = nullptr;
  // Without the text suite set, making a HostText throws.
  EXPECT_THROW(HostText("abc", 3), HostError);
}

// ---------------------------------------------------------------------------------------------
// The start command's checks and warning boxes.

struct BoxCase {
  const char* name;
  int32_t documentFlag;
  bool window;
  bool minimised;
  int height;
  const char* text;
  // Checked by window class, since the owner is a window the test made.
  const char* owner;  // class of the owner window, or null for none
  bool sessionAttempted;
};

TEST_F(PluginTest, WarningBoxesAndTheirOwners) {
  const BoxCase cases[] = {
      {"no document", 1, true, false, 600, "Unable to find document", "Illustrator", false},
      {"minimised view", 0, true, true, 600, "Unable to find document.", "OWL.Document", false},
      {"no view window", 0, false, false, 600, "Unbale to find document", nullptr, false},
      {"view 16 pixels high", 0, true, false, 16, "Unbale to find document", nullptr, false},
      {"no session", 0, true, false, 600, "Unable to start DRAV", nullptr, true},
  };
  for (const BoxCase& c : cases) {
    SCOPED_TRACE(c.name);
    winshim::reset();
    FakeHost fresh;
    fresh.documentFlag = c.documentFlag;
    // Every case answers this code, the session failure included.
    fresh.documentFlagResult = 3;
    // Without a view window, only a main window exists, and it is made foreground.
    if (c.window)
      showDocument(c.minimised, c.height);
    else
      SetForegroundWindow(CreateWindowExA(0, kMainWindowClass, "", 0, 0, 0, 100, 100, nullptr,
                                          nullptr, nullptr, nullptr));
    // A refusing port makes the session case fail at once instead of waiting for a reply.
    RefusingPort refusing;
    useDravPort(refusing.port);
    EXPECT_EQ(dispatchMessage("AI Menu", "AI Go", fresh.message()), 3);

    const std::vector<winshim::MessageBoxRecord> boxes = winshim::messageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, c.text);
    EXPECT_EQ(boxes[0].title, "DRAV information");
    EXPECT_EQ(boxes[0].style, 0x30u);
    if (c.owner == nullptr) {
      EXPECT_EQ(boxes[0].owner, nullptr);
    } else {
      ASSERT_NE(boxes[0].owner, nullptr);
      char cls[256] = {};
      GetClassNameA(boxes[0].owner, cls, 255);
      EXPECT_STREQ(cls, c.owner);
    }
    // The mapping is computed only once the view window is known.
    EXPECT_EQ(fresh.calls("view.7") > 0, c.sessionAttempted);
    EXPECT_TRUE(fresh.art.empty());
  }
}

TEST_F(PluginTest, GridSettingsAreReadOnlyWhenBothGridAnswersAreYes) {
  showDocument();
  RefusingPort refusing;
  useDravPort(refusing.port);
  // All four combinations of the two grid answers are tried.
  for (int shown = 0; shown <= 1; ++shown)
    for (int snapping = 0; snapping <= 1; ++snapping) {
      SCOPED_TRACE(testing::Message() << "shown " << shown << " snapping " << snapping);
      FakeHost fresh;
      fresh.gridShown = shown;
      fresh.snapping = snapping;
      dispatchMessage("AI Menu", "AI Go", fresh.message());
      // Both grid questions are asked once each; the third grid call happens only when both
      // answers are 1.
      EXPECT_EQ(fresh.calls("grid.5"), 1);
      EXPECT_EQ(fresh.calls("grid.6"), 1);
      EXPECT_EQ(fresh.calls("grid.1"), shown && snapping ? 1 : 0);
    }
}

// Refusing any suite the command uses ends it with 0, no host call at all and the start-failure
// box.
TEST_F(PluginTest, MissingSuiteEndsTheCommandBeforeAnyCall) {
  for (const char* suite : kCommandSuites) {
    if (std::string(suite) == host::kDocumentSuite) continue;  // never called
    SCOPED_TRACE(suite);
    winshim::reset();
    showDocument();
    FakeHost fresh;
    fresh.refusedSuites.insert(suite);
    EXPECT_EQ(dispatchMessage("AI Menu", "AI Go", fresh.message()), 0);
    EXPECT_EQ(fresh.totalCalls(), 0);
    ASSERT_EQ(winshim::messageBoxes().size(), 1u);
    EXPECT_EQ(winshim::messageBoxes()[0].text, "Unable to start DRAV");
  }
}

// The hook runs a second AI Go while the first is still inside a host call: it answers 0 without
// running, so that host call happens once and only one box appears.
TEST_F(PluginTest, CommandChosenAgainWhileRunningIsRefused) {
  host.documentFlag = 1;
  host.documentFlagResult = 6;
  host::ErrorCode inner = -1;
  host.duringDocumentFlag = [&] {
    // The hook clears itself first so the nested run does not set off the hook again.
    host.duringDocumentFlag = nullptr;
    inner = send("AI Menu", "AI Go");
  };
  EXPECT_EQ(send("AI Menu", "AI Go"), 6);
  EXPECT_EQ(inner, 0);
  EXPECT_EQ(host.calls("view.21"), 1);
  EXPECT_EQ(winshim::messageBoxes().size(), 1u);  // the outer command's box only

  // Once the first run has ended, the command runs again.
  EXPECT_EQ(send("AI Menu", "AI Go"), 6);
  EXPECT_EQ(host.calls("view.21"), 2);
}

// Any exception ends the command with the host's held code, 5 here; only bad_alloc shows a box,
// with no owner.
TEST_F(PluginTest, ExceptionEndsTheCommandWithTheHeldCodeAndABoxOnlyForWantOfMemory) {
  struct Case {
    const char* name;
    std::function<void()> fail;
    const char* box;  // or null for none
  };
  const Case cases[] = {
      {"host failure", [] { throw std::runtime_error("host failure"); }, nullptr},
      {"out of memory", [] { throw std::bad_alloc(); }, "Unable to start DRAV"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    winshim::reset();
    showDocument();
    FakeHost fresh;
    fresh.documentFlagResult = 5;
    // The hook throws from inside a host view call.
    fresh.duringNthView = c.fail;
    EXPECT_EQ(dispatchMessage("AI Menu", "AI Go", fresh.message()), 5);
    const std::vector<winshim::MessageBoxRecord> boxes = winshim::messageBoxes();
    ASSERT_EQ(boxes.size(), c.box ? 1u : 0u);
    if (c.box) {
      EXPECT_EQ(boxes[0].text, c.box);
      EXPECT_EQ(boxes[0].owner, nullptr);
    }
    EXPECT_TRUE(fresh.art.empty());
    // The command is marked as no longer running after the exception, so the next choice is not
    // refused.
    EXPECT_FALSE(PluginTestAccess::commandRunning(*instance()));
  }
}

// ---------------------------------------------------------------------------------------------
// Whole commands against a sketch application.

const char kLine[] = R"(<line><start x="20" y="480" z="0"/><end x="60" y="480" z="0"/></line>)";

// Zoom 2 gives the viewport-to-model matrix m00 of 1/2 = 0.5; grid spacing 72 over 8 subdivisions
// gives the grid matrix m00 of 72 / 8 = 9, and 8 is sent as the scale factor.
TEST_F(PluginTest, SessionSendsTheViewAndGridAndDrawsEveryShape) {
  showDocument();  // 800 x 600 at (100, 50) on the screen
  host.originX = 10;
  host.originY = 500;
  host.zoom = 2;
  host.gridShown = 1;
  host.snapping = 1;
  host.gridSpacing = 72.0f;
  host.gridSubdivisions = 8;
  FakePeer peer(std::string("<drav><shape>") + kLine + "</shape><shape>" + kLine +
                R"(<circle><center x="100" y="400" z="0"/>)"
                R"(<radius start="0" end="6.283185307179586">40</radius></circle>)" +
                "</shape></drav>");
  useDravPort(peer.port);
  EXPECT_EQ(send("AI Menu", "AI Go"), 0);

  // request() waits for the peer's thread, so the request is complete before it is searched.
  const std::string request = peer.request();
  EXPECT_NE(request.find(R"(<viewport_information height="585" width="800" x="100" y="50"/>)"),
            std::string::npos)
      << request;
  EXPECT_NE(request.find(R"(<viewport_space_to_model_space_mapping_matrix m00="0.5" )"),
            std::string::npos)
      << request;
  EXPECT_NE(request.find(R"(<unit_grid_space_to_model_space_mapping_matrix m00="9" )"),
            std::string::npos)
      << request;
  EXPECT_NE(request.find("<derivational_scale_factor>8</derivational_scale_factor>"),
            std::string::npos)
      << request;

  EXPECT_TRUE(winshim::messageBoxes().empty());
  ASSERT_EQ(host.art.size(), 2u);
  EXPECT_EQ(host.art[0].segments.size(), 2u);
  EXPECT_EQ(host.art[1].segments.size(), 7u);  // the line's two anchors, the circle's five
}

TEST_F(PluginTest, MemoryRunningOutWhileDrawingShowsTheBoxAndKeepsTheArtDrawn) {
  showDocument();
  // The view is asked for by the mapping, by the session, then once per stroke: the second
  // stroke finds no memory.
  int asked = 0;
  // Counting view requests as the comment above lays out, the fourth is the second stroke's, which
  // throws.
  host.duringNthView = [&asked] {
    if (++asked == 4) throw std::bad_alloc();
  };
  FakePeer peer(std::string("<drav><shape>") + kLine + "</shape><shape>" + kLine +
                "</shape></drav>");
  useDravPort(peer.port);
  // The command answers 0 and keeps the first stroke's path of two segments, showing the box for
  // want of memory.
  EXPECT_EQ(send("AI Menu", "AI Go"), 0);
  const std::vector<winshim::MessageBoxRecord> boxes = winshim::messageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Unable to start DRAV");
  ASSERT_EQ(host.art.size(), 1u);
  EXPECT_EQ(host.art[0].segments.size(), 2u);
}

// A host window whose procedure, while the command waits for the sketch application, has the host
// send a message of its own, for which the host refuses every suite.
struct NestedMessage {
  const char* caller;
  const char* selector;
};
// Globals, since a window procedure cannot capture test state.
FakeHost* gNestingHost = nullptr;
NestedMessage gNested{};
// Atomic because the window procedure sets it on the command's thread while the peer's thread
// polls it.
std::atomic<bool> gNestedSent{false};

// Runs only if the command dispatches window messages while waiting for the reply; the host
// refuses all six suites for the nested message, then accepts them again.
LRESULT CALLBACK nestingProc(HWND, UINT message, WPARAM, LPARAM) {
  if (message == WM_USER && gNestingHost != nullptr) {
    for (const char* suite : kCommandSuites) gNestingHost->refusedSuites.insert(suite);
    dispatchMessage(gNested.caller, gNested.selector, gNestingHost->message());
    gNestingHost->refusedSuites.clear();
    gNestedSent = true;
  }
  return 0;
}

// Whichever message nests, the command draws with the suites it acquired at its start, while the
// host still counts the nested acquisitions.
TEST_F(PluginTest, NestedMessageNeverChangesTheSuitesOfTheRunningCommand) {
  const NestedMessage cases[] = {
      {"SP Interface", "Shutdown"},
      {"SP Interface", "About"},
      {"AI Menu", "AI Go"},  // refused as a second run, but its suites are acquired first
      {"AI Menu", "AI Other"},
  };
  for (const NestedMessage& c : cases) {
    SCOPED_TRACE(testing::Message() << c.caller << " / " << c.selector);
    winshim::reset();
    showDocument();
    WNDCLASSA nesting{};
    nesting.lpfnWndProc = nestingProc;
    nesting.lpszClassName = "Nesting";
    // The class is registered again after each reset.
    ASSERT_NE(RegisterClassA(&nesting), 0);
    HWND window =
        CreateWindowExA(0, "Nesting", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    FakeHost fresh;
    gNestingHost = &fresh;
    gNested = c;
    gNestedSent = false;
    // The peer posts WM_USER and waits for the nested message to finish before replying, so the
    // nested dispatch happens while the command is waiting.
    FakePeer peer(std::string("<drav><shape>") + kLine + "</shape></drav>", [window] {
      PostMessageW(window, WM_USER, 0, 0);
      loopback::waitFor([] { return gNestedSent.load(); });
    });
    useDravPort(peer.port);
    EXPECT_EQ(dispatchMessage("AI Menu", "AI Go", fresh.message()), 0);
    // Cleared so a later WM_USER to this window dispatches nothing.
    gNestingHost = nullptr;
    EXPECT_TRUE(gNestedSent);

    // The command drew with the suites it started with.
    EXPECT_TRUE(winshim::messageBoxes().empty());
    ASSERT_EQ(fresh.art.size(), 1u);
    EXPECT_EQ(fresh.art[0].segments.size(), 2u);
    // The host saw both messages' acquisitions.
    for (const char* suite : kCommandSuites) EXPECT_EQ(fresh.acquisitions[suite], 2) << suite;

    // Once the command has ended, a message's acquisitions count again.
    fresh.refusedSuites.insert(host::kPathSuite);
    dispatchMessage("SP Interface", "About", fresh.message());
    EXPECT_EQ(PluginTestAccess::pathSuite(*instance()), nullptr);
    EXPECT_EQ(PluginTestAccess::artSuite(*instance()), &fresh.arts);
  }
}

TEST_F(PluginTest, SessionWithoutUsableReplyDrawsNothing) {
  struct Case {
    const char* name;
    const char* reply;
    bool box;
  };
  // Only a reply with no shapes draws nothing without a box; a closed connection or an incomplete
  // reply shows the start-failure box.
  const Case cases[] = {
      {"no shapes", "<drav></drav>", false},
      {"closed without a reply", "", true},
      {"incomplete reply", "<drav><shape>", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    winshim::reset();
    showDocument();
    FakeHost fresh;
    FakePeer peer(c.reply);
    useDravPort(peer.port);
    EXPECT_EQ(dispatchMessage("AI Menu", "AI Go", fresh.message()), 0);
    // Each case made a connection and sent a request before the reply failed.
    EXPECT_FALSE(peer.request().empty());
    EXPECT_TRUE(fresh.art.empty());
    const std::vector<winshim::MessageBoxRecord> boxes = winshim::messageBoxes();
    ASSERT_EQ(boxes.size(), c.box ? 1u : 0u);
    if (c.box) {
      EXPECT_EQ(boxes[0].text, "Unable to start DRAV");
    }
  }
}

// The host's main window asks its loop to quit when it is closed.
LRESULT CALLBACK closingMainProc(HWND, UINT message, WPARAM wParam, LPARAM) {
  // The close's wParam carries the exit code into the quit message.
  if (message == WM_CLOSE) PostQuitMessage(static_cast<int>(wParam));
  return 0;
}

TEST_F(PluginTest, HostClosedDuringTheWaitEndsTheCommandWithoutABox) {
  constexpr WPARAM kExitCode = 4;
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = closingMainProc;
  windowClass.lpszClassName = "Illustrator";
  ASSERT_NE(RegisterClassA(&windowClass), 0);
  // The main window made by showDocument is found by the class registered just above, which gives
  // it closingMainProc.
  HWND main = showDocument() != nullptr ? FindWindowA("Illustrator", nullptr) : nullptr;
  ASSERT_NE(main, nullptr);
  std::atomic<bool> peerSawEnd{false};
  std::string log;
  {
    // The user closes the host while the sketch application is still being used.
    loopback::Peer peer([&](int fd) {
      char byte = 0;
      // The request is read up to its line feed and discarded.
      while (::recv(fd, &byte, 1, 0) == 1 && byte != '\n') {
      }
      PostMessageW(main, WM_CLOSE, kExitCode, 0);
      // Records whether the command closed its end of the connection after the host began
      // quitting.
      peerSawEnd = loopback::seesEnd(fd);
    });
    useDravPort(peer.port());
    // Standard error is captured only around the command, so the count below sees just its lines.
    testing::internal::CaptureStderr();
    EXPECT_EQ(send("AI Menu", "AI Go"), 0);
    log = testing::internal::GetCapturedStderr();
  }
  // Checked after the scope above, where the peer object was destroyed.
  EXPECT_TRUE(peerSawEnd);
  EXPECT_TRUE(winshim::messageBoxes().empty());
  EXPECT_TRUE(host.art.empty());
  EXPECT_NE(log.find("host quitting"), std::string::npos) << log;
  // The command logs exactly one line when the host quits.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  // The host's own loop finds the quit, with its exit code.
  MSG msg;
  // The command leaves a quit message in the queue, so the host's own loop still ends with the
  // code the close carried.
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(msg.wParam, kExitCode);
}

}  // namespace
