// Input: events applied to the polled state, the read-and-clear accessors,
// the pumps through SDL's own queue, and the quit request.
#include "events.h"

#include "support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

SDL_Event Motion(int x, int y, int xrel, int yrel) {
    SDL_Event e = {};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = Uint16(x);
    e.motion.y = Uint16(y);
    e.motion.xrel = Sint16(xrel);
    e.motion.yrel = Sint16(yrel);
    return e;
}

// A key event with any 32-bit code, also ones outside SDL's enumeration.
SDL_Event Key(Uint8 type, int sym) {
    SDL_Event e = {};
    e.type = type;
    std::memcpy(&e.key.keysym.sym, &sym, sizeof sym);
    return e;
}

SDL_Event Button(Uint8 type, int button, int x = 0, int y = 0) {
    SDL_Event e = {};
    e.type = type;
    e.button.button = Uint8(button);
    e.button.x = Uint16(x);
    e.button.y = Uint16(y);
    return e;
}

SDL_Event Other(Uint8 type) {
    SDL_Event e = {};
    e.type = type;
    return e;
}

class Events : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        SetEnv("SDL_VIDEODRIVER", "dummy");
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        ASSERT_NE(SDL_SetVideoMode(800, 600, 32, 0), nullptr) << SDL_GetError();
    }
    static void TearDownTestSuite() { SDL_Quit(); }
    // Starts every test from a neutral state: nothing queued, held or counted.
    void SetUp() override {
        CheckEvents();
        for (int key : {int('a'), int('b'), 27, 273, 274}) {
            ProcessEvent(Key(SDL_KEYUP, key));
            GetKeyHit(key);
        }
        ProcessEvent(Button(SDL_MOUSEBUTTONUP, 1));
        ProcessEvent(Button(SDL_MOUSEBUTTONUP, 3));
        GetMouseXSpeed();
        GetMouseYSpeed();
        GetMouseZSpeed();
    }
    static void Push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 0); }
};

}  // namespace

TEST_F(Events, MotionSumsSignedRelativeMotionUntilRead) {
    ProcessEvent(Motion(10, 20, 5, 0));
    ProcessEvent(Motion(8, 21, -2, 1));
    EXPECT_EQ(GetMouseXSpeed(), 3);
    EXPECT_EQ(GetMouseXSpeed(), 0);
    EXPECT_EQ(GetMouseYSpeed(), 1);
    EXPECT_EQ(GetMouseX(), 8);
    EXPECT_EQ(GetMouseY(), 21);
    ProcessEvent(Motion(65535, 0, -1, -1));  // -1, never 65535; positions widen without sign
    EXPECT_EQ(GetMouseXSpeed(), -1);
    EXPECT_EQ(GetMouseYSpeed(), -1);
    EXPECT_EQ(GetMouseX(), 65535);
}

TEST_F(Events, WheelStepsAndButtons) {
    const int z = GetMouseZ();
    ProcessEvent(Button(SDL_MOUSEBUTTONDOWN, 4));
    ProcessEvent(Button(SDL_MOUSEBUTTONDOWN, 4));
    EXPECT_EQ(GetMouseZ(), z + 2);
    EXPECT_EQ(GetMouseZSpeed(), 1);  // direction of the last step, not a sum
    EXPECT_EQ(GetMouseZSpeed(), 0);
    ProcessEvent(Button(SDL_MOUSEBUTTONDOWN, 4));
    ProcessEvent(Button(SDL_MOUSEBUTTONDOWN, 5));
    EXPECT_EQ(GetMouseZ(), z + 2);
    EXPECT_EQ(GetMouseZSpeed(), -1);
    ProcessEvent(Button(SDL_MOUSEBUTTONUP, 4));  // the wheel's button-ups change nothing
    ProcessEvent(Button(SDL_MOUSEBUTTONUP, 5));
    EXPECT_EQ(GetMouseZ(), z + 2);
    EXPECT_EQ(GetMouseZSpeed(), 0);

    ProcessEvent(Motion(100, 200, 0, 0));
    ProcessEvent(Button(SDL_MOUSEBUTTONDOWN, 2, 5, 6));  // middle: no entry
    EXPECT_EQ(GetMouseDown(0), 0);
    EXPECT_EQ(GetMouseDown(1), 0);
    ProcessEvent(Button(SDL_MOUSEBUTTONDOWN, 1, 7, 8));
    EXPECT_EQ(GetMouseDown(0), 1);
    EXPECT_EQ(GetMouseDown(1), 0);
    ProcessEvent(Button(SDL_MOUSEBUTTONDOWN, 3));
    ProcessEvent(Button(SDL_MOUSEBUTTONUP, 1));
    EXPECT_EQ(GetMouseDown(0), 0);
    EXPECT_EQ(GetMouseDown(1), 1);
    EXPECT_EQ(GetMouseX(), 100);  // a button's position is not the pointer's
    EXPECT_EQ(GetMouseY(), 200);
    EXPECT_EQ(GetMouseDown(2), 0);
    EXPECT_EQ(GetMouseDown(-1), 0);
}

