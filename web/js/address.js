// The page's address, and the one place that knows its format. It names a
// camera, "#X,Y,HEADING,PITCH" (the viewer's) or "#X,Y,HEADING,PITCH,
// ALTITUDE" (the flying one), or a place and the camera over it,
// "#place=LAT,LON,KM&camera=X,Y,HEADING,PITCH,ALTITUDE". Over a place with
// its terrain.json the altitude is metres above the sea, marked "m"
// ("...,2366.5m"); unmarked, height steps, as links have always been. The pure functions
// read and write that text; Address reads location.hash, applies its
// camera, and writes the camera back once it has rested (browsers limit how
// often a page rewrites its address), never over an address just set.

// The longest address the page reads: a place and a camera take about a
// hundred characters; a longer one is no address of the page's.
export const MostAddress = 1000;

// The largest heading (degrees, either way) a float holds to a hundredth of
// a degree: 2^16, where its step is 1/128.
export const HeadingKeptAsWritten = 65536;

// ms the camera must rest before the address follows it.
export const AddressRest = 300;

const PlacePart = 'place=';
const CameraPart = 'camera=';
const NumberText = /^\s*[-+]?(\d+(\.\d*)?|\.\d+)([eE][-+]?\d+)?\s*$/;

// The address after its '#', decoded; null when it cannot be (a stray %) or
// is longer than MostAddress.
export function addressText(hash) {
  if (hash.length > MostAddress)
    return null;
  try {
    return decodeURIComponent(hash.replace(/^#/, ''));
  } catch (e) {
    return null;
  }
}

// A map's units from its terrain.json text: {metresAtStep0, metresPerStep},
// or null when it is not there or gives no usable figures (the altitude is
// then in height steps).
export function mapUnits(json) {
  try {
    const info = JSON.parse(json);
    const units = { metresAtStep0: info.metres_at_step_0, metresPerStep: info.metres_per_step };
    return Number.isFinite(units.metresAtStep0) && Number.isFinite(units.metresPerStep) && units.metresPerStep > 0
      ? units : null;
  } catch (e) {
    return null;
  }
}

// Metres above the sea in height steps, rounded to the float the camera
// holds: the same float terrain-render makes of the same metres.
function stepsOfMetres(units, metres) {
  return Math.fround((metres - units.metresAtStep0) / units.metresPerStep);
}

// "X,Y,HEADING,PITCH" or "X,Y,HEADING,PITCH,ALTITUDE" as finite numbers, or
// null: a malformed camera is no camera, never an error. An altitude marked
// "m" is metres above the sea, turned into height steps with the map's
// units; on a map without them (no terrain.json) it cannot be placed, and
// the camera is none. Headings stay as
// written, so that a link draws the frame terrain-render draws for the same
// numbers; only one so large that a float would lose its hundredths is
// taken within a turn.
export function readCamera(text, units = null) {
  const parts = text.split(',');
  if (parts.length !== 4 && parts.length !== 5)
    return null;
  const metres = parts.length === 5 && /m\s*$/.test(parts[4]);
  if (metres)
    parts[4] = parts[4].replace(/m\s*$/, '');
  const values = parts.map((p) => (NumberText.test(p) ? Number(p) : NaN));
  if (!values.every(Number.isFinite) || (metres && !units))
    return null;
  if (metres)
    values[4] = stepsOfMetres(units, values[4]);
  if (Math.abs(values[2]) >= HeadingKeptAsWritten)
    values[2] %= 360;
  return values;
}

// The address's parts: {place, camera, tooLong}. place is the text after
// "place=" up to the next '&' (null when the address names no place; the
// places panel reads it), camera the numbers or null, tooLong whether it
// asks for a place but is longer than MostAddress.
export function readAddress(hash, units = null) {
  const read = { place: null, camera: null, tooLong: hash.startsWith('#' + PlacePart) && hash.length > MostAddress };
  const text = addressText(hash);
  if (text === null)
    return read;
  if (!text.startsWith(PlacePart)) {
    read.camera = readCamera(text, units);
    return read;
  }
  const parts = text.split('&');
  read.place = parts[0].slice(PlacePart.length);
  const camera = parts.find((part) => part.startsWith(CameraPart));
  read.camera = camera ? readCamera(camera.slice(CameraPart.length), units) : null;
  return read;
}

// The shortest decimal text that reads back as the very float `v` (the
// camera's numbers are floats): the address then names the camera drawn.
export function floatText(v) {
  for (let digits = 1; digits <= 9; ++digits) {
    const text = Number(v.toPrecision(digits));
    if (Math.fround(text) === v)
      return String(text);
  }
  return String(v);
}

// Metres above the sea for the altitude `steps` (a float), in the fewest
// decimals that read back as the same float, marked "m".
function metresText(units, steps) {
  const metres = units.metresAtStep0 + steps * units.metresPerStep;
  for (let decimals = 0; decimals <= 12; ++decimals) {
    const text = metres.toFixed(decimals);
    if (stepsOfMetres(units, Number(text)) === steps)
      return text + 'm';
  }
  return String(metres) + 'm';
}

// The camera's floats as the address writes them (the altitude in metres
// with the map's units), or null when one is not finite (an address the
// page would not read back).
export function cameraText(floats, units = null) {
  const view = Array.from(floats);
  if (!view.every(Number.isFinite))
    return null;
  if (Math.abs(view[2]) >= HeadingKeptAsWritten)
    view[2] = Math.fround(view[2] % 360);
  const text = view.map(floatText);
  if (units && view.length === 5)
    text[4] = metresText(units, view[4]);
  return text.join(',');
}

// A place's part of the address: {lat, lon, km} as "place=LAT,LON,KM".
export function placeText(where) {
  return PlacePart + where.lat + ',' + where.lon + ',' + where.km;
}

// The whole address (without its '#'): the camera's text, after the place
// drawn when there is one.
export function writeAddress(place, camera) {
  return place ? placeText(place) + '&' + CameraPart + camera : camera;
}

// The page's own address bar: location.hash read and written, through the
// given location and history (the window's).
export class Address {
  constructor(location, history) {
    this.location = location;
    this.history = history;
    // The address as the page last took it in (read on a hashchange, or
    // written itself): one set since, whose hashchange is still to come, is
    // never written over.
    this.seen = location.hash;
    this.written = '';     // the text last written
    this.wanted = '';      // the text the camera asks for, and since when
    this.restingSince = 0;
  }

  // units: the map's (mapUnits), for altitudes in metres.
  read(units = null) {
    return readAddress(this.location.hash, units);
  }

  // Calls handler(the address read) whenever the address changes.
  listen(target, handler) {
    target.addEventListener('hashchange', () => handler(this.read()));
  }

  // The address's camera handed to setCamera (when it names one); from now
  // the address is written afresh from the camera.
  apply(setCamera, units = null) {
    const { camera } = this.read(units);
    if (camera)
      setCamera(camera);
    this.written = '';
    this.seen = this.location.hash;
  }

  // The camera changed mode: the address follows it afresh.
  forget() {
    this.written = this.wanted = '';
  }

  // Asks for a place: into the address, whose hashchange makes it. Returns
  // false when the address already names it (no hashchange will come).
  askPlace(where) {
    const text = placeText(where);
    if (this.location.hash === '#' + text)
      return false;
    this.location.hash = text;
    return true;
  }

  // Keeps the address's camera current once it has rested for AddressRest
  // ms, without adding to the history. camera: its text (null: none to
  // write); place: {making, shown} from the places panel (while a place is
  // being made the address keeps asking for it).
  follow(now, camera, place) {
    if (camera === null || place.making)
      return;
    const text = writeAddress(place.shown, camera);
    if (text !== this.wanted) {
      this.wanted = text;
      this.restingSince = now;
      return;
    }
    // A hash the user (or a link) has just set waits for its hashchange.
    if (now - this.restingSince < AddressRest || text === this.written || this.location.hash !== this.seen)
      return;
    this.written = text;
    try {
      this.history.replaceState(null, '', '#' + text);
      this.seen = this.location.hash;
    } catch (e) {
      // Refused (too many rewrites): the next rest tries again.
      this.written = '';
    }
  }
}
