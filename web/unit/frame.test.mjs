// The frame's size in full screen (the arithmetic, and its owner with a
// stand-in canvas), the camera drawn, and the status line's texts.
import assert from 'node:assert/strict';
import test from 'node:test';
import { frameSizing, fullScreenSize, JudgedFrames, judgedSize, MostRetries, SettleMs, sizeRule } from '../js/sizing.js';
import { fetchedText, hintText, loadingText, threadsText } from '../js/status.js';
import { FlyingClearance, walkAndFly, walkersAltitude, WalkingEye } from '../js/walk-fly.js';

test('full screen draws the picture at its size in device pixels, within bounds', () => {
  for (const [width, height, ratio, expected] of [
    [1280, 720, 1, [1280, 720]],
    [1280, 720, 2, [2560, 1440]],
    [412.5, 300.2, 1, [413, 300]],
    [1000, 1000, undefined, [1000, 1000]],   // no ratio: one pixel each
    [1000, 1000, 0, [1000, 1000]],
    [5000, 3000, 2, [7680, 4320]],           // the largest frame
    [0, 1, 1, [2, 2]],                       // the smallest
  ])
    assert.deepEqual(fullScreenSize(width, height, ratio), expected, [width, height, ratio].join(' '));
});

test('a slow full-screen frame falls back to 800 columns at the screen\'s shape', () => {
  for (const [width, height, ms, size, note] of [
    [1920, 1080, 61, [800, 450], 'Full screen: drawn at 800 x 450 and scaled (1920 x 1080 took 61 ms a frame).'],
    [2560, 1080, 90.4, [800, 338], 'Full screen: drawn at 800 x 338 and scaled (2560 x 1080 took 90 ms a frame).'],
    [7680, 2, 100, [800, 2], 'Full screen: drawn at 800 x 2 and scaled (7680 x 2 took 100 ms a frame).'],
    [1920, 1080, 60, [1920, 1080], 'Full screen: drawn at 1920 x 1080.'],   // not slower than 60 ms
    [800, 1200, 200, [800, 1200], 'Full screen: drawn at 800 x 1200.'],     // already 800 columns
    [640, 480, 200, [640, 480], 'Full screen: drawn at 640 x 480.'],
  ]) {
    const judged = judgedSize(width, height, ms);
    assert.deepEqual([judged.width, judged.height], size, width + ' x ' + height);
    assert.equal(judged.note, note);
  }
});

test('the hint says how to steer for the camera, the device and the pointer', () => {
  const note = 'Full screen: drawn at 1000 x 750.';
  for (const [flying, touch, locked, text] of [
    [false, false, false, 'Click the picture to fly: the mouse turns and tilts, \u2191 and \u2193 walk; or use the keys ' +
                          '(\u2190 \u2192 turn, Page Up and Page Down tilt). ' + note],
    [false, false, true, 'Flying: move the mouse to turn and tilt, \u2191 and \u2193 walk; Escape lets the pointer go.'],
    [false, true, false, 'Drag the picture to turn and tilt; hold \u25b2 and \u25bc to walk. ' + note],
    [true, false, false, 'Click the picture to steer with the mouse, or turn with \u2190 \u2192 and tilt with Home and ' +
                         'End. \u2191 \u2193 (W S) fly, A D sideways, Page Up and Page Down or the wheel climb and ' +
                         'descend, Shift is faster. ' + note],
    [true, false, true, 'Flying: the mouse turns and tilts; Escape lets the pointer go. \u2191 \u2193 (W S) fly, A D ' +
                        'sideways, Page Up and Page Down or the wheel climb and descend, Shift is faster.'],
    [true, true, false, 'Drag the picture to turn and tilt; hold \u25b2 \u25bc to fly, \u2912 \u2913 to climb and ' +
                        'descend. ' + note],
  ])
    assert.equal(hintText({ flying, touch, locked, note }), text, [flying, touch, locked].join(' '));
});

test('without a note the hint ends at its sentence', () => {
  for (const flying of [false, true])
    for (const touch of [false, true])
      for (const note of ['', undefined]) {
        const text = hintText({ flying, touch, locked: false, note });
        assert.match(text, /\S\.$/);
        assert.doesNotMatch(text, /undefined/);
      }
});

