// The map loader's checks on a pair (before the module sees it), the pair
// among files chosen, the sample maps' download, and the staged load with
// a stand-in module.
import assert from 'node:assert/strict';
import test from 'node:test';
import { fetchSampleMaps, fineNamed, LargestSamples, mapLoader, pairAmong, pngSize, tooLarge } from '../js/maps.js';

// A PNG signature and header claiming width x height, and no pixels.
function pngHeader(width, height) {
  const bytes = new Uint8Array(33);
  bytes.set([137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13, 73, 72, 68, 82]);
  const view = new DataView(bytes.buffer);
  view.setUint32(16, width);
  view.setUint32(20, height);
  return bytes;
}

test('a PNG header gives its size; other bytes give none', () => {
  assert.deepEqual(pngSize(pngHeader(1024, 768)), [1024, 768]);
  assert.deepEqual(pngSize(pngHeader(4294967295, 1)), [4294967295, 1]);
  const inside = new Uint8Array(50);
  inside.set(pngHeader(7, 9), 10);
  assert.deepEqual(pngSize(inside.subarray(10)), [7, 9], 'a view into a larger buffer');
  assert.equal(pngSize(pngHeader(5, 5).subarray(0, 23)), null, 'cut short');
  const wrong = pngHeader(5, 5);
  wrong[1] = 81;
  assert.equal(pngSize(wrong), null, 'no PNG signature');
  assert.equal(pngSize(new Uint8Array(0)), null);
});

test('a pair larger than the page can hold is refused from its headers', () => {
  const fits = pngHeader(6144, 6144);
  assert.equal(6144 * 6144, LargestSamples);
  for (const [height, albedo, said] of [
    [fits, fits, ''],
    [pngHeader(8192, 8192), fits, 'Heightmap.png: 8192 x 8192 samples is more than this page can hold in the ' +
                                  "browser's memory: at most 37,748,736 samples, such as 6144 x 6144"],
    [fits, pngHeader(6145, 6144), 'Albedo.png: 6145 x 6144 samples'],
    [new Uint8Array([1, 2, 3]), fits, ''],   // not a PNG: the loader says what is wrong
  ]) {
    const refused = tooLarge(height, albedo);
    assert.ok(said ? refused.startsWith(said) : refused === '', refused);
  }
});

test('the pair is found among the files chosen, in any case', () => {
  const files = (...names) => names.map((name) => ({ name }));
  for (const [names, expected] of [
    [['Heightmap.png', 'Albedo.png'], { place: false }],
    [['albedo.PNG', 'HEIGHTMAP.png', 'terrain.json'], { place: true }],
    [['Heightmap.png', 'Albedo.png', 'Terrain.JSON', 'notes.txt'], { place: true }],
    [['Heightmap.png'], { error: 'No Albedo.png among Heightmap.png: choose or drop both Heightmap.png and ' +
                                 'Albedo.png, or a folder holding them.' }],
    [['a.png', 'b.png'], { error: 'No Heightmap.png and Albedo.png among a.png, b.png: choose or drop both ' +
                                  'Heightmap.png and Albedo.png, or a folder holding them.' }],
    [[], { error: 'No Heightmap.png and Albedo.png among the files: choose or drop both Heightmap.png and ' +
                  'Albedo.png, or a folder holding them.' }],
  ]) {
    const chosen = files(...names);
    const pair = pairAmong(chosen);
    if (expected.error) {
      assert.deepEqual(pair, expected, names.join(' '));
    } else {
      assert.equal(pair.place, expected.place, names.join(' '));
      assert.equal(pair.height.name.toLowerCase(), 'heightmap.png');
      assert.equal(pair.albedo.name.toLowerCase(), 'albedo.png');
    }
  }
});

