// Walk and fly: the two cameras the page draws with, the viewer's own
// (walking at its eye height; the sample maps' default) and terrain-fly's
// (a drone at an altitude over a sky; the default for a map with its
// terrain.json), the button that switches them and what the page shows of
// the one drawn.

// Height units: the viewer's eye above the ground, and the least the
// flying camera keeps its eye above it.
export const WalkingEye = 5;
export const FlyingClearance = 2;

// The flying camera's altitude for the walker's eye where the flying
// camera, put as low as it goes, stands at `lowest`: the ground there plus
// the walker's eye height.
export function walkersAltitude(lowest) {
  return lowest - FlyingClearance + WalkingEye;
}

// The mode button: it offers the other camera.
export function modeButtonText(flying) {
  return flying ? { text: 'Walk', title: "The viewer's camera: walk on the ground below, at its eye height" }
                : { text: 'Fly', title: 'A flying camera from where you stand: climb, see far, a sky' };
}

// The cameras. viewer: the module's functions; state.flying is kept;
// button: the mode button; changed(): the camera changed mode (keys let go,
// the address and the hint follow); forget(): the address follows afresh.
export function walkAndFly({ viewer, state, button, changed, forget, body = document.body }) {
  // The camera drawn, said on the page: the mode button offers the other
  // one, and the climb buttons show while flying.
  function show() {
    state.flying = viewer.flying() === 1;
    body.classList.toggle('flying', state.flying);
    const { text, title } = modeButtonText(state.flying);
    button.textContent = text;
    button.title = title;
    changed();
  }

  // A new map's start: the flying camera's start view (on), or the
  // viewer's camera where it was.
  function setFlying(on) {
    viewer.fly(on ? 1 : 0);
    forget();
    show();
  }

  // The button: the other camera, where this one is and looking where it
  // looks. The walker's eye goes up to the same point in the air (the
  // flying camera put as low as it goes, then raised by the difference);
  // the flyer lands on the ground below at the walker's eye height.
  function switchCamera() {
    const [x, y, heading, pitch] = Array.from(viewer.cameraFloats(4));
    if (state.flying) {
      viewer.fly(0);
      viewer.setCamera(x, y, heading, pitch);
    } else {
      viewer.setFlyingCamera(x, y, heading, pitch, 0);
      viewer.setFlyingCamera(x, y, heading, pitch, walkersAltitude(viewer.cameraFloats(5)[4]));
    }
    forget();
    show();
  }

  // A camera from the address: four numbers the viewer's, five the flying
  // one's (its altitude last).
  function setCamera(camera) {
    if (camera.length === 5) {
      viewer.setFlyingCamera(camera[0], camera[1], camera[2], camera[3], camera[4]);
    } else {
      viewer.fly(0);
      viewer.setCamera(camera[0], camera[1], camera[2], camera[3]);
    }
    show();
  }

  button.addEventListener('click', () => {
    if (state.ready)
      switchCamera();
  });
  return { show, setFlying, setCamera, switchCamera };
}
