// The keys' table and the arithmetic of what is held, dragged and moved.
import assert from 'node:assert/strict';
import test from 'node:test';
import { dragStep, heldFlight, heldTurn, keyAction, motionStep, ViewerKeys, wheelNotch } from '../js/bindings.js';

test('each key does what the camera drawn gives it', () => {
  for (const [key, code, flying, action] of [
    // Walking: the arrows walk (the viewer's own keys), the others turn.
    ['ArrowUp', 'ArrowUp', false, { walk: 273 }],
    ['ArrowDown', 'ArrowDown', false, { walk: 274 }],
    ['ArrowLeft', 'ArrowLeft', false, { turn: 'ArrowLeft' }],
    ['PageUp', 'PageUp', false, { turn: 'PageUp' }],
    ['PageDown', 'PageDown', false, { turn: 'PageDown' }],
    ['Home', 'Home', false, null],
    ['w', 'KeyW', false, null],
    ['Shift', 'ShiftLeft', false, null],
    // Flying: Home and End tilt, the rest fly, by the key's place (code).
    ['ArrowRight', 'ArrowRight', true, { turn: 'ArrowRight' }],
    ['Home', 'Home', true, { turn: 'Home' }],
    ['End', 'End', true, { turn: 'End' }],
    ['ArrowUp', 'ArrowUp', true, { fly: 'ArrowUp' }],
    ['PageUp', 'PageUp', true, { fly: 'PageUp' }],
    ['W', 'KeyW', true, { fly: 'KeyW' }],   // with Shift: the same key
    ['a', 'KeyA', true, { fly: 'KeyA' }],
    ['q', 'KeyQ', true, null],
    ['Enter', 'Enter', true, null],
  ])
    assert.deepEqual(keyAction(key, code, flying), action, key + (flying ? ' flying' : ' walking'));
});

test('the viewer is handed its own SDL key codes', () => {
  assert.deepEqual(ViewerKeys, { ArrowUp: 273, ArrowDown: 274 });
});

test('turning keys held add up, degrees a frame', () => {
  for (const [held, flying, expected] of [
    [[], false, [0, 0]],
    [['ArrowLeft'], false, [-2, 0]],
    [['ArrowRight', 'PageDown'], false, [2, 1]],
    [['ArrowLeft', 'ArrowRight'], false, [0, 0]],
    [['PageUp'], false, [0, -1]],
    [['Home'], true, [0, -1]],
    [['End', 'ArrowLeft'], true, [-2, 1]],
  ])
    assert.deepEqual(heldTurn(new Set(held), flying), expected, held.join('+'));
});

test('flying keys and buttons held ask the drone for a direction each', () => {
  for (const [held, expected] of [
    [[], { forward: 0, sideways: 0, climb: 0 }],
    [['KeyW'], { forward: 1, sideways: 0, climb: 0 }],
    [['ArrowDown', 'KeyD'], { forward: -1, sideways: 1, climb: 0 }],
    [['KeyW', 'KeyS'], { forward: 0, sideways: 0, climb: 0 }],
    [['PageDown', 'KeyA'], { forward: 0, sideways: -1, climb: -1 }],
    [['touch-forward', 'touch-climb'], { forward: 1, sideways: 0, climb: 1 }],
    [['touch-back', 'touch-descend'], { forward: -1, sideways: 0, climb: -1 }],
  ])
    assert.deepEqual(heldFlight(new Set(held)), expected, held.join('+'));
});

test('a drag turns by whole degrees and keeps the rest of its pixels', () => {
  for (const [dx, dy, turn, tilt] of [
    [0, 0, 0, 0],
    [3, 0, 0, 0],      // 0.9 degrees: not yet
    [4, -4, 1, -1],
    [-10, 20, -3, 6],
    [100, 0, 30, 0],
  ]) {
    const step = dragStep(dx, dy);
    assert.deepEqual([step.turn, step.tilt], [turn, tilt], dx + ',' + dy);
    assert.ok(Math.abs(dx - step.usedX) < 1 / 0.3 && Math.abs(dy - step.usedY) < 1 / 0.3, 'the rest is under a degree');
  }
});

test('mouse motion is handed over in whole pixels, fractions kept', () => {
  let rest = { restX: 0, restY: 0 };
  const handed = [];
  for (const [x, y] of [[0.4, -0.4], [0.4, -0.4], [0.4, -0.4], [2.5, 0]]) {
    const step = motionStep(rest.restX, rest.restY, x, y);
    handed.push([step.dx + 0, step.dy + 0]);  // -0 (a truncated -0.4) hands over nothing too
    rest = step;
  }
  assert.deepEqual(handed, [[0, 0], [0, 0], [1, -1], [2, 0]]);
  assert.ok(Math.abs(rest.restX - 0.7) < 1e-9 && Math.abs(rest.restY + 0.2) < 1e-9, JSON.stringify(rest));
});

test('a wheel notch up climbs, down descends', () => {
  assert.deepEqual([-100, -1, 0, 3, 120].map(wheelNotch), [1, 1, 0, -1, -1]);
});
