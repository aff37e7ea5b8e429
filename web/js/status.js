// The status line under the picture (what to do now, what is loading) and
// the message below it (what went wrong): their texts, and the two
// elements that show them.

const Arrows = { up: '\u2191', down: '\u2193', left: '\u2190', right: '\u2192' };

// How to steer, for the camera drawn and the device: flying or walking, a
// touch screen or not, the pointer locked or not; note (the full-screen
// size, or '') is said after it, except while the pointer is locked;
// exaggeration (0: none) is the fine heights' while flying over them.
export function hintText({ flying, touch, locked, note, exaggeration = 0 }) {
  const after = note ? ' ' + note : '';
  if (flying && exaggeration > 0)
    return heightsText(exaggeration) + ' ' + hintText({ flying, touch, locked, note });
  const { up, down, left, right } = Arrows;
  if (flying) {
    if (touch)
      return 'Drag the picture to turn and tilt; hold \u25b2 \u25bc to fly, \u2912 \u2913 to climb and descend.' + after;
    return (locked ? 'Flying: the mouse turns and tilts; Escape lets the pointer go. '
                   : 'Click the picture to steer with the mouse, or turn with ' + left + ' ' + right +
                     ' and tilt with Home and End. ') +
           up + ' ' + down + ' (W S) fly, A D sideways, Page Up and Page Down or the wheel climb and descend, ' +
           'Shift is faster.' + (locked ? '' : after);
  }
  if (touch)
    return 'Drag the picture to turn and tilt; hold \u25b2 and \u25bc to walk.' + after;
  return locked ? 'Flying: move the mouse to turn and tilt, ' + up + ' and ' + down + ' walk; Escape lets the pointer go.'
                : 'Click the picture to fly: the mouse turns and tilts, ' + up + ' and ' + down + ' walk; or use the ' +
                  'keys (' + left + ' ' + right + ' turn, Page Up and Page Down tilt).' + after;
}

// How tall the fine heights are drawn.
export function heightsText(exaggeration) {
  return exaggeration === 1 ? 'Heights at true scale.' : 'Heights ' + exaggeration + '\u00d7 true scale.';
}

// A count of bytes as the page says it: "1.5 MB".
export function megabytes(bytes) {
  return (bytes / 1e6).toFixed(1) + ' MB';
}

// The sample maps' download, before the viewer runs.
export function fetchedText(done, total) {
  return 'Loading the sample landscape\u2026 ' + Math.floor(100 * done / total) + ' %';
}

// A staged load of a pair of maps: its stage (0 to 2), the pair's size,
// the seconds it has taken, and whether a map is drawn meanwhile.
export const LoadStages = ['Decoding Heightmap.png', 'Decoding Albedo.png', 'Building the map'];
export function loadingText(stage, megabytes, seconds, drawing) {
  return LoadStages[stage] + ' (' + (stage + 1) + ' of ' + LoadStages.length + ', ' + megabytes + ' MB)\u2026' +
         (seconds >= 1 ? ' ' + Math.floor(seconds) + ' s' : '') + (drawing ? ' The old map is drawn meanwhile.' : '');
}

// Who draws: before the module runs (workers undefined) and once it has
// started its workers (the page's own thread draws strips too).
export function threadsText(threads, workers, cores) {
  if (!threads)
    return 'Drawn on one thread: served without cross-origin isolation (COOP/COEP headers), the page cannot start ' +
           'threads.';
  return workers === undefined ? 'Drawn by eight threads.'
                               : 'Drawn by ' + (workers + 1) + ' threads (' + cores + ' cores here).';
}

// The two lines: say() the status, fail() the message (state.error too,
// for tests and embedders; '' clears it).
export function statusLines(statusElement, messageElement, state) {
  return {
    say(text) {
      statusElement.textContent = text;
    },
    fail(text) {
      state.error = text;
      messageElement.textContent = text;
    },
  };
}