test('the loading texts count stages, megabytes, seconds and percent', () => {
  for (const [stage, mb, seconds, drawing, text] of [
    [0, 1.5, 0, false, 'Decoding Heightmap.png (1 of 3, 1.5 MB)\u2026'],
    [1, 1.5, 0.99, false, 'Decoding Albedo.png (2 of 3, 1.5 MB)\u2026'],
    [2, 250, 12.7, true, 'Building the map (3 of 3, 250 MB)\u2026 12 s The old map is drawn meanwhile.'],
    [0, 0.1, 1, true, 'Decoding Heightmap.png (1 of 3, 0.1 MB)\u2026 1 s The old map is drawn meanwhile.'],
  ])
    assert.equal(loadingText(stage, mb, seconds, drawing), text);
  assert.equal(fetchedText(0, 1000), 'Loading the sample landscape\u2026 0 %');
  assert.equal(fetchedText(999, 1000), 'Loading the sample landscape\u2026 99 %');
  assert.equal(fetchedText(1000, 1000), 'Loading the sample landscape\u2026 100 %');
});

test('the threads line says who draws', () => {
  assert.equal(threadsText(true), 'Drawn by eight threads.');
  assert.equal(threadsText(true, 7, 16), 'Drawn by 8 threads (16 cores here).');
  assert.equal(threadsText(true, 0, 1), 'Drawn by 1 threads (1 cores here).');
  for (const workers of [undefined, 0])
    assert.equal(threadsText(false, workers, 4), 'Drawn on one thread: served without cross-origin isolation ' +
                 '(COOP/COEP headers), the page cannot start threads.');
});

// Frame times fed to a 1920 x 1080 rule, one every `every` ms from the
// size's start (0): the changes it asks for, as [frame index, width,
// height, the time the note gives].
function ruleChanges(times, every = 40) {
  const rule = sizeRule(1920, 1080, 0);
  const changes = [];
  times.forEach((ms, i) => {
    const next = rule.frame(ms, (i + 1) * every);
    if (next !== null)
      changes.push([i, next.width, next.height, (next.note.match(/took (\d+) ms/) || [0, 0])[1] | 0]);
  });
  return changes;
}

const repeat = (count, ms) => Array(count).fill(ms);
const settled = Math.ceil(SettleMs / 40) - 1;  // the first frame counted (ends at SettleMs)

test('a full-screen size is judged by the median of its frames once settled, and tried again when it fits', () => {
  for (const [what, times, changes] of [
    ['slow first frames, then fast: held',
     [...repeat(settled, 70), ...repeat(JudgedFrames, 45)], [[settled + JudgedFrames - 1, 1920, 1080, 0]]],
    ['a few slow frames among the judged: the median holds',
     [...repeat(settled, 90), 45, 200, 45, 45, 150, 45, 45, 45, 45, 45], [[settled + 9, 1920, 1080, 0]]],
    ['steadily slow: falls back, and stays while the scaled frames are slow too',
     [...repeat(settled + JudgedFrames, 65), ...repeat(100, 65 * 800 / 1920)],
     [[settled + JudgedFrames - 1, 800, 450, 65]]],
    ['scaled frames fast again: the full size tried again, and held',
     [...repeat(settled + JudgedFrames, 65), ...repeat(settled + JudgedFrames, 5), ...repeat(settled + JudgedFrames, 33)],
     [[settled + JudgedFrames - 1, 800, 450, 65], [2 * (settled + JudgedFrames) - 1, 1920, 1080, 0],
      [3 * (settled + JudgedFrames) - 1, 1920, 1080, 0]]],
    ['scaled frames fast but never the full ones: tried again a few times, then left scaled',
     Array.from({ length: 2 * (MostRetries + 2) }, (_, i) => repeat(settled + JudgedFrames, i % 2 ? 5 : 80)).flat(),
     Array.from({ length: 2 * MostRetries + 1 }, (_, i) =>
       [(i + 1) * (settled + JudgedFrames) - 1, ...(i % 2 ? [1920, 1080, 0] : [800, 450, 80])])],
    ['scaled frames near the limit: no retry', [...repeat(settled + JudgedFrames, 70), ...repeat(100, 19)],
     [[settled + JudgedFrames - 1, 800, 450, 70]]],
    ['too few frames settled: not judged yet', repeat(settled + JudgedFrames - 1, 200), []],
  ])
    assert.deepEqual(ruleChanges(times), changes, what);
});

