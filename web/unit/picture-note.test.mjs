// The note on the picture: its texts while a place is made and when it
// fails, and the element that shows them (with stand-in elements).
import assert from 'node:assert/strict';
import test from 'node:test';
import { degreesText, drawnText, failedNote, lookingNote, makingNote, pictureNote, placeLabel, quoted, shortName,
         shortReason, stepText } from '../js/picture-note.js';

const sample = { kind: 'sample' };

test('a place is named by its name, else its coordinates, with its square', () => {
  for (const [where, name, expected] of [
    [{ lat: 46.5, lon: 7.5, km: 10 }, '', '46.5\u00b0 N, 7.5\u00b0 E \u00b7 20 \u00d7 20 km'],
    [{ lat: -33.9, lon: -70.25, km: 0.05 }, '', '33.9\u00b0 S, 70.25\u00b0 W \u00b7 0.1 \u00d7 0.1 km'],
    [{ lat: 0, lon: 0, km: 2 }, '', '0\u00b0 N, 0\u00b0 E \u00b7 4 \u00d7 4 km'],
    [{ lat: 45.97631, lon: 7.65865, km: 10 }, 'Matterhorn', 'Matterhorn \u00b7 20 \u00d7 20 km'],
    [{ lat: 1, lon: 2, km: 5 }, 'Zermatt, Visp, Valais/Wallis, Schweiz/Suisse/Svizzera/Svizra',
     'Zermatt, Visp, Valais/Wallis \u00b7 10 \u00d7 10 km'],
  ])
    assert.equal(placeLabel(where, name), expected, name || where.lat);
  assert.equal(degreesText(-0.5, 179.99999), '0.5\u00b0 S, 179.99999\u00b0 E');
});

test('a long name or text is cut at a word for the picture', () => {
  assert.equal(shortName('Llanfairpwllgwyngyll railway station and its very long platform, Anglesey'),
               'Llanfairpwllgwyngyll railway station\u2026');
  assert.equal(shortName('x'.repeat(60)), 'x'.repeat(39) + '\u2026');
  assert.equal(shortName(' , Etna, '), 'Etna');
  assert.equal(quoted('  95,6 '), '\u201c95,6\u201d');
  assert.equal(quoted('1'.repeat(1001)).length, 42);
});

test('the steps of making a place are numbered, with their percentage', () => {
  for (const [step, fraction, expected] of [
    ['downloading', null, { stage: 'Reading the elevation and the imagery (step 1 of 3)\u2026', percent: null }],
    ['downloading', 0.426, { stage: 'Reading the elevation and the imagery (step 1 of 3): 42 %', percent: 42 }],
    ['importing', 1, { stage: 'Making the map (step 2 of 3): 100 %', percent: 100 }],
    ['loading', 2 / 3, { stage: 'Loading it into the viewer (step 3 of 3): 66 %', percent: 66 }],
    ['loading', 1.5, { stage: 'Loading it into the viewer (step 3 of 3): 100 %', percent: 100 }],
    ['importing', NaN, { stage: 'Making the map (step 2 of 3)\u2026', percent: null }],
    ['Starting the viewer', null, { stage: 'Starting the viewer\u2026', percent: null }],
    ['warping', 0.5, { stage: 'warping: 50 %', percent: 50 }],
  ])
    assert.deepEqual(stepText(step, fraction), expected, step + ' ' + fraction);
});

test('while a place is made the note names it and what the picture still shows', () => {
  assert.deepEqual(makingNote('Etna \u00b7 20 \u00d7 20 km', 'importing', 0.5, sample),
                   { kind: 'making', title: 'Making Etna \u00b7 20 \u00d7 20 km',
                     stage: 'Making the map (step 2 of 3): 50 %', percent: 50,
                     old: 'Until it is ready the picture shows the sample maps.' });
  for (const [drawn, old] of [
    [{ kind: 'own' }, 'Until it is ready the picture shows your own maps.'],
    [{ kind: 'place', label: 'Etna \u00b7 20 \u00d7 20 km' },
     'Until it is ready the picture shows the previous place, Etna \u00b7 20 \u00d7 20 km.'],
    [{ kind: 'none' }, ''],
    [undefined, ''],
  ])
    assert.equal(makingNote('x', 'loading', 0, drawn).old, old, JSON.stringify(drawn));
  const looking = lookingNote('Testhorn', sample);
  assert.deepEqual([looking.title, looking.stage, looking.percent], ['Looking for \u201cTesthorn\u201d',
                                                                     'Asking the geocoder\u2026', null]);
  assert.equal(drawnText({ kind: 'none' }), 'no map yet');
});

