// The page around the viewer's WebAssembly module: picks the build with
// threads where the page is cross-origin isolated (else the single-thread
// one), loads the sample maps or the user's own, runs one pass of the
// viewer's frame loop per animation frame and puts the frame on the canvas,
// and hands the pointer (while locked), a finger's drag, the keys and the
// address's camera to the module. Two cameras: the viewer's own (walking
// at its eye height; the sample maps' default) and terrain-fly's (a drone
// at an altitude over a sky; the default for a map with its terrain.json).
// No one step that fails stops the loop.
'use strict';

(function () {
  const Width = 800;  // the viewer's frame, drawn whenever the page is not full screen
  const Height = 600;
  const SlowestFrame = 60;  // ms: a full-screen frame slower than this falls back to 800 columns, scaled
  // SDL 1.2 key codes of the keys the viewer reads.
  const Keys = { ArrowUp: 273, ArrowDown: 274 };
  // Keys the page turns and tilts with itself, degrees a frame while held:
  // for keyboards without a mouse. Flying, Page Up and Page Down climb and
  // Home and End tilt instead.
  const TurnKeys = { ArrowLeft: [-2, 0], ArrowRight: [2, 0], PageUp: [0, -1], PageDown: [0, 1] };
  const FlyingTurnKeys = { ArrowLeft: [-2, 0], ArrowRight: [2, 0], Home: [0, -1], End: [0, 1] };
  // The flying camera's keys (by event.code, so that a held key is the same
  // key with or without Shift): what each asks of the drone.
  const FlyKeys = { ArrowUp: ['forward', 1], KeyW: ['forward', 1], ArrowDown: ['forward', -1], KeyS: ['forward', -1],
                    KeyD: ['sideways', 1], KeyA: ['sideways', -1], PageUp: ['climb', 1], PageDown: ['climb', -1] };
  const TouchDegrees = 0.3;  // turn and tilt per pixel of a finger's drag
  // The module's memory ends at 2 GiB; loading a map takes about 28 bytes a
  // sample at its peak (both decoded images, the new arrays and the old).
  const LargestSamples = 6144 * 6144;
  const HashRest = 300;  // ms the camera must rest before the address follows it

  const canvas = document.getElementById('screen');
  const context = canvas.getContext('2d');
  let image = context.createImageData(Width, Height);
  let sizeChecked = true;  // the frame time at a new size has been judged
  const status = document.getElementById('status');
  const message = document.getElementById('message');
  const picker = document.getElementById('maps');
  const picture = document.querySelector('.picture');
  const fullscreen = document.getElementById('fullscreen');

  // For tests and embedding: frames drawn since the last map load, the last
  // message ("" when none), whether threads draw, the time the last frame
  // took (ms: drawn, and drawn and put on the canvas), how many loads of maps were tried, and whether the first
  // maps are in.
  const state = window.terrainState = { frames: 0, error: '', threads: false, workers: 0, drawMs: 0, frameMs: 0, loads: 0,
                                        ready: false, frameWidth: Width, frameHeight: Height, flying: false };
  // What places.js (a place on Earth, made in the browser) uses of the page:
  // loading a pair, and the place's part of the address ("" when none).
  const page = window.terrainPage = { placeText: () => '' };
  // The longest address the page reads: a place and a camera take about a
  // hundred characters; a longer one is no address of the page's.
  page.MostAddress = 1000;
  // The address after its '#', decoded; null when it cannot be (a stray %)
  // or is longer than MostAddress.
  page.addressText = () => {
    if (location.hash.length > page.MostAddress)
      return null;
    try {
      return decodeURIComponent(location.hash.replace(/^#/, ''));
    } catch (e) {
      return null;
    }
  };
  // The camera now, as the address writes it ("X,Y,HEADING,PITCH", and
  // ",ALTITUDE" for the flying camera).
  state.camera = () => (api && state.ready ? cameraText() : null);

  let api = null;
  let module = null;
  let locked = false;
  let restX = 0;  // fractions of mouse motion not yet handed over
  let restY = 0;
  let lastHash = '';
  // The address as the page last took it in (read on a hashchange, or
  // written itself): one set since, whose hashchange is still to come, is
  // never written over.
  let seenHash = location.hash;
  let lastCamera = '';
  let restingSince = 0;
  const turning = new Set();  // TurnKeys (or FlyingTurnKeys) held
  const flyHeld = new Set();  // FlyKeys held, and the touch buttons ('touch-forward', ...)
  let fast = false;           // Shift, while flying
  const modeButton = document.getElementById('camera-mode');

  function say(text) {
    status.textContent = text;
  }

  function fail(text) {
    state.error = text;
    message.textContent = text;
  }

  const touchDevice = window.matchMedia && window.matchMedia('(pointer: coarse)').matches;

  function resumeHint() {
    const note = state.sizeNote ? ' ' + state.sizeNote : '';
    if (state.flying) {
      if (touchDevice)
        say('Drag the picture to turn and tilt; hold \u25b2 \u25bc to fly, \u2912 \u2913 to climb and descend.' + note);
      else
        say((locked ? 'Flying: the mouse turns and tilts; Escape lets the pointer go. '
                    : 'Click the picture to steer with the mouse, or turn with \u2190 \u2192 and tilt with Home and End. ') +
            '\u2191 \u2193 (W S) fly, A D sideways, Page Up and Page Down or the wheel climb and descend, Shift is ' +
            'faster.' + (locked ? '' : note));
      return;
    }
    if (touchDevice)
      say('Drag the picture to turn and tilt; hold \u25b2 and \u25bc to walk.' + note);
    else
      say(locked ? 'Flying: move the mouse to turn and tilt, \u2191 and \u2193 walk; Escape lets the pointer go.'
                 : 'Click the picture to fly: the mouse turns and tilts, \u2191 and \u2193 walk; or use the keys ' +
                   '(\u2190 \u2192 turn, Page Up and Page Down tilt).' + (locked ? '' : note));
  }

  // The largest heading (degrees, either way) a float holds to a hundredth
  // of a degree: 2^16, where its step is 1/128.
  const HeadingKeptAsWritten = 65536;

  // "#X,Y,HEADING,PITCH" (the viewer's camera) or "#X,Y,HEADING,PITCH,
  // ALTITUDE" (the flying camera) as finite numbers, or null: a malformed
  // address is no camera, never an error.
  function hashCamera() {
    let text = page.addressText();
    if (text === null)
      return null;
    // A place's address ("place=LAT,LON,KM&camera=...") holds the camera
    // after the place (places.js reads the place).
    if (text.startsWith('place=')) {
      const camera = text.split('&').find((part) => part.startsWith('camera='));
      if (!camera)
        return null;
      text = camera.slice('camera='.length);
    }
    const parts = text.split(',');
    if (parts.length !== 4 && parts.length !== 5)
      return null;
    const values = parts.map((p) => (/^\s*[-+]?(\d+(\.\d*)?|\.\d+)([eE][-+]?\d+)?\s*$/.test(p) ? Number(p) : NaN));
    if (!values.every(Number.isFinite))
      return null;
    // Headings stay as written, so that a link draws the frame
    // terrain-render draws for the same numbers; only one so large that a
    // float would lose its hundredths is taken within a turn.
    if (Math.abs(values[2]) >= HeadingKeptAsWritten)
      values[2] %= 360;
    return values;
  }

  // The shortest decimal text that reads back as the very float `v` (the
  // camera's numbers are floats): the address then names the camera drawn.
  function floatText(v) {
    for (let digits = 1; digits <= 9; ++digits) {
      const text = Number(v.toPrecision(digits));
      if (Math.fround(text) === v)
        return String(text);
    }
    return String(v);
  }

  function applyHash() {
    const camera = hashCamera();
    if (camera && api && state.ready) {
      if (camera.length === 5) {
        api.setFlyingCamera(camera[0], camera[1], camera[2], camera[3], camera[4]);
      } else {
        api.fly(0);
        api.setCamera(camera[0], camera[1], camera[2], camera[3]);
      }
      showMode();
    }
    lastHash = '';  // written afresh from the camera (kept on the map)
    seenHash = location.hash;
  }

  // The camera drawn, said on the page: the mode button offers the other
  // one, and the climb buttons show while flying.
  function showMode() {
    state.flying = api.flying() === 1;
    document.body.classList.toggle('flying', state.flying);
    modeButton.textContent = state.flying ? 'Walk' : 'Fly';
    modeButton.title = state.flying ? "The viewer's camera: walk at its eye height"
                                    : 'A flying camera: climb, see far, a sky';
    releaseKeys();
    resumeHint();
  }

  function setFlying(on) {
    api.fly(on ? 1 : 0);
    lastHash = lastCamera = '';
    showMode();
  }

  // What the held keys and buttons ask of the flying camera, handed over
  // before each frame.
  function flyControls() {
    const wanted = { forward: 0, sideways: 0, climb: 0 };
    for (const key of flyHeld) {
      const [what, sign] = FlyKeys[key] || TouchControls[key];
      wanted[what] += sign;
    }
    api.flyControls(wanted.forward, wanted.sideways, wanted.climb, fast ? 1 : 0);
  }
  const TouchControls = { 'touch-forward': ['forward', 1], 'touch-back': ['forward', -1],
                          'touch-climb': ['climb', 1], 'touch-descend': ['climb', -1] };

  // The camera as the address writes it: only numbers the page reads back.
  function cameraText() {
    const view = Array.from(new Float32Array(memory(), api.camera(), state.flying ? 5 : 4));
    if (!view.every(Number.isFinite))
      return null;
    if (Math.abs(view[2]) >= HeadingKeptAsWritten)
      view[2] = Math.fround(view[2] % 360);
    return view.map(floatText).join(',');
  }

  // Keeps the address's camera current once the camera has come to rest
  // (browsers limit how often a page may rewrite its address), without
  // adding to the history.
  function followHash(now) {
    const camera = cameraText();
    if (camera === null)
      return;
    const place = page.placeText();
    if (place === null)
      return;  // a place is being made: the address keeps asking for it
    const text = place ? place + '&camera=' + camera : camera;
    if (text !== lastCamera) {
      lastCamera = text;
      restingSince = now;
      return;
    }
    // A hash the user (or a link) has just set waits for its hashchange.
    if (now - restingSince < HashRest || text === lastHash || location.hash !== seenHash)
      return;
    lastHash = text;
    try {
      history.replaceState(null, '', '#' + text);
      seenHash = location.hash;
    } catch (e) {
      // Refused (too many rewrites): the next rest tries again.
      lastHash = '';
    }
  }

  function memory() {
    // With threads the memory is shared and may have grown in a worker: its
    // buffer is the current one.
    return module.wasmMemory ? module.wasmMemory.buffer : module.HEAPU8.buffer;
  }

  function tick(now) {
    requestAnimationFrame(tick);  // first: whatever this frame throws, the next one comes
    try {
      pollLoad();
    } catch (e) {
      state.loading = null;
      fail('The maps did not load: ' + e);
    }
    try {
      let turn = 0;
      let tilt = 0;
      const keys = state.flying ? FlyingTurnKeys : TurnKeys;
      for (const key of turning) {
        turn += keys[key][0];
        tilt += keys[key][1];
      }
      if (turn || tilt)
        api.turn(turn, tilt);
      if (state.flying)
        flyControls();
      const start = performance.now();
      const pixels = api.frame();
      state.drawMs = performance.now() - start;
      if (pixels) {
        image.data.set(new Uint8Array(memory(), pixels, image.width * image.height * 4));
        context.putImageData(image, 0, 0);
        state.frameMs = performance.now() - start;
        state.frames += 1;
        judgeSize();
        followHash(now);
      }
    } catch (e) {
      state.tickErrors = (state.tickErrors || 0) + 1;
    }
  }

  // Width and height from a PNG's header, or null when it has none (the
  // loader then says what is wrong with the file).
  function pngSize(bytes) {
    const signature = [137, 80, 78, 71, 13, 10, 26, 10];
    if (bytes.length < 24 || !signature.every((b, i) => bytes[i] === b))
      return null;
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    return [view.getUint32(16), view.getUint32(20)];
  }

  // Loads a pair of maps given as bytes; the loader's own message on failure
  // (the maps shown so far stay). The images are decoded while the old map
  // goes on drawing: on a thread of the module's own where the page runs
  // threaded, else a stage a frame; the page says which stage it is at, and
  // the new map replaces the old between two frames (finishLoad).
  // place: the pair came with its terrain.json (a real place), so it is
  // flown over rather than walked.
  // done(error), if given, hears how the load ended ("" when drawn).
  function loadMaps(height, albedo, place = false, done = null) {
    for (const [name, bytes] of [['Heightmap.png', height], ['Albedo.png', albedo]]) {
      const size = pngSize(bytes);
      if (size && size[0] * size[1] > LargestSamples) {
        state.loads += 1;
        fail(name + ': ' + size[0] + ' x ' + size[1] + ' samples is more than this page can hold in the ' +
             "browser's memory: at most " + LargestSamples.toLocaleString('en') + ' samples, such as 6144 x 6144');
        return false;
      }
    }
    if (state.loading) {
      state.loads += 1;
      fail('Another pair of maps is still loading: choose again once it is drawn.');
      return false;
    }
    const heightAt = module._malloc(height.length);
    const albedoAt = module._malloc(albedo.length);
    if (!heightAt || !albedoAt) {
      module._free(heightAt);
      module._free(albedoAt);
      state.loads += 1;
      fail('Not enough memory for the maps (' + Math.round((height.length + albedo.length) / 1e6) + ' MB).');
      return false;
    }
    new Uint8Array(memory(), heightAt, height.length).set(height);
    new Uint8Array(memory(), albedoAt, albedo.length).set(albedo);
    const threaded = api.loadStart(heightAt, height.length, albedoAt, albedo.length) === 1;
    state.loading = { started: performance.now(), threaded, waited: false, place, done,
                      megabytes: Math.round((height.length + albedo.length) / 1e5) / 10 };
    sayLoading(0);
    return true;
  }

  const LoadStages = ['Decoding Heightmap.png', 'Decoding Albedo.png', 'Building the map'];
  function sayLoading(stage) {
    const seconds = (performance.now() - state.loading.started) / 1000;
    say(LoadStages[stage] + ' (' + (stage + 1) + ' of 3, ' + state.loading.megabytes + ' MB)\u2026' +
        (seconds >= 1 ? ' ' + Math.floor(seconds) + ' s' : '') +
        (state.ready ? ' The old map is drawn meanwhile.' : ''));
  }

  // One step of a staged load, once a frame: its stage said, and once both
  // images are decoded the map built and put in place of the old one.
  function pollLoad() {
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
    const stage = api.loadPoll();
    if (stage >= 0 && stage < 3) {
      sayLoading(stage);
      return;
    }
    const error = api.loadFinish();
    const { place, done } = state.loading;
    state.loading = null;
    state.loads += 1;
    resumeHint();
    if (error) {
      fail(error);
      if (done)
        done(error);
      return;
    }
    state.frames = 0;
    fail('');
    // The sample landscape takes the address's camera (a shared view); a
    // map of one's own starts at its own start view, and the address follows:
    // flying over a place (a pair with its terrain.json), else walking.
    if (!state.ready) {
      state.ready = true;
      showMode();
      applyHash();
    } else {
      setFlying(place);
    }
    if (done)
      done('');
  }

  // The files named Heightmap.png and Albedo.png (in any case) among those
  // chosen or dropped.
  async function loadFiles(files) {
    const find = (name) => files.find((f) => f.name.toLowerCase() === name.toLowerCase());
    const height = find('Heightmap.png');
    const albedo = find('Albedo.png');
    if (!height || !albedo) {
      const missing = [height ? null : 'Heightmap.png', albedo ? null : 'Albedo.png'].filter(Boolean).join(' and ');
      state.loads += 1;
      fail('No ' + missing + ' among ' + (files.length ? files.map((f) => f.name).join(', ') : 'the files') +
           ': choose or drop both Heightmap.png and Albedo.png, or a folder holding them.');
      return;
    }
    const [h, a] = await Promise.all([height, albedo].map((f) => f.arrayBuffer()));
    loadMaps(new Uint8Array(h), new Uint8Array(a), Boolean(find('terrain.json')));
  }

  // The files of a drop: plain files, and the files directly inside a
  // dropped folder.
  async function droppedFiles(items) {
    const files = [];
    const folders = [];
    for (const item of items) {
      const entry = item.webkitGetAsEntry ? item.webkitGetAsEntry() : null;
      if (entry && entry.isDirectory)
        folders.push(entry);
      else if (item.kind === 'file' && item.getAsFile())
        files.push(item.getAsFile());
    }
    for (const folder of folders) {
      const reader = folder.createReader();
      for (;;) {
        const entries = await new Promise((done, failed) => reader.readEntries(done, failed));
        if (entries.length === 0)
          break;
        for (const entry of entries) {
          if (entry.isFile)
            files.push(await new Promise((done, failed) => entry.file(done, failed)));
        }
      }
    }
    return files;
  }

  // The frame's size: the viewer's 800 x 600, or in full screen the
  // picture's own size in device pixels (the same 60-degree view, crisp).
  function setFrameSize(width, height) {
    if (width === image.width && height === image.height)
      return false;  // already so: the canvas is not cleared for nothing
    if (!api.frameSize(width, height))
      return false;
    canvas.width = width;
    canvas.height = height;
    image = context.createImageData(width, height);
    state.frameWidth = width;
    state.frameHeight = height;
    return true;
  }

  function fitFrame() {
    if (!api)
      return;
    if (document.fullscreenElement !== picture) {
      setFrameSize(Width, Height);
      state.sizeNote = '';
      return;
    }
    const ratio = window.devicePixelRatio || 1;
    const width = Math.max(2, Math.min(7680, Math.round(canvas.clientWidth * ratio)));
    const height = Math.max(2, Math.min(4320, Math.round(canvas.clientHeight * ratio)));
    if (setFrameSize(width, height)) {
      sizeChecked = false;
      state.frames = 0;
    }
  }

  // A few frames after a new full-screen size: slower than SlowestFrame,
  // the page draws 800 columns (the viewer's width, at the screen's shape)
  // and lets the browser scale them.
  function judgeSize() {
    if (sizeChecked || state.frames < 5)
      return;
    sizeChecked = true;
    if (state.drawMs > SlowestFrame && state.frameWidth > Width) {
      // The viewer's 800 columns, at the screen's shape so nothing is stretched.
      const asked = state.frameWidth + ' x ' + state.frameHeight;
      const height = Math.max(2, Math.min(4320, Math.round(Width * state.frameHeight / state.frameWidth)));
      setFrameSize(Width, height);
      state.sizeNote = 'Full screen: drawn at ' + Width + ' x ' + height + ' and scaled (' + asked + ' took ' +
                       Math.round(state.drawMs) + ' ms a frame).';
    } else {
      state.sizeNote = 'Full screen: drawn at ' + state.frameWidth + ' x ' + state.frameHeight + '.';
    }
    resumeHint();
  }

  // Every held key let go: when the window or the picture loses the focus a
  // key's release may never come, and the camera would walk on.
  function releaseKeys() {
    turning.clear();
    flyHeld.clear();
    fast = false;
    if (!api)
      return;
    for (const code of Object.values(Keys))
      api.key(code, 0);
  }

  // The hold-to-walk buttons and a finger's drag on the picture.
  function listenToTouch() {
    let dragging = null;  // the pointer id of a finger on the picture
    let lastX = 0;
    let lastY = 0;
    canvas.addEventListener('pointerdown', (event) => {
      if (event.pointerType === 'mouse')
        return;
      dragging = event.pointerId;
      lastX = event.clientX;
      lastY = event.clientY;
      canvas.setPointerCapture(event.pointerId);
      event.preventDefault();
    });
    canvas.addEventListener('pointermove', (event) => {
      if (event.pointerId !== dragging)
        return;
      const dx = event.clientX - lastX;
      const dy = event.clientY - lastY;
      const turn = Math.trunc(dx * TouchDegrees);
      const tilt = Math.trunc(dy * TouchDegrees);
      if (turn || tilt) {
        api.turn(turn, tilt);
        lastX += turn / TouchDegrees;
        lastY += tilt / TouchDegrees;
      }
      event.preventDefault();
    });
    for (const type of ['pointerup', 'pointercancel'])
      canvas.addEventListener(type, (event) => {
        if (event.pointerId === dragging)
          dragging = null;
      });
    // Walking, the arrows' keys; flying, the drone's controls.
    for (const [id, code] of [['forward', Keys.ArrowUp], ['back', Keys.ArrowDown], ['climb', 0], ['descend', 0]]) {
      const button = document.getElementById(id);
      const hold = (down) => (event) => {
        event.preventDefault();
        if (state.flying) {
          if (down)
            flyHeld.add('touch-' + id);
          else
            flyHeld.delete('touch-' + id);
        } else if (code) {
          api.key(code, down);
        }
      };
      button.addEventListener('pointerdown', hold(1));
      for (const type of ['pointerup', 'pointercancel', 'pointerleave'])
        button.addEventListener(type, hold(0));
      button.addEventListener('contextmenu', (event) => event.preventDefault());
    }
  }

  function listen() {
    canvas.addEventListener('click', () => {
      if (!locked)
        canvas.requestPointerLock();
    });
    document.addEventListener('pointerlockchange', () => {
      locked = document.pointerLockElement === canvas;
      restX = restY = 0;
      api.steer(locked ? 1 : 0);
      resumeHint();
    });
    document.addEventListener('mousemove', (event) => {
      if (!locked)
        return;
      restX += event.movementX;
      restY += event.movementY;
      const dx = Math.trunc(restX);
      const dy = Math.trunc(restY);
      restX -= dx;
      restY -= dy;
      if (dx || dy)
        api.motion(dx, dy);
    });
    for (const [type, down] of [['keydown', 1], ['keyup', 0]]) {
      document.addEventListener(type, (event) => {
        if (event.target === picker)
          return;
        if (event.key === 'Shift')
          fast = Boolean(down);
        if (state.flying) {
          if (FlyingTurnKeys[event.key]) {
            event.preventDefault();
            if (down)
              turning.add(event.key);
            else
              turning.delete(event.key);
          } else if (FlyKeys[event.code]) {
            event.preventDefault();
            if (down)
              flyHeld.add(event.code);
            else
              flyHeld.delete(event.code);
          }
          return;
        }
        if (TurnKeys[event.key]) {
          event.preventDefault();
          if (down)
            turning.add(event.key);
          else
            turning.delete(event.key);
          return;
        }
        const code = Keys[event.key];
        if (code === undefined)
          return;
        event.preventDefault();  // the arrows walk instead of scrolling
        if (!(down && event.repeat))
          api.key(code, down);
      });
    }
    window.addEventListener('blur', releaseKeys);
    canvas.addEventListener('blur', releaseKeys);
    document.addEventListener('focusin', releaseKeys);
    document.addEventListener('visibilitychange', () => {
      if (document.hidden)
        releaseKeys();
    });
    listenToTouch();
    // The wheel climbs (up) and descends while flying: a notch a quarter of
    // a second's climb, as terrain-fly does.
    canvas.addEventListener('wheel', (event) => {
      if (!state.flying)
        return;
      event.preventDefault();
      if (event.deltaY)
        api.flyWheel(event.deltaY < 0 ? 1 : -1);
    }, { passive: false });
    modeButton.addEventListener('click', () => {
      if (state.ready)
        setFlying(!state.flying);
    });
    fullscreen.addEventListener('click', () => {
      if (document.fullscreenElement)
        document.exitFullscreen().catch(() => {});
      else
        picture.requestFullscreen().catch((e) => fail('Full screen was refused: ' + e.message));
    });
    document.addEventListener('fullscreenchange', () => {
      fitFrame();
      resumeHint();
    });
    window.addEventListener('resize', fitFrame);
    window.addEventListener('hashchange', applyHash);
    picker.addEventListener('change', () => {
      loadFiles(Array.from(picker.files)).catch((e) => fail('Cannot read the files: ' + e));
      picker.value = '';
    });
    document.addEventListener('dragover', (event) => {
      event.preventDefault();
      document.body.classList.add('dragging');
    });
    document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
    document.addEventListener('drop', (event) => {
      event.preventDefault();
      document.body.classList.remove('dragging');
      droppedFiles(Array.from(event.dataTransfer.items))
        .then(loadFiles)
        .catch((e) => fail('Cannot read the dropped files: ' + e));
    });
  }

  page.loadMaps = (height, albedo, place, done) => loadMaps(height, albedo, place, done);
  page.loading = () => Boolean(state.loading);
  page.say = (text) => say(text);
  page.applyHash = () => applyHash();
  page.resumeHint = () => resumeHint();

  async function start(instance) {
    module = instance;
    api = {
      loadStart: module.cwrap('terrain_load_start', 'number', ['number', 'number', 'number', 'number']),
      loadPoll: module.cwrap('terrain_load_poll', 'number', []),
      loadFinish: module.cwrap('terrain_load_finish', 'string', []),
      setCamera: module.cwrap('terrain_set_camera', null, ['number', 'number', 'number', 'number']),
      camera: module.cwrap('terrain_camera', 'number', []),
      steer: module.cwrap('terrain_steer', null, ['number']),
      motion: module.cwrap('terrain_motion', null, ['number', 'number']),
      key: module.cwrap('terrain_key', null, ['number', 'number']),
      turn: module.cwrap('terrain_turn', null, ['number', 'number']),
      frameSize: module.cwrap('terrain_frame_size', 'number', ['number', 'number']),
      frame: module.cwrap('terrain_frame', 'number', []),
      workers: module.cwrap('terrain_workers', 'number', ['number']),
      fly: module.cwrap('terrain_fly', 'number', ['number']),
      flying: module.cwrap('terrain_flying', 'number', []),
      setFlyingCamera: module.cwrap('terrain_set_flying_camera', null,
                                    ['number', 'number', 'number', 'number', 'number']),
      flyControls: module.cwrap('terrain_fly_controls', null, ['number', 'number', 'number', 'number']),
      flyWheel: module.cwrap('terrain_fly_wheel', null, ['number']),
    };
    // A place's text read as terrain-import reads it (its own C++ in the
    // module): {kind: 'coordinates' | 'name' | 'refused', lat, lon, km (NaN
    // when not given), why ("" when only malformed)}.
    const readPlace = module.cwrap('terrain_read_place', 'number', ['string']);
    const placeValue = module.cwrap('terrain_place_value', 'number', ['number']);
    const placeWhy = module.cwrap('terrain_place_why', 'string', []);
    page.readPlace = (text) => {
      const kind = ['coordinates', 'name', 'refused'][readPlace(text)];
      return { kind, lat: placeValue(0), lon: placeValue(1), km: placeValue(2), why: placeWhy() };
    };
    // One worker fewer than the machine's cores: the page's own thread draws
    // strips too. One core: no workers (threads would only take turns).
    const cores = navigator.hardwareConcurrency || 1;
    state.workers = state.threads ? api.workers(Math.min(7, cores - 1)) : 0;
    document.getElementById('threads').textContent = state.threads
      ? 'Drawn by ' + (state.workers + 1) + ' threads (' + cores + ' cores here).'
      : 'Drawn on one thread: served without cross-origin isolation (COOP/COEP headers), the page cannot start ' +
        'threads.';
    listen();
    // The loop runs whatever becomes of the sample maps: a pair chosen later
    // is drawn all the same.
    requestAnimationFrame(tick);
    say('Loading the sample landscape…');
    sayFetched();
    try {
      const [height, albedo] = await sampleMaps;
      if (!loadMaps(height, albedo))
        resumeHint();
    } catch (e) {
      fail('The sample landscape did not load (' + e.message + '): choose your own maps below.');
      resumeHint();
    }
  }

  // The sample maps are fetched while the module loads, their progress said
  // until the viewer runs.
  const fetched = { done: 0, total: 0 };
  function sayFetched() {
    if (!state.ready && fetched.total > 0)
      say('Loading the sample landscape\u2026 ' + Math.floor(100 * fetched.done / fetched.total) + ' %');
  }
  const sampleMaps = Promise.all(['maps/Heightmap.png', 'maps/Albedo.png'].map(async (url) => {
    const response = await fetch(url);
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
      sayFetched();
    }
    return at === length ? bytes : bytes.subarray(0, at);
  }));
  sampleMaps.catch(() => {});  // said once the module is running

  // Threads need SharedArrayBuffer, which browsers give only to pages served
  // cross-origin isolated (the COOP and COEP headers).
  if (location.protocol === 'file:') {
    // Browsers load WebAssembly only from a web server.
    fail('This page needs a web server: from the project, run scripts/serve-web.py and open ' +
         'http://127.0.0.1:8000/ (or put build-web/site on any web server).');
    say('');
    return;
  }
  state.threads = window.crossOriginIsolated === true;
  document.getElementById('threads').textContent = state.threads
    ? 'Drawn by eight threads.'
    : 'Drawn on one thread: served without cross-origin isolation (COOP/COEP headers), the page cannot start threads.';
  // The modules march four columns at once with WebAssembly SIMD; browsers
  // without it (Safari before 16.4) get the same viewer without (-plain).
  // ?plain in the address asks for those (the page's tests do).
  const simdProbe = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10, 10, 1, 8,
                                    0, 65, 0, 253, 15, 253, 98, 11]);
  state.simd = !/[?&]plain\b/.test(location.search) && WebAssembly.validate(simdProbe);
  const script = document.createElement('script');
  script.src = (state.threads ? 'terrain-viewer' : 'terrain-viewer-single') + (state.simd ? '' : '-plain') + '.js';
  script.onload = () => {
    window.TerrainModule({
      onAbort: (what) => fail('The viewer stopped: ' + what),
    }).then(start).catch((e) => fail(String(e && e.message ? e.message : e)));
  };
  script.onerror = () => fail('Cannot load ' + script.src);
  document.body.appendChild(script);
})();
