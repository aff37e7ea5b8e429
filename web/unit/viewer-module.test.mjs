// Which build of the viewer the page runs, and its functions bound.
import assert from 'node:assert/strict';
import test from 'node:test';
import { asksPlain, bindViewer, moduleScript, SimdProbe } from '../js/viewer-module.js';

test('the build: threads where isolated, SIMD where the browser has it', () => {
  for (const [threads, simd, script] of [
    [true, true, 'terrain-viewer.js'],
    [true, false, 'terrain-viewer-plain.js'],
    [false, true, 'terrain-viewer-single.js'],
    [false, false, 'terrain-viewer-single-plain.js'],
  ])
    assert.equal(moduleScript(threads, simd), script);
});

test('?plain in the query asks for the builds without SIMD', () => {
  for (const [search, plain] of [['', false], ['?plain', true], ['?a=1&plain', true], ['?plain=1', true],
                                 ['?plainly', false], ['?explain', false], ['#plain', false]])
    assert.equal(asksPlain(search), plain, search);
});

test('the SIMD probe is a module that uses a SIMD instruction', () => {
  assert.equal(WebAssembly.validate(SimdProbe), true, 'node has WebAssembly SIMD');
  const scalar = SimdProbe.slice();
  scalar[scalar.length - 2] = 0x0f;  // another opcode under the SIMD prefix: no longer valid
  assert.equal(WebAssembly.validate(scalar), false);
});

// A module as emscripten's factory gives it: cwrap records what is bound,
// the place reader answers from a table.
function fakeModule(memory) {
  const bound = {};
  const place = { kind: 2, values: [95, 6, NaN], why: 'latitude 95 is beyond the poles' };
  const functions = {
    terrain_read_place: () => place.kind,
    terrain_place_value: (i) => place.values[i],
    terrain_place_why: () => place.why,
    terrain_camera: () => 8,
  };
  return {
    bound,
    place,
    HEAPU8: new Uint8Array(memory),
    cwrap(name, result, args) {
      bound[name] = [result, args];
      return functions[name] || (() => 0);
    },
  };
}

test('the functions are bound by their C names, with their types', () => {
  const module = fakeModule(new ArrayBuffer(64));
  bindViewer(module);
  assert.deepEqual(module.bound.terrain_load_finish, ['string', []]);
  assert.deepEqual(module.bound.terrain_set_flying_camera, [null, ['number', 'number', 'number', 'number', 'number']]);
  assert.deepEqual(module.bound.terrain_read_place, ['number', ['string']]);
  assert.deepEqual(module.bound.terrain_fine_heights, ['string', ['number', 'number', 'number', 'number', 'number']]);
  assert.deepEqual(module.bound.terrain_exaggeration, ['number', ['number']]);
  assert.deepEqual(module.bound.terrain_fine_units, ['number', ['number']]);
  assert.equal(Object.keys(module.bound).length, 23);
  assert.ok(Object.keys(module.bound).every((name) => name.startsWith('terrain_')));
});

test('a place read by the module comes back as its kind and numbers', () => {
  const module = fakeModule(new ArrayBuffer(64));
  const viewer = bindViewer(module);
  assert.deepEqual(viewer.readPlace('95,6'), { kind: 'refused', lat: 95, lon: 6, km: NaN,
                                                why: 'latitude 95 is beyond the poles' });
  Object.assign(module.place, { kind: 0, values: [46.5, 7.5, 5], why: '' });
  assert.deepEqual(viewer.readPlace('46.5,7.5,5'), { kind: 'coordinates', lat: 46.5, lon: 7.5, km: 5, why: '' });
  module.place.kind = 1;
  assert.equal(viewer.readPlace('Etna').kind, 'name');
});

test('the camera is read from the module\'s current memory', () => {
  const heap = new ArrayBuffer(64);
  new Float32Array(heap, 8, 5).set([350, 450, 725.5, 25, 400]);
  const module = fakeModule(heap);
  const viewer = bindViewer(module);
  assert.deepEqual(Array.from(viewer.cameraFloats(4)), [350, 450, 725.5, 25]);
  // With threads the memory is shared, and may have grown: its buffer then.
  const grown = new ArrayBuffer(128);
  new Float32Array(grown, 8, 5).set([1, 2, 3, 4, 5]);
  module.wasmMemory = { buffer: grown };
  assert.deepEqual(Array.from(viewer.cameraFloats(5)), [1, 2, 3, 4, 5]);
});
