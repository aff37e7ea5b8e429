// The map loader: a pair of PNGs (Heightmap.png, Albedo.png) handed to the
// viewer's module as bytes and loaded in stages while the old map goes on
// drawing (on a thread of the module's own where the page runs threaded,
// else a stage a frame), the new map put in place of the old between two
// frames; and the sample landscape fetched beside the page.
import { loadingText, LoadStages } from './status.js';

// The module's memory ends at 2 GiB; loading a map takes about 28 bytes a
// sample at its peak (both decoded images, the new arrays and the old).
export const LargestSamples = 6144 * 6144;

export const SampleMaps = ['maps/Heightmap.png', 'maps/Albedo.png'];

// Width and height from a PNG's header, or null when it has none (the
// loader then says what is wrong with the file).
export function pngSize(bytes) {
  const signature = [137, 80, 78, 71, 13, 10, 26, 10];
  if (bytes.length < 24 || !signature.every((b, i) => bytes[i] === b))
    return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  return [view.getUint32(16), view.getUint32(20)];
}

// Why a pair is too large for the page's memory, read from the headers
// alone ('' when it is not).
export function tooLarge(height, albedo) {
  for (const [name, bytes] of [['Heightmap.png', height], ['Albedo.png', albedo]]) {
    const size = pngSize(bytes);
    if (size && size[0] * size[1] > LargestSamples)
      return name + ': ' + size[0] + ' x ' + size[1] + ' samples is more than this page can hold in the ' +
             "browser's memory: at most " + LargestSamples.toLocaleString('en') + ' samples, such as 6144 x 6144';
  }
  return '';
}

// The pair among files chosen or dropped (named Heightmap.png and
// Albedo.png in any case; with a terrain.json, a real place):
// {height, albedo, place, info: the terrain.json file or undefined}, or
// {error} naming what is missing.
export function pairAmong(files) {
  const find = (name) => files.find((f) => f.name.toLowerCase() === name.toLowerCase());
  const height = find('Heightmap.png');
  const albedo = find('Albedo.png');
  if (height && albedo)
    return { height, albedo, place: Boolean(find('terrain.json')), info: find('terrain.json') };
  const missing = [height ? null : 'Heightmap.png', albedo ? null : 'Albedo.png'].filter(Boolean).join(' and ');
  return { error: 'No ' + missing + ' among ' + (files.length ? files.map((f) => f.name).join(', ') : 'the files') +
                  ': choose or drop both Heightmap.png and Albedo.png, or a folder holding them.' };
}

// The fine heights a place's terrain.json (its bytes) names, with the
// figures that make them metres: {name, lowest, perLevel, perSample}, or
// null when it names none (or is no JSON).
export function fineNamed(json) {
  let info = null;
  try {
    info = JSON.parse(new TextDecoder().decode(json));
  } catch (e) {
    return null;
  }
  if (!info || typeof info.fine_heights !== 'string' || !info.fine_heights)
    return null;
  return { name: info.fine_heights, lowest: Number(info.fine_lowest_metres),
           perLevel: Number(info.fine_metres_per_level), perSample: Number(info.metres_per_sample) };
}

// The sample maps' bytes, fetched as they stream (progress(done, total)
// hears the bytes so far); a body longer than its Content-Length is
// refused.
export function fetchSampleMaps(progress, fetcher = fetch) {
  const fetched = { done: 0, total: 0 };
  return Promise.all(SampleMaps.map(async (url) => {
    const response = await fetcher(url);
    if (!response.ok)
      throw new Error(url + ': ' + response.status + ' ' + response.statusText);
    const length = Number(response.headers.get('Content-Length')) || 0;
    if (!response.body || !length)
      return new Uint8Array(await response.arrayBuffer());
    fetched.total += length;
    const bytes = new Uint8Array(length);
    const reader = response.body.getReader();
    let at = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done)
        break;
      if (at + value.length > length)
        throw new Error(url + ': longer than its Content-Length');
      bytes.set(value, at);
      at += value.length;
      fetched.done += value.length;
      progress(fetched.done, fetched.total);
    }
    return at === length ? bytes : bytes.subarray(0, at);
  }));
}

