// Places on Earth in the page: a place from the address
// (#place=LAT,LON[,KM]), the box (coordinates, or a name the geocoder
// finds) or an example, made in the browser by terrain-import itself
// (place-worker.js runs it), then flown over; the files it writes
// saved as a zip. The sources come from the site's sources.json when it has
// one (a mirror, or serve-web.py's forwarding), else the public ones.
// state.place says where things stand: {lat, lon, km, ready, error}.
import { MostAddress, mapUnits } from './address.js';
import { askGeocoder, PublicGeocoder } from './geocoder.js';
import { failedNote, lookingNote, makingNote, placeLabel, PlaceSteps, quoted } from './picture-note.js';
import { fineNamed } from './maps.js';
import { megabytes } from './status.js';

export const DefaultKm = 10;
export const MostKm = 100;   // a 200 km square: more is a job for terrain-import
export const LeastKm = 0.05; // terrain-import's least area is 100 m on a side
export const MostText = 200; // the most the box takes (its maxlength), names included

// "46.56,7.97", "46.56N,7.97E, 5", "-33.9,18.4,20": latitude, longitude
// and perhaps the radius in km, read by readPlace (terrain-import's own
// reading, in the viewer's module); null when the text is no coordinates
// (a name); {error} when they are refused.
export function readCoordinates(text, readPlace) {
  if (text.length > MostAddress)
    return { error: 'a place of ' + text.length + ' characters: give LAT,LON (and a radius in km), or a name' };
  const read = readPlace(text);
  if (read.kind === 'name')
    return text.length > MostText ? { error: 'a name of more than ' + MostText + ' characters' } : null;
  if (read.kind === 'refused')
    return { error: read.why || "'" + text.trim() + "' is not a place: give LAT,LON (and a radius in km), or a name" };
  const km = Number.isNaN(read.km) ? DefaultKm : read.km;
  if (!(km >= LeastKm && km <= MostKm))
    return { error: 'a radius of ' + km + ' km: the page makes places of ' + LeastKm + ' to ' + MostKm + ' km' };
  return { lat: read.lat, lon: read.lon, km };
}

// The place an address asks for (address: readAddress's parts; length:
// the hash's), or null when it asks for none.
export function addressPlace(address, length, readPlace) {
  if (address.tooLong)
    return { error: 'an address of ' + length + ' characters is no place: give #place=LAT,LON[,KM]' };
  if (address.place === null)
    return null;
  const where = readCoordinates(address.place, readPlace);
  return where && !where.error ? where
       : { error: where ? where.error : "'" + address.place + "' is not a place: give LAT,LON[,KM]" };
}

// The map's side: the data's own resolution as terrain-import chooses it,
// but at most `most` (said with the place); 0 for terrain-import's own.
export function sizeFor(where, most) {
  const own = Math.ceil(2 * where.km * 1000 / 30);  // GLO-30: a sample every 30 m or so
  return own > most ? most : 0;
}

// The worker's progress, said in the place's line under the picture.
export function stageText(progress) {
  const stage = progress.stage === 'downloading' ? 'Reading the elevation and the imagery'
              : progress.stage === 'importing' ? 'Making the map' : progress.stage;
  return stage + ' (' + Math.round(progress.fraction * 100) + ' %)' + (progress.note ? ': ' + progress.note : '');
}

// The import's failure, said for a page: with what a host can do when a
// source refuses the page.
export function explain(failure, from) {
  let text = failure;
  if (/refuses this page|no CORS/.test(text)) {
    const host = (url) => (url ? new URL(url).host : 'the public bucket');
    text += '. The sources (' + host(from.dem) + ', ' + host(from.imagery) + ') must let this page read ' +
            'them: a host of this site can serve it with scripts/serve-web.py, forward the sources through ' +
            'its own web server (see the README), or point sources.json at a mirror.';
  }
  return 'The place could not be made: ' + text;
}

