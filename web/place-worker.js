// The page's place worker: runs terrain-import's library (terrain-place.js,
// the same C++ compiled for the browser) for one place at a time, on its own thread
// so that the page goes on drawing, and hands back the files it writes
// (Heightmap.png, Albedo.png, ATTRIBUTION.txt, terrain.json, the fine
// heights Heightmap16.png with its world file and .aux.xml) and the zip of
// them. Its cache of the sources' tiles lives in the browser's
// IndexedDB (emscripten's IDBFS) under /cache, kept to MostCacheBytes, so
// the same place again needs no network. The page cancels a place by
// ending the worker: the cache is written only after an import succeeds.
//
// The import's reads of the sources are synchronous (GDAL's are): the
// worker waits for each. Where the page is cross-origin isolated, a second
// worker of this same script (named Reader) makes the read with fetch,
// streams the answer into shared memory and stops reading past what was
// asked for, while this one waits on it (Atomics.wait): an endless or huge
// answer costs no more memory than the read asked for. Elsewhere shared
// memory is not given to pages, and a read is one synchronous
// XMLHttpRequest, which the browser reads whole before the size is checked.
//
// Messages in: {place: {lat, lon, km, size}, sources: {dem, imagery}}.
// Messages out: {progress: {stage, fraction, bytes}}, then
// {done: {files: {name: bytes}, zip, bytes, report}} or
// {failed: {message, report}}: `report` is the import's report as data
// (ReportJson in tools/import/import_report.cpp: status, failure, place,
// grid, mapping, voids, sources, warnings, files, and summary, its lines
// by name), `message` its failure as terrain-import says it.
'use strict';

const MostCacheBytes = 256 << 20;  // the tiles kept in the browser, at most
const Names = ['Heightmap.png', 'Albedo.png', 'ATTRIBUTION.txt', 'terrain.json',
               'Heightmap16.png', 'Heightmap16.pgw', 'Heightmap16.png.aux.xml'];
const Reader = 'terrain-place-reader';
// The most one read takes, whatever it asks for: the import asks for a
// tile's parts of 64 KB and its probes for 1 KB.
const MostReadBytes = 64 << 20;
const RangeTextBytes = 256;  // room for the answer's Content-Range
const MostStartMs = 10000;  // the longest the Reader or the stored cache is waited for at the start
// How a streamed read ended (the reader's word in its control array).
const Read = { Whole: 0, NoAnswer: 1, TimedOut: 2, TooLarge: 3, BrokeOff: 4, Unreadable: 5 };
const NoAnswerText = 'Could not connect to server: no answer, or the source refuses this page (no CORS headers)';

function timedOut(e) {
  return e && (e.name === 'TimeoutError' || e.name === 'AbortError');
}

// The reader's side: one read into the shared arrays it was handed, then
// the place worker woken. control: [done, status, bytes, how, range
// length]; body: the room for the answer (more is not read); range: the
// Content-Range's text.
async function readInto({ url, first, last, timeoutMs, control, body, range }) {
  const state = new Int32Array(control);
  const into = new Uint8Array(body);
  let status = 0, length = 0, how = Read.Whole;
  try {
    const headers = first >= 0 ? { Range: 'bytes=' + first + '-' + last } : {};
    const answer = await fetch(url, { headers, signal: AbortSignal.timeout(timeoutMs) });
    status = answer.status;
    // The Content-Range, and the Content-Encoding where the source lets it
    // be seen (for the words of a body that cannot be read).
    const said = (answer.headers.get('Content-Range') || '') + '\n' + (answer.headers.get('Content-Encoding') || '');
    const text = new TextEncoder().encode(said.slice(0, RangeTextBytes / 4));
    new Uint8Array(range).set(text);
    state[4] = text.length;
    const declared = answer.headers.get('Content-Length');
    if (declared !== null && Number(declared) > into.length) {
      how = Read.TooLarge;  // said too large before a byte is read
      if (answer.body)
        answer.body.cancel().catch(() => {});
    } else if (answer.body) {
      const reader = answer.body.getReader();
      for (;;) {
        let part;
        try {
          part = await reader.read();
        } catch (e) {
          how = timedOut(e) ? Read.TimedOut : Read.BrokeOff;
          break;
        }
        if (part.done)
          break;
        if (length + part.value.length > into.length) {
          how = Read.TooLarge;
          length += part.value.length;
          reader.cancel().catch(() => {});
          break;
        }
        into.set(part.value, length);
        length += part.value.length;
      }
    }
  } catch (e) {
    how = timedOut(e) ? Read.TimedOut : Read.NoAnswer;
    // The browser rejects a body it cannot decode as it rejects a source
    // that refuses the page: a HEAD (no body) tells them apart.
    if (how === Read.NoAnswer) {
      try {
        const head = await fetch(url, { method: 'HEAD', signal: AbortSignal.timeout(timeoutMs) });
        how = Read.Unreadable;
        status = head.status;
        const text = new TextEncoder().encode(('\n' + (head.headers.get('Content-Encoding') || '')).slice(0, 64));
        new Uint8Array(range).set(text);
        state[4] = text.length;
      } catch (e2) {
        // No answer to that either: the network, or CORS.
      }
    }
  }
  state[1] = status;
  state[2] = length;
  state[3] = how;
  Atomics.store(state, 0, 1);
  Atomics.notify(state, 0);
}

