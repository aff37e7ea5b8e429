// The address's format read and written, and the page's address bar
// followed: a fake location and history stand in for the window's.
import assert from 'node:assert/strict';
import test from 'node:test';
import { Address, AddressRest, addressText, cameraText, floatText, mapUnits, readAddress, readCamera,
         writeAddress } from '../js/address.js';

test('addressText decodes the hash and refuses what it cannot read', () => {
  for (const [hash, text] of [
    ['', ''],
    ['#', ''],
    ['#1,2,3,4', '1,2,3,4'],
    ['#place%3D46.5%2C7.5', 'place=46.5,7.5'],
    ['#%', null],                        // a stray %
    ['#%E0%A4%A', null],                 // a broken escape
    ['#' + '1'.repeat(999), '1'.repeat(999)],
    ['#' + '1'.repeat(1000), null],      // longer than the page reads
  ])
    assert.equal(addressText(hash), text, hash.slice(0, 20));
});

test('readCamera takes four or five finite numbers', () => {
  for (const [text, camera] of [
    ['350,450,725.5,25', [350, 450, 725.5, 25]],
    ['512,1000,-90,25,400', [512, 1000, -90, 25, 400]],
    [' 1 , +2 ,.5,-4e1', [1, 2, 0.5, -40]],
    ['1,2,3', null],
    ['1,2,3,4,5,6', null],
    ['1,2,,4', null],
    ['1,2,x,4', null],
    ['0x10,2,3,4', null],
    ['1,2,3,Infinity', null],
    ['1e400,2,3,4', null],               // beyond a double
    ['1,2,3,4,', null],
  ])
    assert.deepEqual(readCamera(text), camera, text);
});

test('readCamera keeps headings as written below 65536 degrees and wraps larger ones', () => {
  assert.equal(readCamera('0,0,65535.5,0')[2], 65535.5);
  assert.equal(readCamera('0,0,-65535.5,0')[2], -65535.5);
  assert.equal(readCamera('0,0,70000.25,0')[2], 160.25);
  assert.equal(readCamera('0,0,-70000.25,0')[2], -160.25);
  const huge = readCamera('0,0,1e39,0')[2];
  assert.ok(Math.abs(huge) < 360, String(huge));
});

test('readAddress names the place and the camera', () => {
  const long = '#place=' + '1'.repeat(1000);
  for (const [hash, place, camera, tooLong] of [
    ['', null, null, false],
    ['#%', null, null, false],
    ['#350,450,725.5,25', null, [350, 450, 725.5, 25], false],
    ['#place=46.5,7.5,5', '46.5,7.5,5', null, false],
    ['#place=46.5,7.5&camera=1,2,3,4,5', '46.5,7.5', [1, 2, 3, 4, 5], false],
    ['#place=46.5,7.5&x=1&camera=1,2,3,4', '46.5,7.5', [1, 2, 3, 4], false],
    ['#place=46.5,7.5&camera=1,2,bad,4', '46.5,7.5', null, false],
    ['#place%3D46.5%2C7.5%26camera%3D1%2C2%2C3%2C4', '46.5,7.5', [1, 2, 3, 4], false],
    ['#camera=1,2,3,4', null, null, false],      // a camera's name only after a place
    ['#1,2,3,4&place=46.5,7.5', null, null, false],
    [long, null, null, true],
    ['#' + '1'.repeat(1000), null, null, false],  // too long, but no place asked for
  ]) {
    const read = readAddress(hash);
    assert.deepEqual([read.place, read.camera, read.tooLong], [place, camera, tooLong], hash.slice(0, 40));
  }
});

test('floatText writes the shortest text that reads back as the same float', () => {
  for (const [v, text] of [
    [0, '0'],
    [Math.fround(0.1), '0.1'],
    [725.5, '725.5'],
    [Math.fround(1 / 3), '0.33333334'],
    [Math.fround(-2172.23193), '-2172.232'],
    [Math.fround(16777217), '16777216'],
  ]) {
    assert.equal(floatText(v), text, String(v));
    assert.equal(Math.fround(Number(text)), v);
  }
});

test('cameraText writes the floats back, wraps a huge heading, refuses what is not finite', () => {
  for (const [floats, text] of [
    [[350, 450, 725.5, 25], '350,450,725.5,25'],
    [[512, 1000, -90, 25, 400], '512,1000,-90,25,400'],
    [new Float32Array([0.1, 0.2, 0.3, 0.4]), '0.1,0.2,0.3,0.4'],
    [[0, 0, 70000.25, 0], '0,0,160.25,0'],
    [[0, 0, NaN, 0], null],
    [[0, Infinity, 0, 0], null],
  ])
    assert.equal(cameraText(floats), text, String(floats));
});

