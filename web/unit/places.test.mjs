// The places panel's pure parts: a place's text and the address's place,
// and what an import says under the box.
import assert from 'node:assert/strict';
import test from 'node:test';
import { readAddress } from '../js/address.js';
import { addressPlace, explain, importStatus, readCoordinates, roundDegrees, sizeFor, stageText } from '../js/places.js';

// The viewer's reading of a place's text (terrain-import's, in the module),
// as a table: the texts these tests give it.
const readings = {
  '46.5,7.5': { kind: 'coordinates', lat: 46.5, lon: 7.5, km: NaN, why: '' },
  '46.5,7.5,5': { kind: 'coordinates', lat: 46.5, lon: 7.5, km: 5, why: '' },
  '46.5,7.5,0.05': { kind: 'coordinates', lat: 46.5, lon: 7.5, km: 0.05, why: '' },
  '46.5,7.5,0.04': { kind: 'coordinates', lat: 46.5, lon: 7.5, km: 0.04, why: '' },
  '46.5,7.5,100': { kind: 'coordinates', lat: 46.5, lon: 7.5, km: 100, why: '' },
  '46.5,7.5,200': { kind: 'coordinates', lat: 46.5, lon: 7.5, km: 200, why: '' },
  '95,6': { kind: 'refused', lat: NaN, lon: NaN, km: NaN, why: 'latitude 95 is beyond the poles' },
  ' 46.5;7.5 ': { kind: 'refused', lat: NaN, lon: NaN, km: NaN, why: '' },
  'Matterhorn': { kind: 'name', lat: NaN, lon: NaN, km: NaN, why: '' },
};
const readPlace = (text) => readings[text] || { kind: 'name', lat: NaN, lon: NaN, km: NaN, why: '' };

test('a place\'s text is coordinates with a radius, a name, or refused with a reason', () => {
  for (const [text, expected] of [
    ['46.5,7.5', { lat: 46.5, lon: 7.5, km: 10 }],
    ['46.5,7.5,5', { lat: 46.5, lon: 7.5, km: 5 }],
    ['46.5,7.5,0.05', { lat: 46.5, lon: 7.5, km: 0.05 }],
    ['46.5,7.5,100', { lat: 46.5, lon: 7.5, km: 100 }],
    ['46.5,7.5,0.04', { error: 'a radius of 0.04 km: the page makes places of 0.05 to 100 km' }],
    ['46.5,7.5,200', { error: 'a radius of 200 km: the page makes places of 0.05 to 100 km' }],
    ['95,6', { error: 'latitude 95 is beyond the poles' }],
    [' 46.5;7.5 ', { error: "'46.5;7.5' is not a place: give LAT,LON (and a radius in km), or a name" }],
    ['Matterhorn', null],
    ['n'.repeat(200), null],
    ['n'.repeat(201), { error: 'a name of more than 200 characters' }],
    ['1'.repeat(1001), { error: 'a place of 1001 characters: give LAT,LON (and a radius in km), or a name' }],
  ])
    assert.deepEqual(readCoordinates(text, readPlace), expected, text.slice(0, 20));
});

test('the address\'s place is read, or its reason given', () => {
  for (const [hash, expected] of [
    ['#1,2,3,4', null],
    ['', null],
    ['#place=46.5,7.5,5&camera=1,2,3,4,5', { lat: 46.5, lon: 7.5, km: 5 }],
    ['#place=46.5,7.5', { lat: 46.5, lon: 7.5, km: 10 }],
    ['#place=95,6', { error: 'latitude 95 is beyond the poles' }],
    ['#place=Matterhorn', { error: "'Matterhorn' is not a place: give LAT,LON[,KM]" }],
    ['#place=' + '1'.repeat(1000), { error: 'an address of 1007 characters is no place: give #place=LAT,LON[,KM]' }],
  ])
    assert.deepEqual(addressPlace(readAddress(hash), hash.length, readPlace), expected, hash.slice(0, 30));
});

