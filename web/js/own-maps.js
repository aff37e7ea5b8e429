// One's own maps: the file input and drag-and-drop on the page (files, or
// a folder holding them), the pair among them handed to the map loader.
// Nothing leaves the browser.
import { mapUnits } from './address.js';
import { fineNamed, pairAmong } from './maps.js';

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

// Connects the file input (picker) and drops on the document to
// load(height, albedo, place, units, fine), the loader's (units: mapUnits of
// the pair's terrain.json, or null; fine: a place's fine heights). state.loads counts a choice
// refused; fail() says why. Returns a function that disconnects them.
export function connectOwnMaps({ picker, load, state, fail, doc = document }) {
  const wiring = new AbortController();
  const on = (target, type, handler) => target.addEventListener(type, handler, { signal: wiring.signal });

  async function loadFiles(files) {
    const pair = pairAmong(files);
    if (pair.error) {
      state.loads += 1;
      fail(pair.error);
      return;
    }
    const [h, a] = await Promise.all([pair.height, pair.albedo].map((f) => f.arrayBuffer()));
    // The place's units (its terrain.json): the address's altitudes in metres;
    // and its fine heights, when its terrain.json names a file chosen too.
    const text = pair.info ? await pair.info.text() : null;
    const units = text !== null ? mapUnits(text) : null;
    const named = text !== null ? fineNamed(new TextEncoder().encode(text)) : null;
    const file = named && files.find((f) => f.name === named.name);
    const fine = file ? { ...named, bytes: new Uint8Array(await file.arrayBuffer()) } : null;
    load(new Uint8Array(h), new Uint8Array(a), pair.place, units, fine);
  }

  on(picker, 'change', () => {
    loadFiles(Array.from(picker.files)).catch((e) => fail('Cannot read the files: ' + e));
    picker.value = '';
  });
  on(doc, 'dragover', (event) => {
    event.preventDefault();
    doc.body.classList.add('dragging');
  });
  on(doc, 'dragleave', () => doc.body.classList.remove('dragging'));
  on(doc, 'drop', (event) => {
    event.preventDefault();
    doc.body.classList.remove('dragging');
    droppedFiles(Array.from(event.dataTransfer.items))
      .then(loadFiles)
      .catch((e) => fail('Cannot read the dropped files: ' + e));
  });
  return () => wiring.abort();
}
