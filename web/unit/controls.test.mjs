// The controls connected to stand-ins for the document, the picture and the
// module (node's own EventTarget), driven by events, then disconnected.
import assert from 'node:assert/strict';
import test from 'node:test';
import { connectControls } from '../js/controls.js';

function rig() {
  const calls = [];
  const record = (name) => (...args) => calls.push([name, ...args]);
  const viewer = { key: record('key'), turn: record('turn'), motion: record('motion'), steer: record('steer'),
                   flyControls: record('flyControls'), flyWheel: record('flyWheel') };
  const doc = Object.assign(new EventTarget(), { hidden: false, pointerLockElement: null });
  const win = new EventTarget();
  const canvas = Object.assign(new EventTarget(), {
    requestPointerLock() {
      doc.pointerLockElement = canvas;
      doc.dispatchEvent(new Event('pointerlockchange'));
    },
    setPointerCapture() {},
  });
  const buttons = { forward: new EventTarget(), back: new EventTarget(), climb: new EventTarget(),
                    descend: new EventTarget() };
  const mode = { flying: false };
  const locks = [];
  const controls = connectControls({ viewer, canvas, buttons, ignore: null, flying: () => mode.flying,
                                     onLock: (locked) => locks.push(locked), doc, win });
  const fire = (target, type, fields = {}) => {
    const event = Object.assign(new Event(type, { cancelable: true }), fields);
    target.dispatchEvent(event);
    return event;
  };
  const key = (type, key, code = key, more = {}) => fire(doc, type, { key, code, repeat: false, ...more });
  const taken = () => calls.splice(0);
  return { calls, taken, controls, doc, win, canvas, buttons, mode, locks, fire, key };
}

test('walking, the arrows are the viewer\'s keys and a held repeat is not handed again', () => {
  const r = rig();
  assert.equal(r.key('keydown', 'ArrowUp').defaultPrevented, true, 'the arrows do not scroll the page');
  r.key('keydown', 'ArrowUp', 'ArrowUp', { repeat: true });
  r.key('keyup', 'ArrowUp');
  assert.equal(r.key('keydown', 'x', 'KeyX').defaultPrevented, false, 'not the page\'s key');
  assert.deepEqual(r.taken(), [['key', 273, 1], ['key', 273, 0]]);
});

test('turning keys turn every frame while held', () => {
  const r = rig();
  r.key('keydown', 'ArrowLeft');
  r.key('keydown', 'PageDown');
  r.controls.beforeFrame();
  r.controls.beforeFrame();
  r.key('keyup', 'ArrowLeft');
  r.controls.beforeFrame();
  r.key('keyup', 'PageDown');
  r.controls.beforeFrame();
  assert.deepEqual(r.taken(), [['turn', -2, 1], ['turn', -2, 1], ['turn', 0, 1]]);
});

test('flying, the keys and the buttons steer the drone, Shift faster', () => {
  const r = rig();
  r.mode.flying = true;
  r.key('keydown', 'Shift', 'ShiftLeft');
  r.key('keydown', 'W', 'KeyW');
  r.key('keydown', 'End');
  r.fire(r.buttons.climb, 'pointerdown');
  r.controls.beforeFrame();
  r.key('keyup', 'Shift', 'ShiftLeft');
  r.key('keyup', 'w', 'KeyW');
  r.fire(r.buttons.climb, 'pointerleave');
  r.fire(r.buttons.back, 'pointerdown');
  r.controls.beforeFrame();
  assert.deepEqual(r.taken(), [['turn', 0, 1], ['flyControls', 1, 0, 1, 1],
                               ['turn', 0, 1], ['flyControls', -1, 0, 0, 0]]);
});

test('walking, the buttons hold the arrows and the climb buttons do nothing', () => {
  const r = rig();
  r.fire(r.buttons.forward, 'pointerdown');
  r.fire(r.buttons.forward, 'pointerup');
  r.fire(r.buttons.climb, 'pointerdown');
  r.controls.beforeFrame();
  assert.deepEqual(r.taken(), [['key', 273, 1], ['key', 273, 0]]);
});

test('the pointer locked turns the view by whole pixels; the wheel climbs only in flight', () => {
  const r = rig();
  r.fire(r.doc, 'mousemove', { movementX: 5, movementY: 5 });
  assert.deepEqual(r.taken(), [], 'not locked: the mouse turns nothing');
  r.fire(r.canvas, 'click');
  assert.deepEqual([r.controls.locked(), r.locks], [true, [true]]);
  r.fire(r.doc, 'mousemove', { movementX: 1.5, movementY: 0.5 });
  r.fire(r.doc, 'mousemove', { movementX: 1.5, movementY: 0.5 });
  assert.equal(r.fire(r.canvas, 'wheel', { deltaY: -3 }).defaultPrevented, false, 'walking: the page scrolls');
  r.mode.flying = true;
  r.fire(r.canvas, 'wheel', { deltaY: -3 });
  r.fire(r.canvas, 'wheel', { deltaY: 120 });
  assert.deepEqual(r.taken(), [['steer', 1], ['motion', 1, 0], ['motion', 2, 1], ['flyWheel', 1], ['flyWheel', -1]]);
});

test('a finger\'s drag turns and tilts; a mouse\'s press does not', () => {
  const r = rig();
  r.fire(r.canvas, 'pointerdown', { pointerType: 'mouse', pointerId: 1, clientX: 0, clientY: 0 });
  r.fire(r.canvas, 'pointermove', { pointerId: 1, clientX: 100, clientY: 0 });
  r.fire(r.canvas, 'pointerdown', { pointerType: 'touch', pointerId: 2, clientX: 10, clientY: 10 });
  r.fire(r.canvas, 'pointermove', { pointerId: 2, clientX: 20, clientY: 10 });   // 3 degrees
  r.fire(r.canvas, 'pointermove', { pointerId: 2, clientX: 21, clientY: 10 });   // 1/3 of a pixel left over
  r.fire(r.canvas, 'pointerup', { pointerId: 2 });
  r.fire(r.canvas, 'pointermove', { pointerId: 2, clientX: 90, clientY: 10 });
  assert.deepEqual(r.taken(), [['turn', 3, 0]]);
});

test('keys held are let go when the focus leaves or the page hides', () => {
  for (const leave of [(r) => r.fire(r.win, 'blur'), (r) => r.fire(r.canvas, 'blur'),
                       (r) => r.fire(r.doc, 'focusin'),
                       (r) => { r.doc.hidden = true; r.fire(r.doc, 'visibilitychange'); }]) {
    const r = rig();
    r.key('keydown', 'ArrowRight');
    r.key('keydown', 'ArrowUp');
    r.taken();
    leave(r);
    r.controls.beforeFrame();
    assert.deepEqual(r.taken(), [['key', 273, 0], ['key', 274, 0]], String(leave));
  }
});

test('disconnected, the controls hear nothing and hold nothing', () => {
  const r = rig();
  r.key('keydown', 'ArrowLeft');
  r.controls.disconnect();
  r.taken();
  r.key('keydown', 'ArrowUp');
  r.fire(r.buttons.forward, 'pointerdown');
  r.fire(r.canvas, 'click');
  r.controls.beforeFrame();
  assert.deepEqual(r.taken(), []);
  assert.equal(r.controls.locked(), false);
});
