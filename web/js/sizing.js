// The frame's size: the viewer's 800 x 600 outside full screen, bit for bit;
// in full screen the picture's own size in device pixels (the same 60-degree
// view, crisp), unless that draws too slowly, when the page draws 800
// columns at the screen's shape and lets the browser scale them.

export const Width = 800;  // the viewer's frame
export const Height = 600;
export const SlowestFrame = 60;  // ms: a full-screen frame slower than this falls back to 800 columns
const MostWidth = 7680;
const MostHeight = 4320;
// A new size is judged by the median of JudgedFrames frames drawn after
// SettleMs: the browser compiles the module's fast code in the background
// (on the same cores) while the first frames run its quick first
// translation, slower by half or more, so the first frames say little.
export const SettleMs = 1000;
export const JudgedFrames = 10;
// The scaled frame predicts the full one by their widths (the same shape):
// a frame's time goes with its columns, each marched across the map, far
// more than with its pixels (800 x 450 drew in 11.5 ms where 1920 x 1080
// took 31). The full size is tried again when that prediction is well
// within SlowestFrame (RetryShare of it, so that a frame near the limit
// does not flip to and fro), at most MostRetries times a size.
export const RetryShare = 0.75;
export const MostRetries = 3;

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

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

// The rule for one full-screen size (width x height): fed each frame's
// draw time (ms) and the time it ended (now, ms), it says when the size
// drawn changes, with judgedSize's {width, height, note}, and null
// meanwhile. The full size is judged first; once it falls back, the scaled
// frames are watched, and the full size tried again when they show it
// fits; once the full size holds, nothing changes.
export function sizeRule(width, height, start) {
  let scaled = null;     // the fallen-back size, while it is drawn
  let since = start;     // when the size drawn now was set
  let times = [];        // draw times since settling, the last JudgedFrames
  let retries = 0;
  let held = false;
  return {
    frame(drawMs, now) {
      if (held || now - since < SettleMs)
        return null;
      times.push(drawMs);
      if (times.length > JudgedFrames)
        times.shift();
      if (times.length < JudgedFrames)
        return null;
      const typical = median(times);
      if (scaled === null) {
        const next = judgedSize(width, height, typical);
        held = next.width === width;
        if (!held) {
          scaled = next;
          since = now;
          times = [];
        }
        return next;
      }
      const predicted = typical * width / scaled.width;
      if (retries >= MostRetries || predicted > RetryShare * SlowestFrame)
        return null;
      retries += 1;
      scaled = null;
      since = now;
      times = [];
      return judgedSize(width, height, 0);
    },
  };
}

// The frame's owner: the canvas, its image, and the module's frame size
// kept together. viewer.frameSize(w, h) resizes the module's frame;
// state.frameWidth, frameHeight, sizeNote and frames are kept for tests;
// hint() says the note.
export function frameSizing({ canvas, picture, viewer, state, hint, doc = document, win = window,
                              now = () => performance.now() }) {
  const context = canvas.getContext('2d');
  let image = context.createImageData(Width, Height);
  let rule = null;  // the full-screen size's rule, while it may still change the size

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
        rule = null;
        return;
      }
      const [width, height] = fullScreenSize(canvas.clientWidth, canvas.clientHeight, win.devicePixelRatio);
      if (setSize(width, height)) {
        rule = sizeRule(width, height, now());
        state.frames = 0;
      }
    },
    // After each frame: its time given to the full-screen size's rule,
    // which may change the size drawn.
    judge() {
      if (rule === null)
        return;
      const next = rule.frame(state.drawMs, now());
      if (next === null)
        return;
      setSize(next.width, next.height);
      state.sizeNote = next.note;
      hint();
    },
  };
}
