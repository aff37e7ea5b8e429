// The viewer's WebAssembly module: which build the page runs, loading it,
// and its exported functions bound by name. Threads need SharedArrayBuffer,
// which browsers give only to pages served cross-origin isolated (the COOP
// and COEP headers); elsewhere the build without threads draws every strip.
// The builds march four columns at once with WebAssembly SIMD; browsers
// without it (Safari before 16.4) get the same viewer without (-plain), as
// does an address with ?plain (the page's tests ask for it).

// The smallest module that uses a SIMD instruction: valid only where the
// browser has WebAssembly SIMD.
export const SimdProbe = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10, 10, 1, 8,
                                         0, 65, 0, 253, 15, 253, 98, 11]);

// Whether the page's query asks for the builds without SIMD.
export function asksPlain(search) {
  return /[?&]plain\b/.test(search);
}

// The build's script for threads or none, SIMD or none.
export function moduleScript(threads, simd) {
  return (threads ? 'terrain-viewer' : 'terrain-viewer-single') + (simd ? '' : '-plain') + '.js';
}

// Loads the build's script (it defines TerrainModule, emscripten's factory)
// and starts the module; rejects with what went wrong.
export function loadViewerModule(src, onAbort, doc = document, win = window) {
  return new Promise((resolve, reject) => {
    const script = doc.createElement('script');
    script.src = src;
    script.onload = () => win.TerrainModule({ onAbort }).then(resolve, reject);
    script.onerror = () => reject(new Error('Cannot load ' + script.src));
    doc.body.appendChild(script);
  });
}

// The module's functions the page calls, by their C names.
export function bindViewer(module) {
  const c = (name, result, args) => module.cwrap('terrain_' + name, result, args);
  const n = 'number';
  const readPlace = c('read_place', n, ['string']);
  const placeValue = c('place_value', n, [n]);
  const fineUnits = c('fine_units', n, [n]);
  const memory = () => (module.wasmMemory ? module.wasmMemory.buffer : module.HEAPU8.buffer);
  const placeWhy = c('place_why', 'string', []);
  const viewer = {
    loadStart: c('load_start', n, [n, n, n, n]),
    loadPoll: c('load_poll', n, []),
    loadFinish: c('load_finish', 'string', []),
    setCamera: c('set_camera', null, [n, n, n, n]),
    camera: c('camera', n, []),
    steer: c('steer', null, [n]),
    motion: c('motion', null, [n, n]),
    key: c('key', null, [n, n]),
    turn: c('turn', null, [n, n]),
    frameSize: c('frame_size', n, [n, n]),
    frame: c('frame', n, []),
    workers: c('workers', n, [n]),
    fly: c('fly', n, [n]),
    flying: c('flying', n, []),
    setFlyingCamera: c('set_flying_camera', null, [n, n, n, n, n]),
    flyControls: c('fly_controls', null, [n, n, n, n]),
    flyWheel: c('fly_wheel', null, [n]),
    fineHeights: c('fine_heights', 'string', [n, n, n, n, n]),
    exaggeration: c('exaggeration', n, [n]),
    malloc: (bytes) => module._malloc(bytes),
    free: (at) => module._free(at),
    // With threads the memory is shared and may have grown in a worker: its
    // buffer is the current one.
    memory,
    // The units of the heights drawn while flying over fine heights (as
    // mapUnits gives a terrain.json's): {metresAtStep0, metresPerStep}, or
    // null while the pair is drawn.
    fineUnits() {
      const at = module._malloc(8);
      const perStep = fineUnits(at);
      const lowest = new Float64Array(memory(), at, 1)[0];
      module._free(at);
      return perStep > 0 ? { metresAtStep0: lowest, metresPerStep: perStep } : null;
    },
    // A place's text read as terrain-import reads it (its own C++ in the
    // module): {kind: 'coordinates' | 'name' | 'refused', lat, lon, km (NaN
    // when not given), why ("" when only malformed)}.
    readPlace(text) {
      const kind = ['coordinates', 'name', 'refused'][readPlace(text)];
      return { kind, lat: placeValue(0), lon: placeValue(1), km: placeValue(2), why: placeWhy() };
    },
  };
  // The camera's floats: x, y, heading, pitch, and the altitude when flying.
  viewer.cameraFloats = (count) => new Float32Array(viewer.memory(), viewer.camera(), count);
  return viewer;
}