test('a map\'s side is the import\'s own unless the page holds it smaller', () => {
  for (const [km, most, side] of [[10, 2048, 0], [30, 2048, 0], [31, 2048, 2048],
                                  [15, 1024, 0], [16, 1024, 1024], [100, 4096, 4096]])
    assert.equal(sizeFor({ km }, most), side, km + ' km at most ' + most);
});

test('the worker\'s progress is said by stage', () => {
  for (const [progress, text] of [
    [{ stage: 'downloading', fraction: 0.256 }, 'Reading the elevation and the imagery (26 %)'],
    [{ stage: 'importing', fraction: 1, note: 'dithering' }, 'Making the map (100 %): dithering'],
    [{ stage: 'Writing', fraction: 0 }, 'Writing (0 %)'],
  ])
    assert.equal(stageText(progress), text);
});

const publicSources = { dem: '', imagery: '' };

test('an import\'s failure is said as the report gives it, and a refusal with what a host can do', () => {
  assert.equal(explain('latitude 95 is beyond the poles', publicSources),
               'The place could not be made: latitude 95 is beyond the poles');
  assert.equal(explain('one\ntwo', publicSources), 'The place could not be made: one\ntwo');
  const refused = explain('the DEM source refuses this page', {
    dem: 'https://mirror.example/dem/', imagery: '' });
  assert.ok(refused.startsWith('The place could not be made: the DEM source refuses this page. The sources ' +
                               '(mirror.example, the public bucket) must let this page read them'), refused);
  assert.match(refused, /scripts\/serve-web\.py.*sources\.json/);
  assert.doesNotMatch(explain('no data', publicSources), /must let this page/);
});

test('a finished or failed import becomes the status under the box', () => {
  const where = { lat: 46.5, lon: 7.5, km: 5 };
  // The report's summary by name, in its own order: the page says the
  // size, the data, the heights, the sources and the network, in that order.
  const summary = { network: 'network: 3 requests', 'metres per sample': 'metres per sample: 29.98',
                    size: 'size: 334 x 334 samples', heights: 'heights: 512 to 3970 m',
                    sources: 'sources: Copernicus DEM GLO-30', flat: 'the data is flat, at 5 m' };
  const done = (lines) => ({ done: { report: { status: 0, failure: '', summary: lines } } });
  for (const [outcome, target, held, expected] of [
    [done(summary), where, { mostSide: 2048, phone: false },
     { failed: false, text: 'Flying over 46.5, 7.5 (a square 10 km on a side). size: 334 x 334 samples; heights: ' +
                            '512 to 3970 m; sources: Copernicus DEM GLO-30; network: 3 requests' }],
    [done({}), { lat: 1, lon: 2, km: 40 }, { mostSide: 1024, phone: true },
     { failed: false, text: 'Flying over 1, 2 (a square 80 km on a side).  (1024 samples a side at most on a ' +
                            'phone, for its memory)' }],
    [done({ 'the data': 'the data: 2 tiles' }), { lat: 1, lon: 2, km: 40 }, { mostSide: 2048, phone: false },
     { failed: false, text: 'Flying over 1, 2 (a square 80 km on a side). the data: 2 tiles (2048 samples a side ' +
                            'at most on this page, for its memory)' }],
    [{ failed: { message: 'terrain-import: cannot read the DEM',
                 report: { status: 1, failure: 'cannot read the DEM' } } }, where, { mostSide: 2048, phone: false },
     { failed: true, text: 'The place could not be made: cannot read the DEM' }],
  ])
    assert.deepEqual(importStatus(outcome, target, publicSources, held), expected);
});

test('a match\'s degrees keep five decimals', () => {
  assert.deepEqual([45.976312, -7.658649, 12, -0.000004].map(roundDegrees), [45.97631, -7.65865, 12, -0]);
});