// The loader. viewer: the module's malloc, free, memory, loadStart,
// loadPoll, loadFinish and fineHeights; state: loads, ready and loading for tests
// (and fine: the map drawn has fine heights);
// say, fail: the status lines; hint(): the status line's hint; loaded(place):
// a new map is drawn (place: it came with its terrain.json).
export function mapLoader({ viewer, state, say, fail, hint, loaded }) {
  function sayStage(stage) {
    if (state.loading.stage)
      state.loading.stage(stage, LoadStages.length);
    say(loadingText(stage, state.loading.megabytes, (performance.now() - state.loading.started) / 1000,
                    state.ready));
  }

  // Starts loading a pair given as bytes; false (and said why) when it
  // cannot start. The maps shown so far stay until the new ones are in.
  // done(error), if given, hears how the load ended ("" when drawn);
  // stage(done, of), if given, each stage as it starts; fine, if given,
  // the place's fine heights ({bytes} with fineNamed's figures), handed over
  // once the pair is in.
  function load(height, albedo, place = false, done = null, stage = null, fine = null) {
    const refused = tooLarge(height, albedo) ||
                    (state.loading ? 'Another pair of maps is still loading: choose again once it is drawn.' : '');
    if (refused) {
      state.loads += 1;
      fail(refused);
      return false;
    }
    const heightAt = viewer.malloc(height.length);
    const albedoAt = viewer.malloc(albedo.length);
    if (!heightAt || !albedoAt) {
      viewer.free(heightAt);
      viewer.free(albedoAt);
      state.loads += 1;
      fail('Not enough memory for the maps (' + Math.round((height.length + albedo.length) / 1e6) + ' MB).');
      return false;
    }
    new Uint8Array(viewer.memory(), heightAt, height.length).set(height);
    new Uint8Array(viewer.memory(), albedoAt, albedo.length).set(albedo);
    const threaded = viewer.loadStart(heightAt, height.length, albedoAt, albedo.length) === 1;
    state.loading = { started: performance.now(), threaded, waited: false, place, done, stage, fine,
                      megabytes: Math.round((height.length + albedo.length) / 1e5) / 10 };
    sayStage(0);
    return true;
  }

  // One step of a staged load, once a frame: its stage said, and once both
  // images are decoded the map built and put in place of the old one.
  function poll() {
    if (!state.loading)
      return;
    // Without threads a stage blocks the page for its time: the first waits
    // a frame so that the page can say what is coming.
    if (!state.loading.threaded && !state.loading.waited) {
      state.loading.waited = true;
      return;
    }
    // Stages done: the next is under way (threaded) or is done by the next
    // call (a stage a frame).
    const stage = viewer.loadPoll();
    if (stage >= 0 && stage < 3) {
      sayStage(stage);
      return;
    }
    const error = viewer.loadFinish();
    const { place, done, fine } = state.loading;
    state.loading = null;
    state.loads += 1;
    hint();
    if (error) {
      fail(error);
      if (done)
        done(error);
      return;
    }
    state.frames = 0;
    fail('');
    giveFine(fine);
    loaded(place);
    if (done)
      done('');
  }

  // The fine heights to the module (which flies over them), or said why not
  // (the pair is flown over then).
  function giveFine(fine) {
    state.fine = false;
    if (!fine)
      return;
    const at = viewer.malloc(fine.bytes.length);
    if (!at) {
      fail('Not enough memory for the fine heights: the pair is flown over.');
      return;
    }
    new Uint8Array(viewer.memory(), at, fine.bytes.length).set(fine.bytes);
    const error = viewer.fineHeights(at, fine.bytes.length, fine.lowest, fine.perLevel, fine.perSample);
    if (error)
      fail(error + ': the pair is flown over.');
    state.fine = !error;
  }

  return { load, poll };
}
