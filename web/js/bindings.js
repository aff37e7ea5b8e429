// The keys, buttons and gestures the page knows, and what each asks of the
// viewer: a table and the small arithmetic that turns what is held into
// the numbers handed to the module. No browser here (controls.js listens).

// SDL 1.2 key codes of the keys the viewer itself reads: walking.
export const ViewerKeys = { ArrowUp: 273, ArrowDown: 274 };

// Keys the page turns and tilts with itself, degrees a frame while held:
// for keyboards without a mouse. Flying, Page Up and Page Down climb and
// Home and End tilt instead.
export const TurnKeys = { ArrowLeft: [-2, 0], ArrowRight: [2, 0], PageUp: [0, -1], PageDown: [0, 1] };
export const FlyingTurnKeys = { ArrowLeft: [-2, 0], ArrowRight: [2, 0], Home: [0, -1], End: [0, 1] };

// The flying camera's keys (by event.code, so that a held key is the same
// key with or without Shift) and the touch buttons: what each asks of the
// drone.
export const FlyKeys = { ArrowUp: ['forward', 1], KeyW: ['forward', 1], ArrowDown: ['forward', -1],
                         KeyS: ['forward', -1], KeyD: ['sideways', 1], KeyA: ['sideways', -1],
                         PageUp: ['climb', 1], PageDown: ['climb', -1] };
export const TouchControls = { 'touch-forward': ['forward', 1], 'touch-back': ['forward', -1],
                               'touch-climb': ['climb', 1], 'touch-descend': ['climb', -1] };

// The buttons on the picture: their element ids, and the viewer's key each
// holds while walking (0: none, they only climb and descend in flight).
export const HoldButtons = [['forward', ViewerKeys.ArrowUp], ['back', ViewerKeys.ArrowDown], ['climb', 0],
                            ['descend', 0]];

export const TouchDegrees = 0.3;  // turn and tilt per pixel of a finger's drag

// What a key event asks for, by the camera drawn: {turn: key} (held to
// turn or tilt), {fly: code} (held to fly), {walk: SDL code} (handed to the
// viewer), or null (not the page's key).
export function keyAction(key, code, flying) {
  if (flying) {
    if (FlyingTurnKeys[key])
      return { turn: key };
    if (FlyKeys[code])
      return { fly: code };
    return null;
  }
  if (TurnKeys[key])
    return { turn: key };
  return ViewerKeys[key] === undefined ? null : { walk: ViewerKeys[key] };
}

// Degrees to turn and tilt this frame for the turning keys held.
export function heldTurn(held, flying) {
  const keys = flying ? FlyingTurnKeys : TurnKeys;
  let turn = 0;
  let tilt = 0;
  for (const key of held) {
    turn += keys[key][0];
    tilt += keys[key][1];
  }
  return [turn, tilt];
}

// What the held flying keys and buttons ask of the drone: each of
// forward, sideways and climb -1, 0 or 1 (or more when two agree; the
// module takes the sign).
export function heldFlight(held) {
  const wanted = { forward: 0, sideways: 0, climb: 0 };
  for (const name of held) {
    const [what, sign] = FlyKeys[name] || TouchControls[name];
    wanted[what] += sign;
  }
  return wanted;
}

// A finger moved by (dx, dy) pixels since it last turned the view: whole
// degrees to turn and tilt, and the pixels they took (the rest waits for
// the next move).
export function dragStep(dx, dy) {
  const turn = Math.trunc(dx * TouchDegrees);
  const tilt = Math.trunc(dy * TouchDegrees);
  return { turn, tilt, usedX: turn / TouchDegrees, usedY: tilt / TouchDegrees };
}

// The mouse moved by (x, y) on top of the fractions kept from before:
// whole pixels handed over, and the fractions kept.
export function motionStep(restX, restY, x, y) {
  const sumX = restX + x;
  const sumY = restY + y;
  const dx = Math.trunc(sumX);
  const dy = Math.trunc(sumY);
  return { dx, dy, restX: sumX - dx, restY: sumY - dy };
}

// A wheel's turn while flying: a notch up climbs, down descends (the
// module climbs a quarter of a second a notch); 0 for no vertical turn.
export function wheelNotch(deltaY) {
  return deltaY ? (deltaY < 0 ? 1 : -1) : 0;
}
