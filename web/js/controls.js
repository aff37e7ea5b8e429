// The controls: the keys, the pointer (locked to the picture: the mouse
// turns and tilts), a finger's drag, the hold-to-walk (and, flying,
// climb) buttons and the wheel, connected to the viewer's module and
// disconnected again. What each key does is bindings.js's table; here are
// the listeners and what is held between frames.
import { HoldButtons, dragStep, heldFlight, heldTurn, keyAction, motionStep, ViewerKeys,
         wheelNotch } from './bindings.js';

// Connects the controls. viewer: the module's functions (turn, motion,
// key, steer, flyControls, flyWheel); canvas: the picture; buttons: the
// hold buttons by id; ignore: an element whose keys are its own (the file
// input); flying(): whether the flying camera is drawn; onLock(locked):
// the pointer was taken or let go. Returns {beforeFrame, releaseKeys,
// locked(), disconnect}.
export function connectControls({ viewer, canvas, buttons, ignore, flying, onLock, doc = document, win = window }) {
  const wiring = new AbortController();
  const signal = wiring.signal;
  const on = (target, type, handler, options = {}) => target.addEventListener(type, handler, { ...options, signal });
  const turning = new Set();  // turning keys held
  const flyHeld = new Set();  // flying keys held, and the touch buttons ('touch-forward', ...)
  let fast = false;           // Shift, while flying
  let locked = false;
  let restX = 0;              // fractions of mouse motion not yet handed over
  let restY = 0;

  // Every held key let go: when the window or the picture loses the focus a
  // key's release may never come, and the camera would walk on.
  function releaseKeys() {
    turning.clear();
    flyHeld.clear();
    fast = false;
    for (const code of Object.values(ViewerKeys))
      viewer.key(code, 0);
  }

  // What is held, handed over before each frame.
  function beforeFrame() {
    const [turn, tilt] = heldTurn(turning, flying());
    if (turn || tilt)
      viewer.turn(turn, tilt);
    if (flying()) {
      const wanted = heldFlight(flyHeld);
      viewer.flyControls(wanted.forward, wanted.sideways, wanted.climb, fast ? 1 : 0);
    }
  }

  const hold = (set, name, down) => (down ? set.add(name) : set.delete(name));

  function connectKeys() {
    for (const [type, down] of [['keydown', 1], ['keyup', 0]]) {
      on(doc, type, (event) => {
        if (event.target === ignore)
          return;
        if (event.key === 'Shift')
          fast = Boolean(down);
        const action = keyAction(event.key, event.code, flying());
        if (!action)
          return;
        event.preventDefault();  // the arrows walk instead of scrolling
        if (action.turn)
          hold(turning, action.turn, down);
        else if (action.fly)
          hold(flyHeld, action.fly, down);
        else if (!(down && event.repeat))
          viewer.key(action.walk, down);
      });
    }
    on(win, 'blur', releaseKeys);
    on(canvas, 'blur', releaseKeys);
    on(doc, 'focusin', releaseKeys);
    on(doc, 'visibilitychange', () => {
      if (doc.hidden)
        releaseKeys();
    });
  }

  function connectPointer() {
    on(canvas, 'click', () => {
      if (!locked)
        canvas.requestPointerLock();
    });
    on(doc, 'pointerlockchange', () => {
      locked = doc.pointerLockElement === canvas;
      restX = restY = 0;
      viewer.steer(locked ? 1 : 0);
      onLock(locked);
    });
    on(doc, 'mousemove', (event) => {
      if (!locked)
        return;
      const step = motionStep(restX, restY, event.movementX, event.movementY);
      ({ restX, restY } = step);
      if (step.dx || step.dy)
        viewer.motion(step.dx, step.dy);
    });
    // The wheel climbs (up) and descends while flying.
    on(canvas, 'wheel', (event) => {
      if (!flying())
        return;
      event.preventDefault();
      const notch = wheelNotch(event.deltaY);
      if (notch)
        viewer.flyWheel(notch);
    }, { passive: false });
  }

  // A finger's drag on the picture turns and tilts.
  function connectDrag() {
    let dragging = null;  // the pointer id of a finger on the picture
    let lastX = 0;
    let lastY = 0;
    on(canvas, 'pointerdown', (event) => {
      if (event.pointerType === 'mouse')
        return;
      dragging = event.pointerId;
      lastX = event.clientX;
      lastY = event.clientY;
      canvas.setPointerCapture(event.pointerId);
      event.preventDefault();
    });
    on(canvas, 'pointermove', (event) => {
      if (event.pointerId !== dragging)
        return;
      const step = dragStep(event.clientX - lastX, event.clientY - lastY);
      if (step.turn || step.tilt) {
        viewer.turn(step.turn, step.tilt);
        lastX += step.usedX;
        lastY += step.usedY;
      }
      event.preventDefault();
    });
    for (const type of ['pointerup', 'pointercancel'])
      on(canvas, type, (event) => {
        if (event.pointerId === dragging)
          dragging = null;
      });
  }

  // The buttons on the picture: walking, the arrows' keys; flying, the
  // drone's controls.
  function connectButtons() {
    for (const [id, code] of HoldButtons) {
      const button = buttons[id];
      const press = (down) => (event) => {
        event.preventDefault();
        if (flying())
          hold(flyHeld, 'touch-' + id, down);
        else if (code)
          viewer.key(code, down);
      };
      on(button, 'pointerdown', press(1));
      for (const type of ['pointerup', 'pointercancel', 'pointerleave'])
        on(button, type, press(0));
      on(button, 'contextmenu', (event) => event.preventDefault());
    }
  }

  connectKeys();
  connectPointer();
  connectDrag();
  connectButtons();
  return {
    beforeFrame,
    releaseKeys,
    locked: () => locked,
    // Every listener removed and every key let go.
    disconnect() {
      wiring.abort();
      releaseKeys();
    },
  };
}
