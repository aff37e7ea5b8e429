// The viewer in a real window on an X server (Xvfb under ./test.sh), driven
// with XTest's pointer and keyboard: its caption and size, its frames against
// terrain-render's, turning with the mouse, and both ways of quitting.
#include "graphics.h"
#include "png_loader.h"
#include "support.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using Frame = std::vector<uint32_t>;

void Sleep(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int Shell(const std::string& command) {
    return std::system(command.c_str());
}

class ViewerWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        maps_ = new TempDir;
        const std::string dir = "'" + maps_->path() + "'";
        ASSERT_EQ(Shell(std::string(TERRAIN_GEN) + " --size 700 --seed 4 --out " + dir + " >/dev/null"), 0);
        for (int angle : {0, 30}) {
            const std::string out = maps_->Path("frame" + std::to_string(angle) + ".png");
            ASSERT_EQ(Shell("cd " + dir + " && " + TERRAIN_RENDER + " --camera 500,500," + std::to_string(angle) +
                            ",0 --out '" + out + "'"),
                      0);
        }
    }
    static void TearDownTestSuite() { delete maps_; }

    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr)
            GTEST_SKIP() << "no X server (./test.sh runs these tests under Xvfb)";
        display_ = XOpenDisplay(nullptr);
        ASSERT_NE(display_, nullptr);
        int event, error, major, minor;
        ASSERT_TRUE(XTestQueryExtension(display_, &event, &error, &major, &minor));
    }
    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (display_ != nullptr)
            XCloseDisplay(display_);
    }

    // Starts the viewer in the maps' folder and waits for its window. With
    // TERRAIN_WINDOWS_VIEWER set to the Windows build's terrain-viewer.exe,
    // that program runs instead, under wine.
    void StartViewer() {
        const char* windows = std::getenv("TERRAIN_WINDOWS_VIEWER");
        pid_ = fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            if (chdir(maps_->path().c_str()) == 0) {
                if (windows != nullptr)
                    execlp("wine", "wine", windows, static_cast<char*>(nullptr));
                else
                    execl(TERRAIN_VIEWER, TERRAIN_VIEWER, static_cast<char*>(nullptr));
            }
            _exit(127);
        }
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (window_ == 0 && Clock::now() < deadline) {
            window_ = FindWindow(DefaultRootWindow(display_), "Terrain raymarching");
            if (window_ == 0)
                Sleep(50);
        }
        ASSERT_NE(window_, 0u) << "no window captioned \"Terrain raymarching\"";
    }

    Window FindWindow(Window parent, const char* name) {
        Window root, up, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display_, parent, &root, &up, &children, &count))
            return 0;
        Window found = 0;
        for (unsigned i = 0; i < count && found == 0; ++i) {
            char* title = nullptr;
            if (XFetchName(display_, children[i], &title) && title != nullptr) {
                if (std::string(title) == name)
                    found = children[i];
                XFree(title);
            }
            if (found == 0)
                found = FindWindow(children[i], name);
        }
        if (children != nullptr)
            XFree(children);
        return found;
    }

    // The window's pixels as the screen shows them.
    Frame Screenshot() {
        XWindowAttributes attributes;
        XGetWindowAttributes(display_, window_, &attributes);
        int x = 0, y = 0;
        Window child;
        XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
        XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, 800, 600, AllPlanes, ZPixmap);
        Frame pixels;
        if (image == nullptr)
            return pixels;
        for (int row = 0; row < 600; ++row)
            for (int col = 0; col < 800; ++col)
                pixels.push_back(uint32_t(XGetPixel(image, col, row)) & 0xFFFFFFu);
        XDestroyImage(image);
        return pixels;
    }

    // Waits until the window shows one of the frames; returns its index or -1.
    int WaitForFrame(const std::vector<const Frame*>& frames, int seconds) {
        const auto deadline = Clock::now() + std::chrono::seconds(seconds);
        while (Clock::now() < deadline) {
            const Frame shot = Screenshot();
            for (size_t i = 0; i < frames.size(); ++i)
                if (shot == *frames[i])
                    return int(i);
            Sleep(50);
        }
        return -1;
    }

    // Waits for the viewer to end; its exit status, or -1 if it did not end.
    int WaitForExit(int seconds) {
        const auto deadline = Clock::now() + std::chrono::seconds(seconds);
        while (Clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = 0;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            Sleep(20);
        }
        return -1;
    }

    void PressEscape() {
        XSetInputFocus(display_, window_, RevertToPointerRoot, CurrentTime);
        const KeyCode escape = XKeysymToKeycode(display_, XK_Escape);
        XTestFakeKeyEvent(display_, escape, True, CurrentTime);
        XTestFakeKeyEvent(display_, escape, False, CurrentTime);
        XFlush(display_);
    }

    static TempDir* maps_;
    Display* display_ = nullptr;
    Window window_ = 0;
    pid_t pid_ = 0;
};

TempDir* ViewerWindow::maps_ = nullptr;

// The window's size and first frame, which equals terrain-render's; Escape
// ends the viewer with status 0.
TEST_F(ViewerWindow, ShowsTheHeadlessStartFrameAndQuitsOnEscape) {
    ASSERT_NO_FATAL_FAILURE(StartViewer());
    const Frame start = LoadFrame(maps_->Path("frame0.png"));
    ASSERT_EQ(WaitForFrame({&start}, 30), 0) << "the window never showed the start frame";
    // Measured once a frame is shown: SDL names its window before it sizes it.
    XWindowAttributes attributes;
    XGetWindowAttributes(display_, window_, &attributes);
    EXPECT_EQ(attributes.width, 800);
    EXPECT_EQ(attributes.height, 600);
    PressEscape();
    EXPECT_EQ(WaitForExit(20), 0);
}

// 30 pixels of rightward pointer motion turn the view to heading 30.
TEST_F(ViewerWindow, TurnsWithTheMouse) {
    ASSERT_NO_FATAL_FAILURE(StartViewer());
    const Frame start = LoadFrame(maps_->Path("frame0.png"));
    const Frame turned = LoadFrame(maps_->Path("frame30.png"));
    ASSERT_NE(start, turned);
    ASSERT_EQ(WaitForFrame({&start}, 20), 0) << "the window never showed the start frame";

    // Motion that lands while the viewer recentres the pointer is dropped
    // with the recentring; then the heading is still 0 and the move is sent
    // again. It must never turn further than 30.
    int shown = -1;
    for (int attempt = 0; attempt < 5 && shown != 1; ++attempt) {
        XTestFakeRelativeMotionEvent(display_, 30, 0, CurrentTime);
        XFlush(display_);
        shown = WaitForFrame({&start, &turned}, 3);
        if (shown == 0)
            Sleep(300), shown = WaitForFrame({&start, &turned}, 1);
    }
    ASSERT_EQ(shown, 1) << "the window never showed the frame for heading 30";
    PressEscape();
    EXPECT_EQ(WaitForExit(10), 0);
}

// The window manager's close request (WM_DELETE_WINDOW) ends the viewer with 0.
TEST_F(ViewerWindow, CloseRequestQuitsWithStatusZero) {
    ASSERT_NO_FATAL_FAILURE(StartViewer());
    const Frame start = LoadFrame(maps_->Path("frame0.png"));
    ASSERT_EQ(WaitForFrame({&start}, 20), 0);
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window_;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window_, False, NoEventMask, &event);
    XFlush(display_);
    EXPECT_EQ(WaitForExit(10), 0);
}

}  // namespace
