// The page around the viewer's WebAssembly module, and the one module
// index.html loads: it picks the build (viewer-module.js), fetches the
// sample maps while it loads (maps.js), then connects the controls, the
// cameras, the frame's size, one's own maps and the places panel, and runs
// one pass of the viewer's frame loop per animation frame, putting the
// frame on the canvas and the camera in the address (address.js). No one
// step that fails stops the loop.
import { Address, cameraText } from './address.js';
import { connectControls } from './controls.js';
import { fetchSampleMaps, mapLoader } from './maps.js';
import { connectOwnMaps } from './own-maps.js';
import { failedNote, pictureNote } from './picture-note.js';
import { placesPanel } from './places.js';
import { frameSizing, Height, Width } from './sizing.js';
import { fetchedText, hintText, statusLines, threadsText } from './status.js';
import { asksPlain, bindViewer, loadViewerModule, moduleScript, SimdProbe } from './viewer-module.js';
import { walkAndFly } from './walk-fly.js';

const element = (id) => document.getElementById(id);

// For tests and embedders: frames drawn since the last map load, the last
// message ("" when none), whether threads draw, the time the last frame
// took (ms: drawn, and drawn and put on the canvas), how many loads of maps
// were tried, whether the first maps are in; camera() the camera as the
// address writes it, readPlace(text) a place's text as the page reads it;
// place and placeZip() the places panel's; drawn, what the picture shows
// ({kind: 'none' | 'sample' | 'own' | 'place', label}).
const state = window.terrainState = { frames: 0, error: '', threads: false, workers: 0, drawMs: 0, frameMs: 0,
                                      loads: 0, ready: false, frameWidth: Width, frameHeight: Height,
                                      flying: false, drawn: { kind: 'none' } };
const address = new Address(window.location, window.history);
const lines = statusLines(element('status'), element('message'), state);
const touchDevice = Boolean(window.matchMedia && window.matchMedia('(pointer: coarse)').matches);
let viewer = null;     // the module's functions, once it runs
let controls = null;
let loader = null;
let modes = null;
let sizing = null;

function hint() {
  const fine = Boolean(viewer && state.fine && state.flying);
  const chosen = element('exaggeration');
  chosen.hidden = !fine;
  if (fine)
    chosen.value = String(viewer.exaggeration(0));
  lines.say(hintText({ flying: state.flying, touch: touchDevice, locked: Boolean(controls && controls.locked()),
                       note: state.sizeNote, exaggeration: fine ? viewer.exaggeration(0) : 0 }));
}

// The units the address's altitudes are written in: metres with the place's
// terrain.json, through the pair's steps, or while flying over its fine
// heights through theirs (which follow the exaggeration).
function addressUnits() {
  return state.units && state.fine && state.flying ? viewer.fineUnits() || state.units : state.units;
}

function currentCamera() {
  return cameraText(viewer.cameraFloats(state.flying ? 5 : 4), addressUnits());
}
state.camera = () => (viewer && state.ready ? currentCamera() : null);
state.addressUnits = () => (viewer ? addressUnits() : state.units);

// The address's camera, on the map drawn.
function applyAddress() {
  address.apply((camera) => {
    if (state.ready)
      modes.setCamera(camera);
  }, addressUnits());
}

// The note on the picture; its Details button shows the places panel's
// full message.
const note = pictureNote(element('picture-note'), {
  more: () => element('place-status').scrollIntoView({ block: 'center', behavior: 'smooth' }),
});

const places = placesPanel({
  state,
  address,
  note,
  viewer: {
    running: () => viewer !== null,
    readPlace: (text) => viewer.readPlace(text),
    loadMaps: (height, albedo, place, done, stage, fine) => loader.load(height, albedo, place, done, stage, fine),
    applyAddress,
  },
});

// The viewer never ran, or the sample maps did not load: a place the
// picture said was being made never will be.
function stopped(text) {
  lines.fail(text);
  if (note.shown())
    note.show(failedNote('The place cannot be made yet', text, state.drawn));
}

// The sample maps are loading (they are the first map drawn, once in).
let sampleLoading = false;

// A new map drawn. The sample landscape takes the address's camera (a
// shared view); a map of one's own starts at its own start view, and the
// address follows: flying over a place (a pair with its terrain.json), else
// walking.
function loaded(place) {
  note.mapDrawn();
  state.units = null;  // a place's, once its terrain.json is read (places.js)
  if (sampleLoading) {  // said before the address's place is read, which may fail at once
    sampleLoading = false;
    state.drawn = { kind: 'sample' };
  }
  if (state.ready) {
    modes.setFlying(place);
    return;
  }
  state.ready = true;
  modes.show();
  applyAddress();
  places.viewerReady();
}