let reader = null;  // the Reader worker, where reads are streamed

// One read for the import (place.cpp's PageFetch): {status, range, data,
// bytes, error, tooLarge}; error says why when it failed.
function pageFetch(url, first, last, most, timeoutMs) {
  const room = Math.max(0, Math.min(Math.floor(most), MostReadBytes));
  const tooLarge = (bytes) => ({ status: 0, range: '', data: null, bytes, tooLarge: true,
                                 error: 'Maximum file size exceeded (the answer is larger than the ' + room +
                                        ' bytes this read takes)' });
  const timeout = { status: 0, range: '', data: null, bytes: 0,
                    error: 'Operation timed out after ' + timeoutMs + ' milliseconds' };
  if (!reader)
    return wholeFetch(url, first, last, room, timeoutMs, tooLarge, timeout);
  const control = new SharedArrayBuffer(5 * 4);
  const body = new SharedArrayBuffer(Math.max(1, room));
  const range = new SharedArrayBuffer(RangeTextBytes);
  reader.postMessage({ url, first, last, timeoutMs, control, body, range });
  const state = new Int32Array(control);
  if (Atomics.wait(state, 0, 0, timeoutMs + 5000) === 'timed-out')
    return timeout;
  const [, status, length, how, rangeLength] = state;
  if (how === Read.TooLarge)
    return Object.assign(tooLarge(length), { status });
  if (how === Read.TimedOut)
    return Object.assign(timeout, { bytes: length });
  if (how === Read.NoAnswer)
    return { status: 0, range: '', data: null, bytes: 0, error: NoAnswerText };
  const [rangeText, encoding] = new TextDecoder().decode(new Uint8Array(range).slice(0, rangeLength)).split('\n');
  if (how === Read.BrokeOff)
    return { status: 0, range: '', data: null, bytes: length,
             error: 'the answer (HTTP ' + status + ') broke off after ' + length + ' bytes: the browser could not read ' +
                    'its body as sent (' + (encoding ? 'sent with Content-Encoding: ' + encoding + ', which it could ' +
                    'not decode' : 'a Content-Encoding it cannot decode, or the connection cut') + ')' };
  if (how === Read.Unreadable)
    return { status: 0, range: '', data: null, bytes: 0,
             error: 'the browser could not read the answer: the source answers this page (HTTP ' + status + ' to a ' +
                    'HEAD), but the body it sent could not be decoded (' +
                    (encoding ? 'Content-Encoding: ' + encoding : 'a Content-Encoding the browser cannot read') + ')' };
  return { status, range: rangeText, data: new Uint8Array(body).slice(0, length), bytes: length, error: '' };
}

// The same read as one synchronous XMLHttpRequest (no shared memory).
function wholeFetch(url, first, last, room, timeoutMs, tooLarge, timeout) {
  let request;
  try {
    request = new XMLHttpRequest();
    request.open('GET', url, false);
    request.responseType = 'arraybuffer';
    request.timeout = timeoutMs;
    if (first >= 0)
      request.setRequestHeader('Range', 'bytes=' + first + '-' + last);
    request.send();
  } catch (e) {
    // The browser says no more than "NetworkError" whether the network is
    // down, the source refuses this page (CORS) or its body was unreadable.
    return timedOut(e) ? timeout : { status: 0, range: '', data: null, bytes: 0, error: NoAnswerText };
  }
  if (request.status === 0)
    return { status: 0, range: '', data: null, bytes: 0, error: NoAnswerText };
  const data = request.response ? new Uint8Array(request.response) : new Uint8Array(0);
  if (data.length > room)
    return Object.assign(tooLarge(data.length), { status: request.status });
  return { status: request.status, range: request.getResponseHeader('Content-Range') || '', data, bytes: data.length,
           error: '' };
}

