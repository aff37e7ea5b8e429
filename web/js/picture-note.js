// The note on the picture: while a place is made, which place, the step
// and how far it has gone, and what the picture behind still shows; when
// it fails, why (short) and that the map drawn is the old one, until
// dismissed. It is HTML laid over the canvas, never drawn into the frame,
// so the frame stays the viewer's to the bit. The texts are pure functions;
// pictureNote() keeps the element.

// The steps of making a place, in order: the import's own stages (as its
// progress names them) and the viewer's load of the maps it wrote.
export const PlaceSteps = [
  ['downloading', 'Reading the elevation and the imagery'],
  ['importing', 'Making the map'],
  ['loading', 'Loading it into the viewer'],
];

const MostName = 40;     // characters of a geocoder's name kept on the picture
const MostReason = 160;  // characters of a failure's reason

// A place's coordinates as a reader expects them: "46.5° N, 7.97° E".
export function degreesText(lat, lon) {
  const part = (v, plus, minus) => Math.abs(v) + '\u00b0 ' + (v < 0 ? minus : plus);
  return part(lat, 'N', 'S') + ', ' + part(lon, 'E', 'W');
}

// A geocoder's name, short enough for the picture: its leading parts
// ("Zermatt, Visp, Valais/Wallis, Switzerland" → "Zermatt, Visp"), and a
// first part alone cut at a word.
export function shortName(name) {
  const parts = String(name).split(',').map((p) => p.trim()).filter(Boolean);
  let kept = parts.length ? parts[0] : '';
  for (const part of parts.slice(1)) {
    if (kept.length + 2 + part.length > MostName)
      break;
    kept += ', ' + part;
  }
  return cut(kept, MostName);
}

// text cut at a word to at most `most` characters, with an ellipsis.
function cut(text, most) {
  if (text.length <= most)
    return text;
  const head = text.slice(0, most - 1);
  const space = head.lastIndexOf(' ');
  return (space > most / 2 ? head.slice(0, space) : head).replace(/[\s,;:.]+$/, '') + '\u2026';
}

// A text the user gave, quoted and cut short for the picture.
export function quoted(text) {
  return '\u201c' + cut(String(text).trim(), MostName) + '\u201d';
}

// The place as the note names it: its name when it has one, else its
// coordinates; with the square made around it.
export function placeLabel(where, name) {
  const side = where.km * 2;
  return (name ? shortName(name) : degreesText(where.lat, where.lon)) + ' \u00b7 ' + side + ' \u00d7 ' + side + ' km';
}

// What the picture shows now, as the note says it: drawn is the page's
// {kind: 'sample' | 'own' | 'place' | 'none', label}.
export function drawnText(drawn) {
  if (!drawn || drawn.kind === 'none')
    return 'no map yet';
  if (drawn.kind === 'sample')
    return 'the sample maps';
  if (drawn.kind === 'own')
    return 'your own maps';
  return 'the previous place, ' + drawn.label;
}

// A step of making a place: {stage, percent}. step is one of PlaceSteps'
// names (another is said as it is, without a step number); fraction 0..1,
// or null when there is no measure yet.
export function stepText(step, fraction) {
  const at = PlaceSteps.findIndex(([name]) => name === step);
  const percent = fraction === null || fraction === undefined || !Number.isFinite(fraction) ? null
                : Math.max(0, Math.min(100, Math.floor(fraction * 100)));
  const words = at < 0 ? String(step) : PlaceSteps[at][1] + ' (step ' + (at + 1) + ' of ' + PlaceSteps.length + ')';
  return { stage: words + (percent === null ? '\u2026' : ': ' + percent + ' %'), percent };
}

// The note while a place is made: {kind, title, stage, percent, old}.
export function makingNote(label, step, fraction, drawn) {
  const { stage, percent } = stepText(step, fraction);
  return { kind: 'making', title: 'Making ' + label, stage, percent,
           old: drawn && drawn.kind !== 'none' ? 'Until it is ready the picture shows ' + drawnText(drawn) + '.' : '' };
}

// The note while the geocoder is asked for a name.
export function lookingNote(name, drawn) {
  return { ...makingNote(quoted(name), 'Asking the geocoder', null, drawn), title: 'Looking for ' + quoted(name) };
}

// A failure's reason, short: without the page's own lead-in, the
// program's name and the file it was reading, its first line and sentence,
// at most MostReason characters.
export function shortReason(text) {
  let reason = String(text).replace(/^The place could not be (made|drawn): /, '')
                           .replace(/^terrain-import: /, '').split('\n')[0]
                           .replace(/ \(reading [^)]*\)/g, '').trim();  // the file's name is said in the place's line
  const sentence = reason.search(/\.\s/);
  if (sentence > 0)
    reason = reason.slice(0, sentence);
  reason = reason.replace(/\.$/, '');
  return cut(reason.charAt(0).toUpperCase() + reason.slice(1), MostReason) + '.';
}

// The note when a place fails: {kind, title, reason, old}. title says
// what failed ("Could not make 46.5° N, 7.5° E · 10 × 10 km").
export function failedNote(title, text, drawn) {
  return { kind: 'failed', title, reason: shortReason(text),
           old: drawn && drawn.kind !== 'none' ? 'Still showing ' + drawnText(drawn) + '.' : '' };
}

// The note's element: root holds .note-title, .note-stage, .note-bar (its
// first child the filled part), .note-old and the buttons .note-dismiss
// and .note-more. more() is called by the Details button (the full
// message is elsewhere on the page).
export function pictureNote(root, { more = () => {} } = {}) {
  const part = (name) => root.querySelector('.note-' + name);
  const [title, stage, bar, old, dismiss, details] = ['title', 'stage', 'bar', 'old', 'dismiss', 'more'].map(part);
  let shown = null;

  // The picture holding the note knows whether it shows (on a touch
  // screen its walk buttons make way).
  const mark = (on) => root.parentElement && root.parentElement.classList.toggle('noted', on);

  function hide() {
    shown = null;
    root.hidden = true;
    root.dataset.kind = '';
    mark(false);
  }

  function show(note) {
    shown = note;
    root.hidden = false;
    root.dataset.kind = note.kind;
    mark(true);
    title.textContent = note.title;
    stage.textContent = note.kind === 'failed' ? note.reason : note.stage;
    const measured = note.kind === 'making' && note.percent !== null;
    bar.hidden = note.kind !== 'making';
    bar.classList.toggle('unmeasured', !measured);
    bar.firstElementChild.style.width = (measured ? note.percent : 100) + '%';
    old.textContent = note.old;
    old.hidden = !note.old;
    dismiss.hidden = details.hidden = note.kind !== 'failed';
  }

  dismiss.addEventListener('click', hide);
  details.addEventListener('click', more);
  hide();
  return {
    show,
    hide,
    // A failure's note goes once another map is drawn (what it said of the
    // old map no longer holds); a place being made keeps its note.
    mapDrawn() {
      if (shown && shown.kind === 'failed')
        hide();
    },
    shown: () => shown,
  };
}