test('a failure says why in a sentence, and that the map is the old one', () => {
  for (const [text, reason] of [
    ['The place could not be made: latitude 95 is beyond the poles', 'Latitude 95 is beyond the poles.'],
    ['The place could not be made: 127.0.0.1:4000: the server failed (HTTP 500, 4 attempts) (reading ' +
     'rgbnir/2021/N46/ESA_WorldCover_10m_2021_v200_N46E007_S2RGBNIR.tif)\nsecond line',
     '127.0.0.1:4000: the server failed (HTTP 500, 4 attempts).'],
    ['The place could not be made: Could not connect to server: no answer, or the source refuses this page (no ' +
     'CORS headers). The sources (127.0.0.1:4000, 127.0.0.1:4000) must let this page read them: a host...',
     'Could not connect to server: no answer, or the source refuses this page (no CORS headers).'],
    ['The place could not be drawn: Heightmap.png: not a PNG file.', 'Heightmap.png: not a PNG file.'],
    ['terrain-import: no data', 'No data.'],
    ['a radius of 200 km: the page makes places of 0.05 to 100 km',
     'A radius of 200 km: the page makes places of 0.05 to 100 km.'],
  ])
    assert.equal(shortReason(text), reason, text.slice(0, 40));
  const long = shortReason('word '.repeat(100));
  assert.ok(long.length <= 161 && long.endsWith('\u2026.'), long);
  assert.deepEqual(failedNote('Could not make Etna', 'The place could not be made: no data', { kind: 'own' }),
                   { kind: 'failed', title: 'Could not make Etna', reason: 'No data.',
                     old: 'Still showing your own maps.' });
  assert.equal(failedNote('t', 'r', { kind: 'place', label: '1\u00b0 N, 2\u00b0 E \u00b7 4 \u00d7 4 km' }).old,
               'Still showing the previous place, 1\u00b0 N, 2\u00b0 E \u00b7 4 \u00d7 4 km.');
  assert.equal(failedNote('t', 'r', sample).old, 'Still showing the sample maps.');
});

// The note's element, as far as pictureNote touches it.
function noteElement() {
  const part = () => Object.assign(new EventTarget(), {
    textContent: '', hidden: false, style: {}, classes: new Set(),
    classList: { toggle(name, on) { this.owner.classes[on ? 'add' : 'delete'](name); } },
  });
  const parts = {};
  for (const name of ['title', 'stage', 'bar', 'old', 'dismiss', 'more']) {
    parts[name] = part();
    parts[name].classList.owner = parts[name];
  }
  parts.bar.firstElementChild = { style: {} };
  const picture = { classes: new Set() };
  picture.classList = { toggle: (name, on) => picture.classes[on ? 'add' : 'delete'](name) };
  const root = { hidden: false, dataset: {}, parentElement: picture,
                 querySelector: (selector) => parts[selector.replace('.note-', '')] };
  return { root, parts, picture };
}

test('the note shows a place being made, a failure until dismissed, and goes once a map is drawn', () => {
  const { root, parts, picture } = noteElement();
  let details = 0;
  const note = pictureNote(root, { more: () => ++details });
  assert.equal(root.hidden, true, 'hidden until there is something to say');
  note.show(makingNote('Etna', 'downloading', null, sample));
  assert.deepEqual([root.hidden, root.dataset.kind, parts.title.textContent, parts.bar.hidden,
                    parts.bar.classes.has('unmeasured'), parts.bar.firstElementChild.style.width, parts.dismiss.hidden],
                   [false, 'making', 'Making Etna', false, true, '100%', true]);
  assert.ok(picture.classes.has('noted'), 'the picture knows a note is on it');
  note.show(makingNote('Etna', 'importing', 0.25, sample));
  assert.deepEqual([parts.stage.textContent, parts.bar.classes.has('unmeasured'),
                    parts.bar.firstElementChild.style.width],
                   ['Making the map (step 2 of 3): 25 %', false, '25%']);
  note.mapDrawn();
  assert.equal(root.hidden, false, 'a place being made keeps its note when another map is drawn');
  note.show(failedNote('Could not make Etna', 'no data', sample));
  assert.deepEqual([root.dataset.kind, parts.stage.textContent, parts.old.textContent, parts.bar.hidden,
                    parts.dismiss.hidden, parts.more.hidden],
                   ['failed', 'No data.', 'Still showing the sample maps.', true, false, false]);
  parts.more.dispatchEvent(new Event('click'));
  assert.equal(details, 1);
  parts.dismiss.dispatchEvent(new Event('click'));
  assert.deepEqual([root.hidden, note.shown(), picture.classes.has('noted')], [true, null, false]);
  note.show(failedNote('Could not make Etna', 'no data', { kind: 'none' }));
  assert.equal(parts.old.hidden, true, 'nothing said of a map when none is drawn');
  note.mapDrawn();
  assert.equal(root.hidden, true, 'a failure goes once another map is drawn');
});
