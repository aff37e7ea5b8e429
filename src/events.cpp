// Input: the polled keyboard and mouse state and the pumps that fill it.
#include "events.h"

#include <cstdlib>
#include <cstring>

namespace {

int MouseX = 0;
int MouseY = 0;
int MouseZ = 0;
int MouseXSpeed = 0;
int MouseYSpeed = 0;
int MouseZSpeed = 0;
int MouseDown[2] = {0, 0};
signed char KeyHit[SDLK_LAST] = {};
signed char KeyDown[SDLK_LAST] = {};

// Key codes outside the tables (SDL never sends them, callers might ask).
bool KeyInRange(int key) {
    return key >= 0 && key < SDLK_LAST;
}

// The key code of a key event as a plain number: a value outside the SDLKey
// enumeration must not be read as one.
int KeyCode(const SDL_Event& event) {
    int code = 0;
    static_assert(sizeof code == sizeof event.key.keysym.sym, "SDLKey is 32 bits");
    std::memcpy(&code, &event.key.keysym.sym, sizeof code);
    return code;
}

}  // namespace

void ProcessEvent(SDL_Event event) {
    switch (event.type) {
    case SDL_KEYDOWN:
        if (KeyInRange(KeyCode(event))) {
            KeyHit[KeyCode(event)] = 1;
            KeyDown[KeyCode(event)] = 1;
        }
        break;
    case SDL_KEYUP:
        if (KeyInRange(KeyCode(event)))
            KeyDown[KeyCode(event)] = 0;
        break;
    case SDL_MOUSEMOTION:
        MouseX = event.motion.x;  // unsigned 16-bit
        MouseY = event.motion.y;
        MouseXSpeed += event.motion.xrel;  // signed 16-bit: -1 stays -1
        MouseYSpeed += event.motion.yrel;
        break;
    case SDL_MOUSEBUTTONDOWN:
        switch (event.button.button) {
        case SDL_BUTTON_LEFT: MouseDown[0] = 1; break;
        case SDL_BUTTON_RIGHT: MouseDown[1] = 1; break;
        case SDL_BUTTON_WHEELUP: MouseZSpeed = 1; MouseZ += 1; break;
        case SDL_BUTTON_WHEELDOWN: MouseZSpeed = -1; MouseZ -= 1; break;
        default: break;
        }
        break;
    case SDL_MOUSEBUTTONUP:
        switch (event.button.button) {
        case SDL_BUTTON_LEFT: MouseDown[0] = 0; break;
        case SDL_BUTTON_RIGHT: MouseDown[1] = 0; break;
        default: break;  // the wheel's button-ups, the middle button
        }
        break;
    case SDL_QUIT:
        std::exit(0);
    default:
        break;  // activation, joystick, window-manager, resize, expose, user
    }
}

int WaitEvent() {
    SDL_Event event;
    if (SDL_WaitEvent(&event) == 0)
        return -1;  // SDL's error, no event: nothing applied
    ProcessEvent(event);
    return event.type;
}

void CheckEvents() {
    SDL_Event event;
    while (SDL_PollEvent(&event))
        ProcessEvent(event);
}

int GetMouseX() { return MouseX; }
int GetMouseY() { return MouseY; }
int GetMouseZ() { return MouseZ; }

int GetMouseXSpeed() {
    const int speed = MouseXSpeed;
    MouseXSpeed = 0;
    return speed;
}

int GetMouseYSpeed() {
    const int speed = MouseYSpeed;
    MouseYSpeed = 0;
    return speed;
}

int GetMouseZSpeed() {
    const int speed = MouseZSpeed;
    MouseZSpeed = 0;
    return speed;
}

int GetMouseDown(int button) {
    return button == 0 || button == 1 ? MouseDown[button] : 0;
}

int GetKeyHit(int key) {
    if (!KeyInRange(key))
        return 0;
    const int hit = KeyHit[key];
    KeyHit[key] = 0;
    return hit;
}

int GetKeyDown(int key) {
    return KeyInRange(key) ? KeyDown[key] : 0;
}

void MoveMouse(int x, int y) {
    CheckEvents();
    const int savedX = MouseXSpeed;
    const int savedY = MouseYSpeed;
    SDL_WarpMouse(static_cast<Uint16>(x), static_cast<Uint16>(y));
    CheckEvents();
    MouseXSpeed = savedX;
    MouseYSpeed = savedY;
}
