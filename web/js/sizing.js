// The frame's size: the viewer's 800 x 600 outside full screen, bit for bit;
// in full screen the picture's own size in device pixels (the same 60-degree
// view, crisp), unless that draws too slowly, when the page draws 800
// columns at the screen's shape and lets the browser scale them.

export const Width = 800;  // the viewer's frame
export const Height = 600;
export const SlowestFrame = 60;  // ms: a full-screen frame slower than this falls back to 800 columns
const MostWidth = 7680;
const MostHeight = 4320;
const JudgedAfter = 5;  // frames drawn at a new size before its time is judged

const clamp = (value, most) => Math.max(2, Math.min(most, Math.round(value)));

// The full-screen frame for a picture shown at clientWidth x clientHeight
// CSS pixels, ratio device pixels each.
export function fullScreenSize(clientWidth, clientHeight, ratio) {
  const r = ratio || 1;
  return [clamp(clientWidth * r, MostWidth), clamp(clientHeight * r, MostHeight)];
}

// A full-screen frame judged by the time it took (drawMs): the size to draw
// from now on and the note that says so.
export function judgedSize(width, height, drawMs) {
  if (drawMs > SlowestFrame && width > Width) {
    const scaled = clamp(Width * height / width, MostHeight);
    return { width: Width, height: scaled,
             note: 'Full screen: drawn at ' + Width + ' x ' + scaled + ' and scaled (' + width + ' x ' + height +
                   ' took ' + Math.round(drawMs) + ' ms a frame).' };
  }
  return { width, height, note: 'Full screen: drawn at ' + width + ' x ' + height + '.' };
}

// The frame's owner: the canvas, its image, and the module's frame size
// kept together. viewer.frameSize(w, h) resizes the module's frame;
// state.frameWidth, frameHeight, sizeNote and frames are kept for tests;
// hint() says the note.
export function frameSizing({ canvas, picture, viewer, state, hint, doc = document, win = window }) {
  const context = canvas.getContext('2d');
  let image = context.createImageData(Width, Height);
  let judged = true;  // the frame time at a new size has been judged

  // Resizes the frame; false when it is already so (the canvas is not
  // cleared for nothing) or the module refuses.
  function setSize(width, height) {
    if (width === image.width && height === image.height)
      return false;
    if (!viewer.frameSize(width, height))
      return false;
    canvas.width = width;
    canvas.height = height;
    image = context.createImageData(width, height);
    state.frameWidth = width;
    state.frameHeight = height;
    return true;
  }

  return {
    // The frame's pixels put on the canvas (RGBA, the frame's size).
    show(pixels) {
      image.data.set(pixels);
      context.putImageData(image, 0, 0);
    },
    pixelCount: () => image.width * image.height,
    // The size for the window as it is now.
    fit() {
      if (doc.fullscreenElement !== picture) {
        setSize(Width, Height);
        state.sizeNote = '';
        return;
      }
      const [width, height] = fullScreenSize(canvas.clientWidth, canvas.clientHeight, win.devicePixelRatio);
      if (setSize(width, height)) {
        judged = false;
        state.frames = 0;
      }
    },
    // After each frame: a few frames after a new full-screen size, its time
    // judged.
    judge() {
      if (judged || state.frames < JudgedAfter)
        return;
      judged = true;
      const next = judgedSize(state.frameWidth, state.frameHeight, state.drawMs);
      setSize(next.width, next.height);
      state.sizeNote = next.note;
      hint();
    },
  };
}