test('a camera written is read back as the same floats', () => {
  const floats = new Float32Array([123.456, 789.012, -33.3333, 12.75, 1234.5678]);
  assert.deepEqual(readCamera(cameraText(floats)).map(Math.fround), Array.from(floats));
});

test('writeAddress puts the place drawn before the camera', () => {
  assert.equal(writeAddress(null, '1,2,3,4'), '1,2,3,4');
  assert.equal(writeAddress({ lat: 46.5, lon: 7.5, km: 5 }, '1,2,3,4,5'), 'place=46.5,7.5,5&camera=1,2,3,4,5');
  const read = readAddress('#' + writeAddress({ lat: -33.9, lon: 18.4, km: 0.05 }, '1,2,3,4,5'));
  assert.deepEqual([read.place, read.camera], ['-33.9,18.4,0.05', [1, 2, 3, 4, 5]]);
});

// A location and a history as the window's behave: replaceState sets the
// hash without a hashchange; `refusals` calls throw first.
function fakeWindow(hash = '', refusals = 0) {
  const location = { hash };
  const written = [];
  const history = {
    replaceState(data, title, url) {
      if (refusals > 0) {
        refusals -= 1;
        throw new Error('too many calls');
      }
      location.hash = url;
      written.push(url);
    },
  };
  return { location, history, written };
}

const none = { making: false, shown: null };

test('the address follows the camera once it has rested', () => {
  const w = fakeWindow('#1,1,1,1');
  const address = new Address(w.location, w.history);
  address.follow(0, '1,2,3,4', none);
  address.follow(AddressRest - 1, '1,2,3,4', none);
  assert.deepEqual(w.written, []);
  address.follow(AddressRest, '1,2,3,4', none);
  assert.deepEqual(w.written, ['#1,2,3,4']);
  address.follow(AddressRest + 1000, '1,2,3,4', none);
  assert.deepEqual(w.written, ['#1,2,3,4'], 'written once');
});

test('a camera that moves restarts the rest', () => {
  const w = fakeWindow();
  const address = new Address(w.location, w.history);
  address.follow(0, 'a', none);
  address.follow(250, 'b', none);
  address.follow(400, 'b', none);
  assert.deepEqual(w.written, []);
  address.follow(550, 'b', none);
  assert.deepEqual(w.written, ['#b']);
});

test('an address set by the user is not written over until the page has taken it', () => {
  const w = fakeWindow('#1,2,3,4');
  const address = new Address(w.location, w.history);
  w.location.hash = '#9,9,9,9';  // its hashchange is still to come
  address.follow(0, '1,2,3,4', none);
  address.follow(1000, '1,2,3,4', none);
  assert.deepEqual(w.written, []);
  const applied = [];
  address.apply((camera) => applied.push(camera));
  assert.deepEqual(applied, [[9, 9, 9, 9]]);
  address.follow(2000, '1,2,3,4', none);
  assert.deepEqual(w.written, ['#1,2,3,4']);
});

test('apply hands over no camera when the address names none', () => {
  const w = fakeWindow('#place=46.5,7.5');
  const address = new Address(w.location, w.history);
  const applied = [];
  address.apply((camera) => applied.push(camera));
  assert.deepEqual(applied, []);
});

test('while a place is being made the address keeps asking for it', () => {
  const w = fakeWindow('#place=46.5,7.5,5');
  const address = new Address(w.location, w.history);
  for (const now of [0, 1000, 2000])
    address.follow(now, '1,2,3,4,5', { making: true, shown: null });
  assert.deepEqual(w.written, []);
  const shown = { making: false, shown: { lat: 46.5, lon: 7.5, km: 5 } };
  address.follow(3000, '1,2,3,4,5', shown);
  address.follow(3000 + AddressRest, '1,2,3,4,5', shown);
  assert.deepEqual(w.written, ['#place=46.5,7.5,5&camera=1,2,3,4,5']);
});

test('a refused rewrite is tried again', () => {
  const w = fakeWindow('', 1);
  const address = new Address(w.location, w.history);
  address.follow(0, 'a', none);
  address.follow(AddressRest, 'a', none);  // refused
  assert.deepEqual(w.written, []);
  address.follow(AddressRest + 16, 'a', none);
  assert.deepEqual(w.written, ['#a']);
});

