// The geocoder: a name asked of a Nominatim search endpoint (OpenStreetMap's
// unless the site names another), and its answer read as terrain-import
// reads it: bounded in size and time, matches without a number for a
// latitude or longitude passed over, five at most.
import { megabytes } from './status.js';

export const PublicGeocoder = 'https://nominatim.openstreetmap.org/search';
const MostMatches = 5;
const GeocoderSeconds = 20;
// The most a geocoder's answer may be, as terrain-import takes it: five
// places are a few kilobytes.
const MostAnswerBytes = 1 << 20;

// A match's latitude or longitude as terrain-import reads it: a number,
// or a string that is one number whole ("45.9763"); NaN otherwise ("",
// null, true), and such a match is passed over.
export function coordinateOf(value) {
  if (typeof value === 'number')
    return value;
  if (typeof value === 'string' && /^\s*[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?$/.test(value))
    return Number(value);
  return NaN;
}

// The geocoder's list as terrain-import takes it: matches on Earth only,
// the first MostMatches of them, each named by its display_name (at most
// 200 characters) or else by the name asked for.
export function matchesOf(found, name) {
  const places = [];
  for (const p of found) {
    if (places.length >= MostMatches)
      break;
    if (p === null || typeof p !== 'object')
      continue;
    const lat = coordinateOf(p.lat), lon = coordinateOf(p.lon);
    if (!(Math.abs(lat) <= 90 && Math.abs(lon) <= 180))
      continue;
    const given = typeof p.display_name === 'string' && p.display_name ? p.display_name : name;
    places.push({ name: given.length > 200 ? given.slice(0, 200) + '\u2026' : given, lat, lon });
  }
  return places;
}

// The answer's body as text, read as it streams and given up beyond
// `most` bytes (an endless answer is not kept).
async function boundedText(answer, most) {
  const length = answer.headers.get('Content-Length');
  if (length !== null && Number(length) > most)
    throw new Error('its answer is larger than ' + megabytes(most));
  const reader = answer.body.getReader();
  const parts = [];
  let total = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done)
      break;
    total += value.length;
    if (total > most) {
      reader.cancel().catch(() => {});
      throw new Error('its answer is larger than ' + megabytes(most));
    }
    parts.push(value);
  }
  const bytes = new Uint8Array(total);
  let at = 0;
  for (const part of parts) {
    bytes.set(part, at);
    at += part.length;
  }
  return new TextDecoder().decode(bytes);
}

// The matches for a name: [{name, lat, lon}] (none when none is known), or
// an Error that says why the geocoder gave no list (its status, a stall,
// an answer too large or no list of places).
export async function askGeocoder(endpoint, name, fetcher = fetch) {
  const url = new URL(endpoint);
  url.searchParams.set('q', name);
  url.searchParams.set('format', 'jsonv2');
  url.searchParams.set('limit', String(MostMatches));
  let found;
  try {
    // A geocoder that stalls is given up (a press of Enter asks again), its
    // answer read within the same time.
    const answer = await fetcher(url.href, { signal: AbortSignal.timeout(GeocoderSeconds * 1000) });
    if (!answer.ok)
      throw new Error('it answered HTTP ' + answer.status);
    found = JSON.parse(await boundedText(answer, MostAnswerBytes));
  } catch (e) {
    if (e instanceof SyntaxError)
      throw new Error('it did not answer with a list of places');
    if (e && e.name === 'TimeoutError')
      throw new Error('nothing within ' + GeocoderSeconds + ' s');
    throw e instanceof Error ? e : new Error(String(e));
  }
  if (!Array.isArray(found))
    throw new Error('it did not answer with a list of places');
  return matchesOf(found, name);
}
