// The stand-in for the Windows API behaves as the plug-in expects of Windows.
#include <gtest/gtest.h>

#include <thread>

#include "winapi.h"

namespace {

class WinshimTest : public ::testing::Test {
 protected:
  void SetUp() override { winshim::reset(); }
  void TearDown() override { winshim::reset(); }
};

std::string classOf(HWND window) {
  char name[256];
  int n = GetClassNameA(window, name, 255);
  return std::string(name, static_cast<size_t>(n));
}

TEST_F(WinshimTest, NewChildGoesOnTopOfItsSiblings) {
  HWND top = CreateWindowExA(0, "Illustrator", "", 0, 0, 0, 100, 100, nullptr, nullptr, nullptr,
                             nullptr);
  HWND first = CreateWindowExA(0, "First", "", 0, 0, 0, 1, 1, top, nullptr, nullptr, nullptr);
  HWND second = CreateWindowExA(0, "Second", "", 0, 0, 0, 1, 1, top, nullptr, nullptr, nullptr);
  EXPECT_EQ(GetWindow(top, GW_CHILD), second);
  EXPECT_EQ(GetWindow(second, GW_HWNDNEXT), first);
  EXPECT_EQ(GetWindow(first, GW_HWNDNEXT), nullptr);
  EXPECT_EQ(FindWindowA("illustrator", nullptr), top);
  EXPECT_EQ(classOf(first), "First");
}

TEST_F(WinshimTest, ClassNameIsTruncatedToTheBuffer) {
  HWND w = CreateWindowExA(0, "OWL.Document", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                           nullptr);
  char name[5] = {'x', 'x', 'x', 'x', 'x'};
  EXPECT_EQ(GetClassNameA(w, name, 5), 4);
  EXPECT_STREQ(name, "OWL.");
}

TEST_F(WinshimTest, WindowRectIsInScreenCoordinates) {
  HWND top = CreateWindowExA(0, "Illustrator", "", 0, 10, 20, 1000, 800, nullptr, nullptr, nullptr,
                             nullptr);
  HWND view = CreateWindowExA(0, "OWL.Document", "", 0, 90, 30, 800, 600, top, nullptr, nullptr,
                              nullptr);
  RECT r{};
  ASSERT_TRUE(GetWindowRect(view, &r));
  EXPECT_EQ(r.left, 100);
  EXPECT_EQ(r.top, 50);
  EXPECT_EQ(r.right, 900);
  EXPECT_EQ(r.bottom, 650);
  EXPECT_FALSE(IsIconic(view));
  ShowWindow(view, SW_MINIMIZE);
  EXPECT_TRUE(IsIconic(view));
  DestroyWindow(top);
  EXPECT_FALSE(GetWindowRect(view, &r));
}

int gReceived = 0;
LRESULT CALLBACK countingProc(HWND, UINT message, WPARAM, LPARAM) {
  if (message == WM_USER) ++gReceived;
  return 0;
}

TEST_F(WinshimTest, MessagesPostedFromAnotherThreadReachTheOwnersQueue) {
  WNDCLASSA cls{};
  cls.lpfnWndProc = countingProc;
  cls.lpszClassName = "Counter";
  RegisterClassA(&cls);
  HWND w = CreateWindowExA(0, "Counter", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  std::thread poster([w] {
    for (int i = 0; i < 10; ++i) PostMessageW(w, WM_USER, 0, 0);
  });
  poster.join();
  gReceived = 0;
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  EXPECT_EQ(gReceived, 10);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(WinshimTest, MessageBoxIsRecordedAndAnsweredAtOnce) {
  EXPECT_EQ(MessageBoxA(nullptr, "text", "title", MB_OK | MB_ICONWARNING), IDOK);
  auto boxes = winshim::messageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "text");
  EXPECT_EQ(boxes[0].title, "title");
  EXPECT_EQ(boxes[0].style, 0x30u);
  EXPECT_EQ(boxes[0].owner, nullptr);
}

}  // namespace