test('after forget the camera is written afresh once it rests again', () => {
  const w = fakeWindow();
  const address = new Address(w.location, w.history);
  address.follow(0, 'a', none);
  address.follow(AddressRest, 'a', none);
  address.forget();
  address.follow(AddressRest + 10, 'a', none);
  assert.deepEqual(w.written, ['#a']);
  address.follow(2 * AddressRest + 10, 'a', none);
  assert.deepEqual(w.written, ['#a', '#a']);
});

test('askPlace sets the address unless it already names the place', () => {
  const w = fakeWindow('#place=46.5,7.5,5');
  const address = new Address(w.location, w.history);
  assert.equal(address.askPlace({ lat: 46.5, lon: 7.5, km: 5 }), false);
  assert.equal(w.location.hash, '#place=46.5,7.5,5');
  assert.equal(address.askPlace({ lat: 45.9763, lon: 7.6586, km: 10 }), true);
  assert.equal(w.location.hash, 'place=45.9763,7.6586,10');
});

test('listen reads the address at each hashchange', () => {
  const w = fakeWindow('#1,2,3,4');
  const address = new Address(w.location, w.history);
  const target = new EventTarget();
  const heard = [];
  address.listen(target, (read) => heard.push(read.camera));
  w.location.hash = '#5,6,7,8';
  target.dispatchEvent(new Event('hashchange'));
  assert.deepEqual(heard, [[5, 6, 7, 8]]);
});

// A place's units as terrain-import writes them: 4.34687 m a step from 1380.06 m.
const PlaceUnits = mapUnits('{"format": "terrain-viewer map 1", "metres_per_step": 4.346870213, ' +
                            '"metres_at_step_0": 1380.060547}');

test('mapUnits reads a terrain.json and refuses one without usable figures', () => {
  assert.deepEqual(PlaceUnits, { metresAtStep0: 1380.060547, metresPerStep: 4.346870213 });
  for (const text of ['', '{', '{"metres_per_step": 0, "metres_at_step_0": 1}', '{"metres_per_step": "4"}', 'null'])
    assert.equal(mapUnits(text), null, text);
});

test('over a place the altitude is metres, marked, and reads back as the float flown', () => {
  for (const steps of [Math.fround(512.7), Math.fround(0), Math.fround(9999.99), Math.fround(-0.5)]) {
    const floats = [Math.fround(511.5), Math.fround(752.3), -90, Math.fround(26.455936), steps];
    const text = cameraText(floats, PlaceUnits);
    assert.match(text, /,-?\d+(\.\d+)?m$/, text);
    const metres = Number(text.split(',')[4].slice(0, -1));
    assert.ok(Math.abs(metres - (1380.060547 + steps * 4.346870213)) < 0.01, text);
    assert.deepEqual(readCamera(text, PlaceUnits).map(Math.fround), floats, text);
    // The same link, whole, over its place.
    const link = '#' + writeAddress({ lat: 46.2, lon: 7.5, km: 2 }, text);
    assert.deepEqual(readAddress(link, PlaceUnits).camera.map(Math.fround), floats, link);
  }
  // The walking camera (four numbers) has no altitude to mark.
  assert.equal(cameraText([1, 2, 3, 4], PlaceUnits), '1,2,3,4');
});

test('old links in height steps open as before; metres need the map\'s units', () => {
  assert.deepEqual(readCamera('512,1000,-90,25,400', PlaceUnits), [512, 1000, -90, 25, 400]);
  assert.deepEqual(readCamera('512,1000,-90,25,400'), [512, 1000, -90, 25, 400]);
  assert.equal(cameraText([512, 1000, -90, 25, 400]), '512,1000,-90,25,400');
  assert.equal(readCamera('512,1000,-90,25,3118.8m'), null);       // no terrain.json: nowhere to put it
  assert.deepEqual(readCamera('512,1000,-90,25,3118.8m ', PlaceUnits)[4],
                   Math.fround((3118.8 - 1380.060547) / 4.346870213));
  for (const text of ['1,2,3,4m', '1,2,3,4,m', '1,2,3,4,5mm', '1,2,3,4,5 m5', '1,2,3,4,0x5m'])
    assert.equal(readCamera(text, PlaceUnits), null, text);
});