// What a finished or failed import says under the box: {text, failed}.
// outcome: the worker's answer, {failed: {report}} or {done: {report}}
// (report: the import's report, its failure and its summary's lines by
// name); where: the place; from: the sources; held: {mostSide, phone}, the
// page's limit on a map's side.
export function importStatus(outcome, where, from, held) {
  if (outcome.failed)
    return { failed: true, text: explain(outcome.failed.report.failure, from) };
  const lines = outcome.done.report.summary;
  const summary = ['size', 'the data', 'heights', 'sources', 'network'].filter((name) => name in lines)
                                                                       .map((name) => lines[name]);
  return { failed: false,
           text: 'Flying over ' + where.lat + ', ' + where.lon + ' (a square ' + 2 * where.km + ' km on a side). ' +
                 summary.join('; ') + (sizeFor(where, held.mostSide) ? ' (' + held.mostSide + ' samples a side at ' +
                 'most on ' + (held.phone ? 'a phone' : 'this page') + ', for its memory)' : '') };
}

// A geocoder's coordinate as a place keeps it: five decimals (about 1 m).
export const roundDegrees = (v) => Math.round(v * 1e5) / 1e5;

// The site's sources: sources.json beside the page, its URLs taken
// relative to the page; the public ones where it has none.
async function readSources(base) {
  const found = { dem: '', imagery: '', geocoder: PublicGeocoder, timeout: 0 };
  try {
    const answer = await fetch('sources.json', { cache: 'no-cache' });
    if (answer.ok) {
      const given = await answer.json();
      for (const key of ['dem', 'imagery', 'geocoder']) {
        if (typeof given[key] === 'string' && given[key]) {
          const url = new URL(given[key], base);
          if (url.protocol === 'https:' || url.protocol === 'http:')
            found[key] = url.href;
        }
      }
      // Seconds a silent source is waited for (terrain-import's
      // TERRAIN_NETWORK_TIMEOUT, 1 to 600; 30 unless given).
      if (Number.isInteger(given.timeout) && given.timeout >= 1 && given.timeout <= 600)
        found.timeout = given.timeout;
    }
  } catch (e) {
    // No sources.json (or not JSON): the public sources.
  }
  return found;
}