// A fetch that answers each URL with its bytes in chunks, claiming
// `claimed` bytes (null: no Content-Length).
function fakeFetch(bodies, { claimed = (bytes) => bytes.length, status = 200 } = {}) {
  return async (url) => {
    const bytes = bodies[url];
    const length = claimed(bytes);
    const chunks = [bytes.subarray(0, 3), bytes.subarray(3)];
    return {
      ok: status === 200,
      status,
      statusText: status === 200 ? 'OK' : 'Not Found',
      headers: { get: (name) => (name === 'Content-Length' && length !== null ? String(length) : null) },
      body: { getReader: () => ({ read: async () => (chunks.length ? { done: false, value: chunks.shift() }
                                                                   : { done: true }) }) },
      arrayBuffer: async () => bytes.buffer,
    };
  };
}

const samples = { 'maps/Heightmap.png': new Uint8Array([1, 2, 3, 4, 5]),
                  'maps/Albedo.png': new Uint8Array([6, 7, 8, 9, 10, 11, 12]) };

test('the sample maps stream in, their progress heard', async () => {
  const heard = [];
  const [height, albedo] = await fetchSampleMaps((done, total) => heard.push([done, total]), fakeFetch(samples));
  assert.deepEqual(Array.from(height), [1, 2, 3, 4, 5]);
  assert.deepEqual(Array.from(albedo), [6, 7, 8, 9, 10, 11, 12]);
  assert.deepEqual(heard.at(-1), [12, 12]);
  assert.ok(heard.every(([done, total]) => done <= total));
});

test('a sample map without a length is read whole, one shorter than it said is cut', async () => {
  const [height] = await fetchSampleMaps(() => {}, fakeFetch(samples, { claimed: () => null }));
  assert.deepEqual(Array.from(height), [1, 2, 3, 4, 5]);
  const [, albedo] = await fetchSampleMaps(() => {}, fakeFetch(samples, { claimed: (b) => b.length + 4 }));
  assert.deepEqual(Array.from(albedo), [6, 7, 8, 9, 10, 11, 12]);
});

test('a sample map longer than it said, or missing, is refused with its name', async () => {
  await assert.rejects(fetchSampleMaps(() => {}, fakeFetch(samples, { claimed: (b) => b.length - 1 })),
                       /^Error: maps\/Heightmap.png: longer than its Content-Length$/);
  await assert.rejects(fetchSampleMaps(() => {}, fakeFetch(samples, { status: 404 })),
                       /^Error: maps\/Heightmap.png: 404 Not Found$/);
});

// A module whose load goes through `stages` (what loadPoll answers, one a
// call) and ends with `error` ('' when drawn).
function loaderRig({ threaded = true, stages = [0, 1, 2, 3], error = '', memory = 1 << 16, fineError = '' } = {}) {
  const fine = [];
  const heap = new ArrayBuffer(memory);
  let next = 8;
  const said = [];
  const failed = [];
  const loaded = [];
  const viewer = {
    malloc: (bytes) => (next + bytes > memory ? 0 : (next += bytes) - bytes),
    free: () => {},
    memory: () => heap,
    loadStart: () => (threaded ? 1 : 0),
    loadPoll: () => stages.shift(),
    loadFinish: () => error,
    fineHeights: (at, size, ...figures) => {
      fine.push([Array.from(new Uint8Array(heap, at, size)), ...figures]);
      return fineError;
    },
  };
  const state = { loads: 0, ready: false, loading: null, frames: 9, error: 'before' };
  const loader = mapLoader({ viewer, state, say: (t) => said.push(t), fail: (t) => failed.push(t), hint: () => {},
                             loaded: (place) => loaded.push(place) });
  return { loader, state, said, failed, loaded, heap, fine };
}

const pair = () => [new Uint8Array([1, 2, 3]), new Uint8Array([4, 5])];