test('frames drawn before the settling time are not judged, however many', () => {
  assert.deepEqual(ruleChanges(repeat(100, 500), SettleMs / 200), [], 'within the first second');
  assert.deepEqual(ruleChanges([...repeat(99, 500), ...repeat(JudgedFrames, 20)], SettleMs / 100),
                   [[99 + JudgedFrames - 1, 1920, 1080, 0]], 'the slow frames before the second are left out');
});

// A canvas, its 2D context and the module's frame size, recorded; the
// clock is the rig's (clock.ms), and so is the document's full-screen element.
function sizingRig({ fullScreen = false, clientWidth = 1000, clientHeight = 750, ratio = 1, refuse = false } = {}) {
  const asked = [];
  const put = [];
  const canvas = {
    width: 800, height: 600, clientWidth, clientHeight,
    getContext: () => ({
      createImageData: (width, height) => ({ width, height, data: new Uint8ClampedArray(width * height * 4) }),
      putImageData: (image) => put.push([image.width, image.height, image.data[0]]),
    }),
  };
  const picture = {};
  const state = { frames: 0, drawMs: 0, frameWidth: 800, frameHeight: 600, sizeNote: '' };
  const clock = { ms: 0 };
  const doc = { fullscreenElement: fullScreen ? picture : null };
  let hints = 0;
  const sizing = frameSizing({ canvas, picture, state, hint: () => ++hints,
                               viewer: { frameSize: (w, h) => (asked.push([w, h]), !refuse) },
                               doc, win: { devicePixelRatio: ratio }, now: () => clock.ms });
  return { sizing, canvas, state, asked, put, clock, doc, hints: () => hints };
}

test('outside full screen the frame is the viewer\'s 800 x 600, asked of the module only when it changes', () => {
  const r = sizingRig();
  r.sizing.fit();
  assert.deepEqual([r.asked, r.state.sizeNote, r.sizing.pixelCount()], [[], '', 800 * 600]);
  r.sizing.show(new Uint8Array(800 * 600 * 4).fill(7));
  assert.deepEqual(r.put, [[800, 600, 7]]);
});

test('full screen draws at the picture\'s device pixels, then judges the time its frames took', () => {
  for (const [drawMs, size, note] of [
    [20, [2000, 1500], 'Full screen: drawn at 2000 x 1500.'],
    [80, [800, 600], 'Full screen: drawn at 800 x 600 and scaled (2000 x 1500 took 80 ms a frame).'],
  ]) {
    const r = sizingRig({ fullScreen: true, ratio: 2 });
    r.state.frames = 12;
    r.clock.ms = 5000;
    r.sizing.fit();
    assert.deepEqual([r.asked, r.canvas.width, r.canvas.height, r.state.frames], [[[2000, 1500]], 2000, 1500, 0]);
    r.state.drawMs = drawMs;
    r.clock.ms += SettleMs;
    for (let i = 1; i < JudgedFrames; ++i)
      r.sizing.judge();
    assert.equal(r.hints(), 0, 'judged after ' + JudgedFrames + ' frames');
    r.sizing.judge();
    assert.deepEqual([r.canvas.width, r.canvas.height, r.state.sizeNote, r.hints()], [...size, note, 1]);
  }
});

test('leaving full screen ends the judging: the viewer\'s frame stays', () => {
  const r = sizingRig({ fullScreen: true });
  r.sizing.fit();
  r.doc.fullscreenElement = null;
  r.sizing.fit();
  r.state.drawMs = 200;
  r.clock.ms = 10 * SettleMs;
  for (let i = 0; i < 2 * JudgedFrames; ++i)
    r.sizing.judge();
  assert.deepEqual([r.asked, r.canvas.width, r.canvas.height, r.state.sizeNote, r.hints()],
                   [[[1000, 750], [800, 600]], 800, 600, '', 0]);
});

test('a frame size the module refuses leaves the canvas as it was', () => {
  const r = sizingRig({ fullScreen: true, refuse: true });
  r.sizing.fit();
  assert.deepEqual([r.asked, r.canvas.width, r.state.frameWidth, r.sizing.pixelCount()], [[[1000, 750]], 800, 800,
                                                                                          800 * 600]);
});