// The panel. state: the page's state (state.place, state.placeZip are
// kept here; state.drawn, what the picture shows, is read, and set once a
// place is drawn); address: the page's Address; viewer: {running(),
// readPlace(text), loadMaps(height, albedo, place, done, stage, fine),
// applyAddress()}; note: the note on the picture (picture-note.js), which
// shows a place being made and a failure. Returns {addressPart(),
// viewerReady()}: what the address writes of the place, and the call that
// reads the address's place once the viewer runs.
export function placesPanel({ state, address, viewer, note, doc = document, win = window }) {
  const place = state.place = { lat: null, lon: null, km: null, ready: false, error: '' };
  const form = doc.getElementById('place-form');
  const box = doc.getElementById('place');
  const saveButton = doc.getElementById('save-map');
  const matches = doc.getElementById('place-matches');
  const status = doc.getElementById('place-status');
  const attribution = doc.getElementById('attribution');

  // A phone's page gets a few hundred MB of memory: its maps are 1024
  // samples a side (about 60 MB while the import runs, 28 bytes a sample
  // while the viewer loads them); elsewhere up to 2048.
  const phone = Boolean((win.matchMedia && win.matchMedia('(pointer: coarse)').matches) ||
                        (navigator.deviceMemory && navigator.deviceMemory <= 4));
  const held = { mostSide: phone ? 1024 : 2048, phone };

  let worker = null;
  let spare = null;     // a place worker started ahead, its module loading; no place asked of it yet
  let run = 0;          // the place asked for last; older answers are dropped
  let shown = null;     // the place drawn: {lat, lon, km}
  let zip = null;       // its files, zipped, for Save
  let sources = null;   // {dem, imagery, geocoder, timeout}, once read
  let named = null;     // the place last asked for by a name: {where, name}
  let label = '';       // the place being made, as the note names it

  function tell(text, failed = false) {
    status.textContent = text;
    status.classList.toggle('failed', failed);
  }

  // A failure: said in full in the place's line, and on the picture short, with
  // what the picture still shows; title says what failed.
  function fail(text, title = 'Could not make ' + (label || 'that place')) {
    place.error = text;
    place.ready = false;
    tell(text, true);
    note.show(failedNote(title, text, state.drawn));
  }

  function making(step, fraction) {
    note.show(makingNote(label, step, fraction, state.drawn));
  }

  // The place worker started before a place is asked for, so that its
  // module (several MB) is fetched and compiled meanwhile: when the panel is
  // first touched (a place is about to be typed or chosen) or a link names a
  // place. Not on every visit: most visits ask for no place, and the module
  // costs a phone its download and memory. One at most, and none while a
  // worker is already there. One that fails to start is dropped: the place
  // then starts its own, which says why.
  function startAhead() {
    if (spare !== null || worker !== null || typeof Worker !== 'function')
      return;
    try {
      spare = new Worker('place-worker.js');
    } catch (e) {
      spare = null;
      return;
    }
    const started = spare;
    started.onerror = () => {
      started.terminate();
      if (spare === started)
        spare = null;
    };
  }

  async function siteSources() {
    if (!sources)
      sources = await readSources(win.location.href);
    return sources;
  }

  const same = (a, b) => a && b && a.lat === b.lat && a.lon === b.lon && a.km === b.km;

  // Makes the place in the worker (the old map drawing on meanwhile), then
  // loads it; another place asked for meanwhile ends this one.
  async function makePlace(where) {
    const mine = ++run;
    if (worker)
      worker.terminate();  // cancelled: the worker's cache keeps only finished runs
    worker = null;
    Object.assign(place, { lat: where.lat, lon: where.lon, km: where.km, ready: false, error: '' });
    matches.hidden = true;
    label = placeLabel(where, named && same(named.where, where) ? named.name : '');
    tell('Finding the data for ' + where.lat + ', ' + where.lon + '\u2026');
    making(PlaceSteps[0][0], null);
    const from = await siteSources();
    if (mine !== run)
      return;
    const size = Math.min(held.mostSide, 4096);
    worker = spare || new Worker('place-worker.js');
    spare = null;
    worker.onerror = (event) => {
      if (mine === run)
        fail('The place maker stopped: ' + (event.message || 'it could not start'));
    };
    worker.onmessage = (event) => {
      if (mine !== run)
        return;
      const { progress, done, failed } = event.data;
      if (progress) {
        making(progress.stage, progress.fraction);
        tell(stageText(progress) + ' \u2014 ' + megabytes(progress.bytes) + ' read. The map drawn meanwhile is the ' +
             'one before.');
      } else if (failed) {
        fail(importStatus({ failed }, where, from, held).text);
      } else if (done) {
        arrived(where, done, from, mine);
      }
    };
    worker.postMessage({ place: { lat: where.lat, lon: where.lon, km: where.km, size: sizeFor(where, size) },
                         sources: { dem: from.dem, imagery: from.imagery, timeout: from.timeout } });
  }

  function arrived(where, done, from, mine) {
    const files = done.files;
    const drawnLabel = label;
    making('loading', 0);
    const named = files['terrain.json'] ? fineNamed(files['terrain.json']) : null;
    const fine = named && files[named.name] ? { ...named, bytes: files[named.name] } : null;
    const loading = viewer.loadMaps(files['Heightmap.png'], files['Albedo.png'], true, (error) => {
      if (mine !== run)
        return;
      if (error) {
        fail('The place could not be drawn: ' + error);
        return;
      }
      note.hide();
      state.drawn = { kind: 'place', label: drawnLabel };
      shown = where;
      place.ready = true;
      place.error = '';
      zip = done.zip ? new Blob([done.zip], { type: 'application/zip' }) : null;
      saveButton.disabled = !zip;
      tell(importStatus({ done }, where, from, held).text);
      const notice = new TextDecoder().decode(files['ATTRIBUTION.txt']).trim();
      attribution.textContent = notice;
      attribution.hidden = !notice;
      // Its units: the address's altitudes are metres over it.
      state.units = files['terrain.json'] ? mapUnits(new TextDecoder().decode(files['terrain.json'])) : null;
      viewer.applyAddress();  // a link's camera over its place
    }, (stage, stages) => {
      if (mine === run)
        making('loading', stage / stages);
    }, fine);
    if (!loading)
      fail('The place could not be drawn: another pair of maps is still loading.');
  }

  // A name: the geocoder's matches (one request a press, as its usage
  // policy asks), one opened directly, several listed.
  async function findName(name) {
    const from = await siteSources();
    const mine = ++run;
    label = '';
    tell('Looking for \u201c' + name + '\u201d\u2026');
    note.show(lookingNote(name, state.drawn));
    matches.hidden = true;
    let places;
    try {
      places = await askGeocoder(from.geocoder, name);
    } catch (e) {
      if (mine === run)
        fail('The geocoder ' + new URL(from.geocoder).host + ' did not answer: ' + (e.message || e),
             'Could not look for ' + quoted(name));
      return;
    }
    if (mine !== run)
      return;
    if (places.length === 0) {
      fail('No place called \u201c' + name + '\u201d is known to the geocoder: try another name, or its coordinates.',
           'Could not find ' + quoted(name));
      return;
    }
    const credit = 'Search \u00a9 OpenStreetMap contributors';
    const match = (p) => ({ lat: roundDegrees(p.lat), lon: roundDegrees(p.lon), km: DefaultKm });
    if (places.length === 1) {
      tell(places[0].name + ' (' + credit + ')');
      go(match(places[0]), places[0].name);
      return;
    }
    matches.replaceChildren(...places.map((p) => {
      const item = doc.createElement('li');
      const button = doc.createElement('button');
      button.type = 'button';
      button.textContent = p.name;
      button.addEventListener('click', () => go(match(p), p.name));
      item.append(button);
      return item;
    }));
    matches.hidden = false;
    note.hide();  // the choice is the user's, in the list under the box
    tell(places.length + ' places are called \u201c' + name + '\u201d: choose one (' + credit + ').');
  }

  // A place asked for (by its name, if it has one): into the address
  // (which makes it), or made at once when the address already names it.
  function go(where, name = '') {
    named = name ? { where, name } : null;
    if (!address.askPlace(where))
      makePlace(where);
  }

  function placeFromAddress(read) {
    if (!viewer.running())
      return;  // the viewer is still loading: it reads the address once it runs
    const where = addressPlace(read, win.location.hash.length, viewer.readPlace);
    if (!where)
      return;
    if (where.error) {
      fail(where.error, read.place === null ? 'Could not read the address' : 'Could not make ' + quoted(read.place));
      return;
    }
    const drawnOrComing = same(where, place) && (place.ready || (worker && !place.error));
    if (!drawnOrComing)
      makePlace(where);
  }

  form.addEventListener('submit', (event) => {
    event.preventDefault();
    const text = box.value;
    if (!viewer.running()) {
      tell('The viewer is still loading: press Go again in a moment.');
      return;
    }
    const where = readCoordinates(text, viewer.readPlace);
    if (where && where.error)
      fail(where.error, 'Could not make ' + quoted(text));
    else if (where)
      go(where);
    else if (text.trim())
      findName(text.trim());
  });
  for (const example of doc.querySelectorAll('.examples button')) {
    example.addEventListener('click', () => {
      const [lat, lon] = example.dataset.place.split(',').map(Number);
      box.value = example.textContent;
      go({ lat, lon, km: DefaultKm }, example.textContent);
    });
  }
  saveButton.addEventListener('click', () => {
    if (!zip || !shown)
      return;
    const link = doc.createElement('a');
    link.href = URL.createObjectURL(zip);
    link.download = 'terrain-' + shown.lat + '_' + shown.lon + '.zip';
    doc.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 10000);
  });
  for (const type of ['focusin', 'pointerdown', 'pointerover'])
    form.addEventListener(type, startAhead, { once: true });
  // Keys typed into the box are the box's, not the viewer's.
  for (const type of ['keydown', 'keyup'])
    box.addEventListener(type, (event) => event.stopPropagation());
  address.listen(win, placeFromAddress);
  // A link to a place, opened: the picture says so from the start, before
  // the viewer runs and the place's text is read.
  const asked = address.read().place;
  if (asked !== null && !viewer.running()) {
    label = quoted(asked);
    making('Starting the viewer', null);
  }
  if (asked !== null)
    startAhead();
  // For tests and embedders: the zip of the place drawn.
  state.placeZip = () => zip;

  return {
    // The place's part of the address: making (a place is being made: the
    // address waits for it), and the place drawn (kept when a later one
    // fails, so that a reload or a link opens what is drawn; null when none).
    addressPart: () => ({ making: place.lat !== null && !place.ready && !place.error, shown }),
    // The viewer runs: the address's place, if any.
    viewerReady: () => placeFromAddress(address.read()),
  };
}
