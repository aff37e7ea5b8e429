// The geocoder asked and its answer read, against stand-in answers: good
// ones, hostile ones and failing ones.
import assert from 'node:assert/strict';
import test from 'node:test';
import { askGeocoder, coordinateOf, matchesOf } from '../js/geocoder.js';

test('a geocoder\'s coordinates are numbers, or strings that are one number whole', () => {
  for (const [value, number] of [[45.9763, 45.9763], ['45.9763', 45.9763], [' -7.5', -7.5], ['1e1', 10],
                                 ['.5', 0.5], ['', NaN], ['45.9763 N', NaN], ['0x10', NaN], [null, NaN],
                                 [true, NaN], [undefined, NaN], [[1], NaN]])
    assert.ok(Object.is(coordinateOf(value), number), JSON.stringify(value));
});

test('the geocoder\'s matches: on Earth only, five at most, each named', () => {
  const long = 'x'.repeat(250);
  const found = [
    null, 7, 'text',
    { lat: '45.9763', lon: '7.6586', display_name: 'Matterhorn, Zermatt' },
    { lat: '91', lon: '0', display_name: 'beyond the pole' },
    { lat: '', lon: '0', display_name: 'no latitude' },
    { lat: 10, lon: -180, display_name: '' },
    { lat: '1', lon: '2', display_name: long },
    { lat: '3', lon: '4' },
    { lat: '5', lon: '6', display_name: 'fifth' },
    { lat: '7', lon: '8', display_name: 'sixth' },
  ];
  assert.deepEqual(matchesOf(found, 'asked'), [
    { name: 'Matterhorn, Zermatt', lat: 45.9763, lon: 7.6586 },
    { name: 'asked', lat: 10, lon: -180 },
    { name: 'x'.repeat(200) + '\u2026', lat: 1, lon: 2 },
    { name: 'asked', lat: 3, lon: 4 },
    { name: 'fifth', lat: 5, lon: 6 },
  ]);
  assert.deepEqual(matchesOf([], 'asked'), []);
});

// A fetch that answers with `body` (a string, sent in two chunks) and
// `status`, claiming `length` bytes when given; it keeps the URL asked.
function answering(body, { status = 200, length = null } = {}) {
  const asked = [];
  const fetcher = async (url, options) => {
    asked.push([url, Boolean(options && options.signal)]);
    const bytes = new TextEncoder().encode(body);
    const chunks = [bytes.subarray(0, 1), bytes.subarray(1)];
    let cancelled = false;
    return {
      ok: status >= 200 && status < 300,
      status,
      headers: { get: (name) => (name === 'Content-Length' && length !== null ? String(length) : null) },
      body: { getReader: () => ({
        read: async () => (chunks.length && !cancelled ? { done: false, value: chunks.shift() } : { done: true }),
        cancel: async () => { cancelled = true; },
      }) },
    };
  };
  return { fetcher, asked };
}

test('a name is asked with the search\'s parameters, under a time limit', async () => {
  const { fetcher, asked } = answering('[{"lat": "45.9763", "lon": "7.6586", "display_name": "Matterhorn"}]');
  const places = await askGeocoder('http://127.0.0.1:9/search?key=k', 'Matterhorn & co', fetcher);
  assert.deepEqual(places, [{ name: 'Matterhorn', lat: 45.9763, lon: 7.6586 }]);
  const url = new URL(asked[0][0]);
  assert.deepEqual([url.pathname, url.searchParams.get('key'), url.searchParams.get('q'),
                    url.searchParams.get('format'), url.searchParams.get('limit')],
                   ['/search', 'k', 'Matterhorn & co', 'jsonv2', '5']);
  assert.equal(asked[0][1], true, 'the request can be given up');
  assert.deepEqual(await askGeocoder('http://127.0.0.1:9/search', 'Nowhere', answering('[]').fetcher), []);
});

test('a geocoder that gives no list is said as such', async () => {
  const big = '[' + ' '.repeat(1 << 20) + ']';
  for (const [body, options, reason] of [
    ['[]', { status: 503 }, 'it answered HTTP 503'],
    ['<html>busy</html>', {}, 'it did not answer with a list of places'],
    ['{"lat": 1, "lon": 2}', {}, 'it did not answer with a list of places'],
    ['null', {}, 'it did not answer with a list of places'],
    ['[]', { length: (1 << 20) + 1 }, 'its answer is larger than 1.0 MB'],
    [big, {}, 'its answer is larger than 1.0 MB'],
  ])
    await assert.rejects(askGeocoder('http://127.0.0.1:9/search', 'x', answering(body, options).fetcher),
                         { message: reason }, reason);
});

test('a geocoder that cannot be reached or stalls is said as such', async () => {
  const unreachable = async () => { throw new TypeError('Failed to fetch'); };
  await assert.rejects(askGeocoder('http://127.0.0.1:9/search', 'x', unreachable), { message: 'Failed to fetch' });
  const stalls = async () => { throw new DOMException('signal timed out', 'TimeoutError'); };
  await assert.rejects(askGeocoder('http://127.0.0.1:9/search', 'x', stalls), { message: 'nothing within 20 s' });
});