test('the address\'s camera picks the camera: four numbers walk, five fly', () => {
  const calls = [];
  let flying = 0;
  const viewer = {
    fly: (on) => { calls.push(['fly', on]); flying = on; },
    flying: () => flying,
    setCamera: (...v) => calls.push(['setCamera', ...v]),
    setFlyingCamera: (...v) => { calls.push(['setFlyingCamera', ...v]); flying = 1; },
    cameraFloats: (count) => new Float32Array(count),
  };
  const button = Object.assign(new EventTarget(), { textContent: '', title: '' });
  const body = { classList: { toggle: (name, on) => calls.push(['flying class', on]) } };
  const state = { ready: true, flying: false };
  let forgotten = 0;
  const modes = walkAndFly({ viewer, state, button, body, changed: () => {}, forget: () => ++forgotten });
  modes.setCamera([1, 2, 3, 4, 5]);
  assert.deepEqual([state.flying, button.textContent], [true, 'Walk']);
  modes.setCamera([1, 2, 3, 4]);
  assert.deepEqual([state.flying, button.textContent], [false, 'Fly']);
  assert.deepEqual(calls, [['setFlyingCamera', 1, 2, 3, 4, 5], ['flying class', true], ['fly', 0],
                           ['setCamera', 1, 2, 3, 4], ['flying class', false]]);
  button.dispatchEvent(new Event('click'));
  assert.deepEqual([state.flying, button.textContent, forgotten], [true, 'Walk', 1]);
  state.ready = false;
  button.dispatchEvent(new Event('click'));
  assert.equal(state.flying, true, 'no switch before a map is drawn');
});

// The module's two cameras as the page sees them: the viewer's eye stands
// WalkingEye above the ground; the flying one is absolute, kept at least
// FlyingClearance above the ground (here a slope, 10 + x / 4 height units).
function twoCameras() {
  const ground = (x) => Math.fround(10 + x / 4);
  const m = { flying: 0, walker: [0, 0, 0, 0], drone: [0, 0, 0, 0, 0] };
  return {
    m,
    fly: (on) => { if (on !== m.flying) { m.flying = on; if (on) m.drone = [511.5, 1022, -90, 30, 400]; } },
    flying: () => m.flying,
    setCamera: (...v) => { m.walker = v.map(Math.fround); },
    setFlyingCamera: (x, y, heading, pitch, altitude) => {
      m.flying = 1;
      m.drone = [x, y, heading, pitch, Math.max(altitude, ground(x) + FlyingClearance)].map(Math.fround);
    },
    cameraFloats: (count) => Float32Array.from(m.flying ? m.drone : [...m.walker, 0]).subarray(0, count),
    eye: () => ground(m.walker[0]) + WalkingEye,
  };
}

test('the mode button keeps where the camera is and where it looks, both ways', () => {
  const viewer = twoCameras();
  const button = Object.assign(new EventTarget(), { textContent: '', title: '' });
  const body = { classList: { toggle: () => {} } };
  const state = { ready: true, flying: false };
  const modes = walkAndFly({ viewer, state, button, body, changed: () => {}, forget: () => {} });
  for (const walker of [[300, 700, 20, 12], [0.5, 1023, -135.25, -40], [1000, 4, 359, 89]]) {
    modes.setCamera(walker);
    const eye = viewer.eye();
    button.dispatchEvent(new Event('click'));
    assert.equal(state.flying, true);
    const drone = Array.from(viewer.cameraFloats(5));
    assert.deepEqual(drone.slice(0, 4), walker.map(Math.fround), 'walk to fly: ' + walker);
    assert.ok(Math.abs(drone[4] - eye) < 1e-3, 'the walker\'s eye in the air: ' + drone[4] + ' for ' + eye);
    // Somewhere else in the air, then down to the ground below.
    viewer.m.drone = [412.25, 98, 77, -5, 900].map(Math.fround);
    button.dispatchEvent(new Event('click'));
    assert.equal(state.flying, false);
    assert.deepEqual(Array.from(viewer.cameraFloats(4)), [412.25, 98, 77, -5], 'fly to walk: ' + walker);
  }
  assert.equal(walkersAltitude(12), 15);
});

test("flying over a place's fine heights the hint says how tall they are drawn", () => {
  const base = hintText({ flying: true, touch: false, locked: false, note: '' });
  assert.equal(hintText({ flying: true, touch: false, locked: false, note: '', exaggeration: 1 }),
               'Heights at true scale. ' + base);
  assert.equal(hintText({ flying: true, touch: false, locked: false, note: '', exaggeration: 2 }),
               'Heights 2\u00d7 true scale. ' + base);
  assert.equal(hintText({ flying: false, touch: false, locked: false, note: '', exaggeration: 2 }),
               hintText({ flying: false, touch: false, locked: false, note: '' }), 'walking: the pair, not said');
});