function tick(now) {
  requestAnimationFrame(tick);  // first: whatever this frame throws, the next one comes
  try {
    loader.poll();
  } catch (e) {
    state.loading = null;
    lines.fail('The maps did not load: ' + e);
  }
  try {
    controls.beforeFrame();
    const start = performance.now();
    const pixels = viewer.frame();
    state.drawMs = performance.now() - start;
    if (pixels) {
      sizing.show(new Uint8Array(viewer.memory(), pixels, sizing.pixelCount() * 4));
      state.frameMs = performance.now() - start;
      state.frames += 1;
      sizing.judge();
      const camera = currentCamera();
      if (camera !== null)
        address.follow(now, camera, places.addressPart());
    }
  } catch (e) {
    state.tickErrors = (state.tickErrors || 0) + 1;
  }
}

// Everything around the module, once it runs.
function connect(module) {
  viewer = bindViewer(module);
  state.readPlace = (text) => viewer.readPlace(text);
  const canvas = element('screen');
  const picture = document.querySelector('.picture');
  const picker = element('maps');
  controls = connectControls({
    viewer,
    canvas,
    buttons: { forward: element('forward'), back: element('back'), climb: element('climb'),
               descend: element('descend') },
    ignore: picker,
    flying: () => state.flying,
    onLock: hint,
  });
  modes = walkAndFly({
    viewer,
    state,
    button: element('camera-mode'),
    changed: () => {
      controls.releaseKeys();
      hint();
    },
    forget: () => address.forget(),
  });
  sizing = frameSizing({ canvas, picture, viewer, state, hint });
  loader = mapLoader({ viewer, state, say: lines.say, fail: lines.fail, hint, loaded });
  element('fullscreen').addEventListener('click', () => {
    if (document.fullscreenElement)
      document.exitFullscreen().catch(() => {});
    else
      picture.requestFullscreen().catch((e) => lines.fail('Full screen was refused: ' + e.message));
  });
  document.addEventListener('fullscreenchange', () => {
    sizing.fit();
    hint();
  });
  window.addEventListener('resize', () => sizing.fit());
  address.listen(window, applyAddress);
  const ownDrawn = (units) => (error) => {
    if (!error) {
      state.drawn = { kind: 'own' };
      state.units = units;
    }
  };
  connectOwnMaps({ picker, load: (height, albedo, place, units, fine) =>
                     loader.load(height, albedo, place, ownDrawn(units), null, fine),
                   state, fail: lines.fail });
  // The fine heights' exaggeration, while flying over them.
  const exaggeration = element('exaggeration');
  exaggeration.addEventListener('change', () => {
    viewer.exaggeration(Number(exaggeration.value));
    hint();
  });
}

// The sample maps are fetched while the module loads, their progress said
// until the viewer runs.
let fetched = null;
function sayFetched() {
  if (!state.ready && fetched && fetched.total > 0)
    lines.say(fetchedText(fetched.done, fetched.total));
}

async function start(module) {
  connect(module);
  // One worker fewer than the machine's cores: the page's own thread draws
  // strips too. One core: no workers (threads would only take turns).
  const cores = navigator.hardwareConcurrency || 1;
  state.workers = state.threads ? viewer.workers(Math.min(7, cores - 1)) : 0;
  element('threads').textContent = threadsText(state.threads, state.workers, cores);
  // The loop runs whatever becomes of the sample maps: a pair chosen later
  // is drawn all the same.
  requestAnimationFrame(tick);
  lines.say('Loading the sample landscape…');
  sayFetched();
  try {
    const [height, albedo] = await sampleMaps;
    sampleLoading = loader.load(height, albedo, false, (error) => {
      sampleLoading = false;
      if (error)
        stopped('The sample landscape did not load (' + error + '): choose your own maps below.');
    });
    if (!sampleLoading)
      hint();
  } catch (e) {
    stopped('The sample landscape did not load (' + e.message + '): choose your own maps below.');
    hint();
  }
}

// Opened from the disk, the page's inline script has said that it needs a
// web server (browsers load neither modules nor WebAssembly from files).
let sampleMaps = null;
if (location.protocol === 'file:') {
  state.error = element('message').textContent;
} else {
  sampleMaps = fetchSampleMaps((done, total) => {
    fetched = { done, total };
    sayFetched();
  });
  sampleMaps.catch(() => {});  // said once the module is running
  state.threads = window.crossOriginIsolated === true;
  element('threads').textContent = threadsText(state.threads);
  state.simd = !asksPlain(location.search) && WebAssembly.validate(SimdProbe);
  loadViewerModule(moduleScript(state.threads, state.simd), (what) => stopped('The viewer stopped: ' + what))
    .then(start)
    .catch((e) => stopped(String(e && e.message ? e.message : e)));
}
