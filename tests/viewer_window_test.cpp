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
        // A map too small to hold (500, 500), with terrain-render's default view of it.
        smallMaps_ = new TempDir;
        const std::string small = "'" + smallMaps_->path() + "'";
        ASSERT_EQ(Shell(std::string(TERRAIN_GEN) + " --size 64 --seed 4 --out " + small + " >/dev/null"), 0);
        ASSERT_EQ(Shell("cd " + small + " && " + TERRAIN_RENDER + " --out start.png"), 0);
    }
    static void TearDownTestSuite() {
        delete maps_;
        delete smallMaps_;
    }

    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr)
            GTEST_SKIP() << "no X server (./test.sh runs these tests under Xvfb)";
        // The server may refuse a connection for a moment while it tears
        // down the last test's viewer: try for a few seconds.
        for (int attempt = 0; attempt < 50 && display_ == nullptr; ++attempt) {
            display_ = XOpenDisplay(nullptr);
            if (display_ == nullptr)
                Sleep(100);
        }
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
    void StartViewer(const TempDir* folder = maps_) {
        const char* windows = std::getenv("TERRAIN_WINDOWS_VIEWER");
        pid_ = fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            if (chdir(folder->path().c_str()) == 0) {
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

    // The pointer's position in the viewer's window.
    void PointerInWindow(int* x, int* y) {
        Window root, child;
        int rootX, rootY;
        unsigned mask;
        XQueryPointer(display_, window_, &root, &child, &rootX, &rootY, x, y, &mask);
    }

    static TempDir* maps_;
    static TempDir* smallMaps_;
    Display* display_ = nullptr;
    Window window_ = 0;
    pid_t pid_ = 0;
};

TempDir* ViewerWindow::maps_ = nullptr;
TempDir* ViewerWindow::smallMaps_ = nullptr;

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

// While another window has the input focus the viewer leaves the pointer
// where it is, even over its own window, and motion does not turn the view;
// when the focus comes back it recentres the pointer, and that jump does not
// turn the view either.
TEST_F(ViewerWindow, LeavesThePointerAloneWithoutTheFocus) {
    ASSERT_NO_FATAL_FAILURE(StartViewer());
    const Frame start = LoadFrame(maps_->Path("frame0.png"));
    ASSERT_EQ(WaitForFrame({&start}, 20), 0) << "the window never showed the start frame";

    // Another window, off the viewer's 800 x 600, takes the focus.
    const Window other = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 900, 650, 60, 60, 0, 0, 0);
    XMapWindow(display_, other);
    XSync(display_, False);
    Sleep(300);
    XSetInputFocus(display_, other, RevertToPointerRoot, CurrentTime);
    XSync(display_, False);
    Sleep(500);

    // The pointer put over the viewer's window, away from its middle, stays there.
    XWarpPointer(display_, None, window_, 0, 0, 0, 0, 120, 90);
    XSync(display_, False);
    Sleep(1000);
    int x = 0, y = 0;
    PointerInWindow(&x, &y);
    EXPECT_EQ(x, 120);
    EXPECT_EQ(y, 90);
    EXPECT_EQ(Screenshot(), start) << "motion without the focus turned the view";

    // Focus back: the pointer returns to the middle, the view does not turn.
    XSetInputFocus(display_, window_, RevertToPointerRoot, CurrentTime);
    XSync(display_, False);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    do {
        Sleep(50);
        PointerInWindow(&x, &y);
    } while ((x != 400 || y != 300) && Clock::now() < deadline);
    EXPECT_EQ(x, 400);
    EXPECT_EQ(y, 300);
    Sleep(500);
    EXPECT_EQ(Screenshot(), start) << "the return to the middle turned the view";
    XDestroyWindow(display_, other);
    PressEscape();
    EXPECT_EQ(WaitForExit(10), 0);
}

// On a map too small to hold (500, 500) the viewer starts at its centre:
// the first frame is terrain-render's default frame, and not black.
TEST_F(ViewerWindow, SmallMapStartsAtItsCentre) {
    ASSERT_NO_FATAL_FAILURE(StartViewer(smallMaps_));
    const Frame start = LoadFrame(smallMaps_->Path("start.png"));
    ASSERT_NE(start, Frame(800 * 600, 0));
    ASSERT_EQ(WaitForFrame({&start}, 20), 0) << "the window never showed terrain-render's default frame";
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