test('a threaded load says each stage, then the new map is in', () => {
  const r = loaderRig();
  const ends = [];
  assert.equal(r.loader.load(...pair(), true, (e) => ends.push(e)), true);
  assert.deepEqual(Array.from(new Uint8Array(r.heap, 8, 5)), [1, 2, 3, 4, 5], 'the bytes in the module\'s memory');
  for (let i = 0; i < 4; ++i)
    r.loader.poll();
  assert.deepEqual(r.said.map((t) => t.split(' (')[0]),
                   ['Decoding Heightmap.png', 'Decoding Heightmap.png', 'Decoding Albedo.png', 'Building the map']);
  assert.deepEqual([r.failed, r.loaded, ends, r.state.loads, r.state.frames, r.state.loading],
                   [[''], [true], [''], 1, 0, null]);
  r.loader.poll();
  assert.deepEqual(r.loaded, [true], 'polled after its end, nothing more');
});

test('without threads a load waits a frame before its first stage', () => {
  const r = loaderRig({ threaded: false, stages: [3] });
  r.loader.load(...pair());
  r.loader.poll();
  assert.deepEqual(r.loaded, [], 'the page says what is coming first');
  r.loader.poll();
  assert.deepEqual(r.loaded, [false]);
});

test('a load the module refuses keeps the old map and says why', () => {
  const r = loaderRig({ stages: [4], error: 'Heightmap.png: not a PNG file' });
  const ends = [];
  r.loader.load(...pair(), false, (e) => ends.push(e));
  r.loader.poll();
  assert.deepEqual([r.failed, r.loaded, ends, r.state.frames, r.state.loads],
                   [['Heightmap.png: not a PNG file'], [], ['Heightmap.png: not a PNG file'], 9, 1]);
});

test('a second pair while one loads, or one beyond the memory, is refused at once', () => {
  const r = loaderRig();
  r.loader.load(...pair());
  assert.equal(r.loader.load(...pair()), false);
  assert.deepEqual(r.failed, ['Another pair of maps is still loading: choose again once it is drawn.']);
  const small = loaderRig({ memory: 12 });
  assert.equal(small.loader.load(...pair()), false);
  assert.deepEqual(small.failed, ['Not enough memory for the maps (0 MB).']);
  assert.deepEqual([r.state.loads, small.state.loads], [1, 1]);
});

test("a place's terrain.json names its fine heights and their figures", () => {
  const json = (o) => new TextEncoder().encode(JSON.stringify(o));
  assert.deepEqual(fineNamed(json({ metres_per_sample: 30, fine_heights: 'Heightmap16.png', fine_lowest_metres: 236,
                                    fine_metres_per_level: 0.0128 })),
                   { name: 'Heightmap16.png', lowest: 236, perLevel: 0.0128, perSample: 30 });
  assert.equal(fineNamed(json({ metres_per_sample: 30 })), null, 'a map from before the fine heights');
  assert.equal(fineNamed(new TextEncoder().encode('{ not json')), null);
});

test('the fine heights go to the module once the pair is in, before the map is said drawn', () => {
  const figures = { lowest: 100, perLevel: 0.02, perSample: 30 };
  const r = loaderRig();
  r.loader.load(...pair(), true, null, null, { bytes: new Uint8Array([7, 8, 9]), ...figures });
  for (let i = 0; i < 4; ++i)
    r.loader.poll();
  assert.deepEqual(r.fine, [[[7, 8, 9], 100, 0.02, 30]]);
  assert.deepEqual([r.state.fine, r.loaded, r.failed], [true, [true], ['']]);
  // Refused: said, and the pair flown over.
  const refused = loaderRig({ fineError: 'Heightmap16.png: not a 16-bit grey PNG' });
  refused.loader.load(...pair(), true, null, null, { bytes: new Uint8Array([1]), ...figures });
  for (let i = 0; i < 4; ++i)
    refused.loader.poll();
  assert.deepEqual([refused.state.fine, refused.loaded, refused.failed],
                   [false, [true], ['', 'Heightmap16.png: not a 16-bit grey PNG: the pair is flown over.']]);
  // A pair without: none.
  const plain = loaderRig();
  plain.loader.load(...pair(), false);
  for (let i = 0; i < 4; ++i)
    plain.loader.poll();
  assert.deepEqual([plain.state.fine, plain.fine], [false, []]);
});
