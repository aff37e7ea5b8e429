// Input: SDL's event queue turned into a polled keyboard and mouse state.
//
// Events reach the state only when the application pumps: CheckEvents,
// MoveMouse or WaitEvent. A quit request (closing the window) ends the
// process from inside the pump with exit(0), so exit handlers run.
// Main thread only; nothing here locks.
#pragma once

#include <SDL.h>

void ProcessEvent(SDL_Event event);  // applies one event to the state
int WaitEvent();                     // waits for one event, applies it, returns its type (-1 on error)
void CheckEvents();                  // applies every queued event in queue order

int GetMouseX();       // pointer x of the last motion event applied
int GetMouseY();       // pointer y (downward)
int GetMouseZ();       // wheel counter: +1 per step up, -1 per step down
int GetMouseXSpeed();  // summed relative x motion since the last call; then 0
int GetMouseYSpeed();  // same for y, positive downward
int GetMouseZSpeed();  // +1 / -1 for the last wheel step since the last call, else 0; then 0
int GetMouseDown(int button);  // 0 left, 1 right: 1 while held; 0 for any other index
int GetKeyHit(int key);        // 1 once a key-down was applied since the last call; then 0
int GetKeyDown(int key);       // 1 from a key-down until its key-up
// Key codes are SDL 1.2 key codes 0..322; any other code reads as 0.

// Pumps, warps the pointer to (x, y), pumps again, and drops the relative
// motion applied by the second pump (the warp's own motion among it).
void MoveMouse(int x, int y);
