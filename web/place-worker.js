// The page's place worker: runs terrain-import (terrain-place.js, the same
// C++ compiled for the browser) for one place at a time, on its own thread
// so that the page goes on drawing, and hands back the four files it
// writes (Heightmap.png, Albedo.png, ATTRIBUTION.txt, terrain.json) and the
// zip of them. Its cache of the sources' tiles lives in the browser's
// IndexedDB (emscripten's IDBFS) under /cache, kept to MostCacheBytes, so
// the same place again needs no network. The page cancels a place by
// ending the worker: the cache is written only after an import succeeds.
//
// Messages in: {place: {lat, lon, km, size}, sources: {dem, imagery}}.
// Messages out: {progress: {stage, fraction, bytes}}, then
// {done: {files: {name: bytes}, zip, said: [lines]}} or
// {failed: {message, said}}.
'use strict';

const MostCacheBytes = 256 << 20;  // the tiles kept in the browser, at most
const Names = ['Heightmap.png', 'Albedo.png', 'ATTRIBUTION.txt', 'terrain.json'];

let said = [];
let errors = [];
let bytes = 0;
const moduleReady = (async () => {
  importScripts('terrain-place.js');
  const module = await self.TerrainPlace({
    noInitialRun: true,
    noExitRuntime: true,
    print: (line) => said.push(line),
    printErr: (line) => errors.push(line),
    onPlaceBytes: (total) => {
      bytes = total;
    },
    onPlaceProgress: (label, fraction, note) => {
      postMessage({ progress: { stage: label, fraction, note, bytes } });
    },
  });
  module._terrain_place_setup();
  module.FS.mkdir('/cache');
  module.FS.mount(module.FS.filesystems.IDBFS, {}, '/cache');
  await sync(module, true);
  return module;
})();

function sync(module, fromStore) {
  return new Promise((done) => module.FS.syncfs(fromStore, (error) => done(error)));
}

// Every file under `folder`, with its size and time.
function filesUnder(FS, folder, list = []) {
  for (const name of FS.readdir(folder)) {
    if (name === '.' || name === '..')
      continue;
    const path = folder + '/' + name;
    const info = FS.stat(path);
    if (FS.isDir(info.mode))
      filesUnder(FS, path, list);
    else
      list.push({ path, size: info.size, time: info.mtime.getTime() });
  }
  return list;
}

// Keeps the cache within MostCacheBytes: the oldest files go first.
function trimCache(FS) {
  const files = filesUnder(FS, '/cache').sort((a, b) => a.time - b.time);
  let total = files.reduce((sum, f) => sum + f.size, 0);
  for (const file of files) {
    if (total <= MostCacheBytes)
      break;
    FS.unlink(file.path);
    total -= file.size;
  }
}

let runs = 0;
onmessage = async (event) => {
  const { place, sources } = event.data;
  let module;
  try {
    module = await moduleReady;
  } catch (e) {
    postMessage({ failed: { message: 'The place maker did not load: ' + e, said: [] } });
    return;
  }
  said = [];
  errors = [];
  const set = (name, value) => module.ccall('terrain_place_setenv', null, ['string', 'string'], [name, value]);
  set('TERRAIN_CACHE', '/cache');
  if (sources.dem)
    set('TERRAIN_DEM_URL', sources.dem);
  if (sources.imagery)
    set('TERRAIN_IMAGERY_URL', sources.imagery);
  if (sources.timeout)
    set('TERRAIN_NETWORK_TIMEOUT', String(sources.timeout));
  const out = '/place/' + (++runs);
  const args = ['--place', place.lat + ',' + place.lon, '--radius', String(place.km), '--out', out];
  if (place.size)
    args.push('--size', String(place.size));
  let status;
  try {
    status = module.callMain(args);
  } catch (e) {
    status = 1;
    errors.push('terrain-import: ' + (e && e.message ? e.message : e));
  }
  const missing = Names.filter((name) => !module.FS.analyzePath(out + '/' + name).exists);
  if (status !== 0 && status !== undefined || missing.length) {
    const message = errors.filter((line) => line.startsWith('terrain-import:')).join('\n') ||
                    'terrain-import stopped (status ' + status + ')' +
                    (missing.length ? ': no ' + missing.join(', ') : '');
    postMessage({ failed: { message, said: said.concat(errors) } });
    return;
  }
  const files = {};
  for (const name of Names)
    files[name] = module.FS.readFile(out + '/' + name);
  const zipPath = out + '.zip';
  const zipped = module.ccall('terrain_place_zip', 'number', ['string', 'string', 'string'],
                              [out, Names.join(','), zipPath]);
  const zip = zipped ? module.FS.readFile(zipPath) : null;
  for (const name of Names)
    module.FS.unlink(out + '/' + name);
  if (zipped)
    module.FS.unlink(zipPath);
  try {
    trimCache(module.FS);
  } catch (e) {
    // A cache that cannot be trimmed is only a cache.
  }
  await sync(module, false);
  const transfer = Object.values(files).map((f) => f.buffer).concat(zip ? [zip.buffer] : []);
  postMessage({ done: { files, zip, said: said.concat(errors), bytes } }, transfer);
};