// The Reader, started and answering before the first import (a worker
// waiting on shared memory cannot start another meanwhile).
// A Reader that has not answered within MostStartMs is not waited for:
// the reads are then synchronous requests.
function startReader() {
  if (!(self.crossOriginIsolated === true && typeof SharedArrayBuffer === 'function'))
    return Promise.resolve(null);
  return new Promise((done) => {
    let started;
    try {
      started = new Worker('place-worker.js', { name: Reader });
    } catch (e) {
      done(null);
      return;
    }
    const late = setTimeout(() => {
      started.terminate();
      done(null);
    }, MostStartMs);
    started.onmessage = () => {
      clearTimeout(late);
      done(started);
    };
    started.onerror = () => {
      clearTimeout(late);
      done(null);
    };
    started.postMessage({ hello: true });
  });
}

let bytes = 0;
const moduleReady = self.name === Reader ? null : (async () => {
  // The Reader starts while the module loads and compiles.
  const starting = startReader();
  importScripts('terrain-place.js');
  const module = await self.TerrainPlace({
    pageFetch,
    noInitialRun: true,
    noExitRuntime: true,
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
  reader = await starting;
  return module;
})();

// The cache in the browser's IndexedDB, read in (fromStore) or written
// back. Its connection is let go as soon as another page or worker of the
// site asks to delete or upgrade the database: held open (as emscripten's
// IDBFS holds it), it would block that request, and every later opening of
// the database waits behind a blocked one, so the next place would never
// start. An answer not come within MostStartMs is not waited for: the
// place is made without the tiles kept, and the cache is only a cache.
let storageSilent = false;  // once it has not answered, it is not asked again
function sync(module, fromStore) {
  const IDBFS = module.FS.filesystems.IDBFS;
  if (storageSilent)
    return Promise.resolve('the browser\'s storage does not answer');
  return new Promise((done) => {
    const late = setTimeout(() => {
      storageSilent = true;
      done('the browser\'s storage did not answer');
    }, MostStartMs);
    module.FS.syncfs(fromStore, (error) => {
      clearTimeout(late);
      const db = IDBFS.dbs['/cache'];
      if (db && !db.onversionchange) {
        db.onversionchange = () => {
          db.close();
          if (IDBFS.dbs['/cache'] === db)
            delete IDBFS.dbs['/cache'];
        };
      }
      done(error);
    });
  });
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
if (self.name === Reader) {
  onmessage = (event) => {
    if (event.data.hello)
      postMessage({ ready: true });
    else
      readInto(event.data);
  };
} else {
  onmessage = (event) => makePlace(event);
}

async function makePlace(event) {
  const { place, sources } = event.data;
  let module;
  try {
    module = await moduleReady;
  } catch (e) {
    const failure = 'The place maker did not load: ' + e;
    postMessage({ failed: { message: failure, report: { status: 1, failure, summary: {}, files: [] } } });
    return;
  }
  const set = (name, value) => module.ccall('terrain_place_setenv', null, ['string', 'string'], [name, value]);
  set('TERRAIN_CACHE', '/cache');
  if (sources.dem)
    set('TERRAIN_DEM_URL', sources.dem);
  if (sources.imagery)
    set('TERRAIN_IMAGERY_URL', sources.imagery);
  if (sources.timeout)
    set('TERRAIN_NETWORK_TIMEOUT', String(sources.timeout));
  const out = '/place/' + (++runs);
  let report;
  try {
    report = JSON.parse(module.ccall('terrain_place_import', 'string',
                                     ['number', 'number', 'number', 'number', 'string'],
                                     [place.lat, place.lon, place.km, place.size || 0, out]));
  } catch (e) {
    report = { status: 1, failure: e && e.message ? e.message : String(e), summary: {}, files: [] };
  }
  const missing = Names.filter((name) => !module.FS.analyzePath(out + '/' + name).exists);
  if (report.status === 0 && missing.length)
    Object.assign(report, { status: 1, failure: 'terrain-import stopped (status 0): no ' + missing.join(', ') });
  if (report.status !== 0) {
    postMessage({ failed: { message: 'terrain-import: ' + report.failure, report } });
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
  postMessage({ done: { files, zip, bytes, report } }, transfer);
}