TEST_F(Events, KeysHeldAndHit) {
    struct Step {
        const char* what;
        std::vector<SDL_Event> events;
        int down, hit;
    } steps[] = {
        {"pressed and released within one pump", {Key(SDL_KEYDOWN, 'a'), Key(SDL_KEYUP, 'a')}, 0, 1},
        {"nothing since: the hit was read", {}, 0, 0},
        {"held", {Key(SDL_KEYDOWN, 'a')}, 1, 1},
        {"still held, one key-down gives one hit", {}, 1, 0},
        {"released", {Key(SDL_KEYUP, 'a')}, 0, 0},
    };
    for (const Step& s : steps) {
        for (const SDL_Event& e : s.events)
            Push(e);
        CheckEvents();
        EXPECT_EQ(GetKeyDown('a'), s.down) << s.what;
        EXPECT_EQ(GetKeyHit('a'), s.hit) << s.what;
    }
    // A hit survives a release made before it is read.
    ProcessEvent(Key(SDL_KEYDOWN, 'b'));
    ProcessEvent(Key(SDL_KEYUP, 'b'));
    EXPECT_EQ(GetKeyHit('b'), 1);
    // Codes outside the tables read as 0 and are ignored when they arrive.
    ProcessEvent(Key(SDL_KEYDOWN, SDLK_LAST));
    ProcessEvent(Key(SDL_KEYDOWN, 100000));
    EXPECT_EQ(GetKeyDown(SDLK_LAST), 0);
    EXPECT_EQ(GetKeyHit(-1), 0);
    EXPECT_EQ(GetKeyDown(1 << 20), 0);
}

TEST_F(Events, IgnoredEventTypesChangeNothing) {
    ProcessEvent(Motion(3, 4, 0, 0));
    const int z = GetMouseZ();
    for (Uint8 type : {Uint8(SDL_NOEVENT), Uint8(SDL_ACTIVEEVENT), Uint8(SDL_JOYAXISMOTION), Uint8(SDL_JOYBALLMOTION),
                       Uint8(SDL_JOYHATMOTION), Uint8(SDL_JOYBUTTONDOWN), Uint8(SDL_JOYBUTTONUP), Uint8(SDL_SYSWMEVENT),
                       Uint8(SDL_VIDEORESIZE), Uint8(SDL_VIDEOEXPOSE), Uint8(SDL_USEREVENT), Uint8(200)}) {
        SDL_Event e = Other(type);
        e.key.keysym.sym = SDLK_a;  // a key code in the bytes must not matter
        ProcessEvent(e);
    }
    EXPECT_EQ(GetKeyDown('a'), 0);
    EXPECT_EQ(GetKeyHit('a'), 0);
    EXPECT_EQ(GetMouseXSpeed(), 0);
    EXPECT_EQ(GetMouseX(), 3);
    EXPECT_EQ(GetMouseZ(), z);
}

// Queued motion stays for the next read; the warp's own motion is dropped.
TEST_F(Events, MoveMouseKeepsQueuedMotionAndDropsTheWarps) {
    MoveMouse(400, 300);
    GetMouseXSpeed();
    GetMouseYSpeed();
    Push(Motion(407, 300, 7, 0));
    MoveMouse(390, 310);
    EXPECT_EQ(GetMouseXSpeed(), 7);
    EXPECT_EQ(GetMouseYSpeed(), 0);
    EXPECT_EQ(GetMouseX(), 390);  // the warp's own event still sets the position
    EXPECT_EQ(GetMouseY(), 310);
    MoveMouse(100, 50);  // a warp far away adds no motion either
    EXPECT_EQ(GetMouseXSpeed(), 0);
    EXPECT_EQ(GetMouseYSpeed(), 0);
    EXPECT_EQ(GetMouseX(), 100);
}

// Pushes a key-down when the warp's motion to x = 123 reaches the queue, as
// a key pressed while the pointer jumps would arrive.
int SDLCALL KeyDuringWarp(const SDL_Event* e) {
    if (e->type == SDL_MOUSEMOTION && e->motion.x == 123) {
        SDL_Event key = Key(SDL_KEYDOWN, 274);
        SDL_PushEvent(&key);
    }
    return 1;
}

// The second pump applies what arrived with the warp: the key is not lost,
// only the relative motion is dropped.
TEST_F(Events, KeyArrivingWithTheWarpIsAppliedBySecondPump) {
    MoveMouse(400, 300);
    GetMouseXSpeed();
    SDL_SetEventFilter(KeyDuringWarp);  // (setting a filter empties the queue)
    Push(Motion(402, 300, 2, 0));
    MoveMouse(123, 300);
    SDL_SetEventFilter(nullptr);
    EXPECT_EQ(GetKeyDown(274), 1);
    EXPECT_EQ(GetKeyHit(274), 1);
    EXPECT_EQ(GetMouseXSpeed(), 2);  // the queued motion, not the warp's -279
    EXPECT_EQ(GetMouseX(), 123);
}

TEST_F(Events, QuitRequestExitsWithStatusZeroAfterEarlierEvents) {
    EXPECT_EXIT(
        {
            std::atexit([] { std::fprintf(stderr, "up=%d\n", GetKeyDown(273)); });
            Push(Key(SDL_KEYDOWN, 273));
            SDL_Event quit = Other(SDL_QUIT);
            SDL_PushEvent(&quit);
            CheckEvents();
            std::fprintf(stderr, "pump returned\n");
        },
        ::testing::ExitedWithCode(0), "^up=1\n$");
}

TEST_F(Events, WaitEventAppliesOneEventAndReturnsItsType) {
    Push(Key(SDL_KEYDOWN, 'b'));
    Push(Motion(1, 1, 4, 0));
    EXPECT_EQ(WaitEvent(), SDL_KEYDOWN);
    EXPECT_EQ(GetKeyDown('b'), 1);
    EXPECT_EQ(GetMouseXSpeed(), 0);
    EXPECT_EQ(WaitEvent(), SDL_MOUSEMOTION);
    EXPECT_EQ(GetMouseXSpeed(), 4);
}
