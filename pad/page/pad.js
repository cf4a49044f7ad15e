// The sketch page: draws pen strokes on the canvas in the view's own pixels, posts each stroke to
// dravpad as the pen lifts, draws the recognised shapes over the ink, offers each stroke's other
// readings beside it (a tap on a shape offers them again), and sends the drawing to the waiting
// plug-in; under it all, faintly, the document's grid that the plug-in sent. dravpad holds the
// drawing and its history; the page shows a copy, which it keeps up to date from what each answer
// says changed, and fetches whole only when someone else changed it too.
//
// The person looks at the view through a camera of their own: fingers, the wheel or a dragged
// middle button zoom and pan it, and the canvas fills whatever room the window leaves, at the
// screen's own pixel density. None of that reaches dravpad: every point posted is a view pixel.
// When dravpad cannot be reached, strokes are kept and posted when it answers again; when it
// answers as a new run (it restarted, with an empty drawing), the drawing shown is posted to it
// again.
'use strict';

const POLL_MS = 500;
// A stroke that dravpad refused for load (503) is posted again after each of these pauses, in
// order with the strokes after it, before the page gives it up.
const RETRY_PAUSES_MS = [100, 250, 500, 1000, 2000];
// The canvas before any plug-in has said how large its view is.
const DEFAULT_VIEW = { width: 800, height: 600 };
const INK_COLOUR = '#9aa5b4';
const PENDING_COLOUR = '#5b6776';
// Widths are CSS pixels on the screen, whatever the zoom: a zoomed-in line stays a line.
const INK_WIDTH = 1.5;
const SHAPE_WIDTH = 2.5;
const GRID_COLOUR = 'rgba(31, 111, 235, 0.14)';
const MAJOR_GRID_COLOUR = 'rgba(31, 111, 235, 0.38)';
const GRID_WIDTH = 1;
// Around the view when it is zoomed out or panned aside: not paper, nothing is drawn there.
const OUTSIDE_COLOUR = 'rgba(120, 130, 145, 0.18)';
// dravpad thins a dense grid to lines at least a few pixels apart; a family of more lines than
// this is not drawn whatever it says, so that no answer can stall the page.
const MOST_GRID_LINES = 20000;
// A pen's pressure (0 to 1) widens its ink from this fraction of INK_WIDTH to this one; a pen at
// the pressure most report when they say nothing (0.5) draws INK_WIDTH. Ink widths are drawn in
// this many steps, so that a stroke is a few paths rather than one per sample.
const THINNEST_INK = 0.35;
const THICKEST_INK = 1.65;
const INK_STEPS = 8;
// A pen that moves less than this (CSS pixels) between down and up taps rather than draws.
const TAP_MOVE_PX = 3;
// A tap this near a shape (CSS pixels on the screen, and never nearer than that many view
// pixels) offers its readings; farther, it offers nothing.
const TAP_REACH_PX = 6;
// A cubic is measured against a tap as this many straight pieces.
const TAP_PIECES = 16;
// A reading's preview: its side and the margin inside it (CSS pixels), the shape's width.
const PREVIEW_PX = 64;
const PREVIEW_MARGIN_PX = 7;
const PREVIEW_WIDTH = 2;
// How far the previews stand off the stroke they offer readings of (CSS pixels).
const PREVIEW_GAP_PX = 12;
// How far the person may zoom: out to see the view whole with room around it, in to place a
// point to a fraction of a view pixel.
const MIN_ZOOM = 0.5;
const MAX_ZOOM = 16;
// One notch of a mouse wheel (100 of its pixels) zooms by about a fifth.
const WHEEL_ZOOM_PER_PX = 0.0018;
const WHEEL_LINE_PX = 16;
// The canvas leaves this much room under it (CSS pixels) for the view's size and the page's
// message (two lines of them), and is never shorter than the other: on a very short window the
// page scrolls instead.
const BELOW_CANVAS_PX = 44;
const LEAST_CANVAS_HEIGHT_PX = 160;
const NOTHING_DRAWN =
  "Nothing is drawn: sending ends the drawing program's command with nothing drawn.";
const PEN_FOUND =
  'A pen: only the pen draws now, and a finger pans ("fingers draw" turns this back).';
const KIND_COLOURS = {
  line: '#1f6feb',
  circle: '#cf222e',
  circular_arc: '#e16f24',
  ellipse: '#8250df',
  elliptic_arc: '#bf3989',
  open_free_curve: '#1a7f37',
  closed_free_curve: '#0a7a7a',
};
// The clean drawing as a picture: one colour, as a drawing on paper.
const PICTURE_COLOUR = '#1f2328';
const PICTURE_WIDTH = 2;

const canvas = document.getElementById('pad');
// A low-latency canvas where the browser has one: ink reaches the screen without waiting for the
// page's next composited frame.
const context = canvas.getContext('2d', { desynchronized: true }) || canvas.getContext('2d');
const sheet = document.getElementById('sheet');
const statusLine = document.getElementById('status');
const messageLine = document.getElementById('message');
const shapeList = document.getElementById('shapes');
const viewSize = document.getElementById('view-size');
const offerBox = document.getElementById('readings');
const buttons = {
  undo: document.getElementById('undo'),
  redo: document.getElementById('redo'),
  clear: document.getElementById('clear'),
  send: document.getElementById('send'),
  wholeView: document.getElementById('whole-view'),
  picture: document.getElementById('save-picture'),
};
const showInk = document.getElementById('show-ink');
const snapBox = document.getElementById('snap');
const showGrid = document.getElementById('show-grid');
const snapGridBox = document.getElementById('snap-grid');
const touchDrawsBox = document.getElementById('touch-draws');

let view = { ...DEFAULT_VIEW };
// The person's camera on the view: the view pixel at the canvas's top left corner, and how many
// times larger than fitting the view to the canvas it is shown.
const camera = { x: 0, y: 0, zoom: 1 };
let drawing = { version: -1, strokes: [] };
let waiting = false;
let current = null; // the stroke under the pen: {pointerId, pointerType, t0, points, pressures}
const pending = []; // strokes posted and not yet answered, or kept, in order: {points, pressures}
let queue = Promise.resolve(); // posts go one after another, so strokes keep their order
let busy = 0; // posts and sends in flight
let grid = null; // the waiting plug-in's grid in view pixels, as dravpad's status gives it
let gridKey = 'null'; // that grid as text, to see a new one arrive
let token = null; // from dravpad's status: posts carry it, which no page of another origin can
let history = { undo: false, redo: false }; // whether dravpad has a step to take back, or again
let offer = null; // the readings shown beside a stroke: {id, readings: [shape, ...]}
// The ink this page posted, by stroke id, with its times and pressures: the ink drawn with the
// pen's widths, and posted again as it was should dravpad restart.
const inkOf = new Map();

function say(text) {
  messageLine.textContent = text;
}

// --- talking to dravpad

// dravpad could not be reached, or its answer was cut off: said in words, never as the
// browser's own error.
class Unreachable extends Error {}

async function call(method, path, body) {
  const options = { method, headers: {} };
  if (body !== undefined) {
    if (token === null) await poll();
    options.headers['Content-Type'] = 'application/json';
    options.headers['X-Drav-Token'] = token;
    options.body = JSON.stringify(body);
  }
  let response;
  let answer;
  try {
    response = await fetch(path, options);
    answer = await response.json();
  } catch (error) {
    throw new Unreachable(String(error));
  }
  return { ok: response.ok, status: response.status, answer };
}

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A post that dravpad refuses only because it is busy is made again a few times.
async function callPatiently(method, path, body, what) {
  for (let attempt = 0; ; attempt += 1) {
    const result = await call(method, path, body);
    if (result.status !== 503 || attempt === RETRY_PAUSES_MS.length) return result;
    say(`dravpad is busy: trying ${what} again…`);
    await pause(RETRY_PAUSES_MS[attempt]);
  }
}

// --- the view on the screen: where the canvas stands, how large, and the person's camera

// CSS pixels on the screen per view pixel, as the camera shows the view now.
function screenScale() {
  return (canvas.clientWidth / view.width) * camera.zoom;
}

// The point of the view (in its pixels) under a pointer, whatever the camera and the canvas's
// size.
function viewAt(clientX, clientY) {
  const box = canvas.getBoundingClientRect();
  const scale = screenScale();
  return [
    camera.x + (clientX - box.left - canvas.clientLeft) / scale,
    camera.y + (clientY - box.top - canvas.clientTop) / scale,
  ];
}

// Where view pixel (x, y) is shown, in CSS pixels from the canvas's drawing area's corner.
function onScreen([x, y]) {
  const scale = screenScale();
  return [(x - camera.x) * scale, (y - camera.y) * scale];
}

// The canvas's drawing transform: view pixels to the canvas's own (device) pixels.
function applyCamera(on = context) {
  const k = (canvas.width / canvas.clientWidth) * screenScale();
  on.setTransform(k, 0, 0, k, -camera.x * k, -camera.y * k);
}

// Keeps the view on the canvas: zoomed in, the canvas shows only the view; zoomed out, the view
// stays whole on it.
function clampCamera() {
  camera.zoom = Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, camera.zoom));
  const spare = [view.width - view.width / camera.zoom, view.height - view.height / camera.zoom];
  camera.x = Math.min(Math.max(spare[0], 0), Math.max(Math.min(spare[0], 0), camera.x));
  camera.y = Math.min(Math.max(spare[1], 0), Math.max(Math.min(spare[1], 0), camera.y));
}

// Zoomed so that view point `fixed` stays under the screen point (clientX, clientY).
function zoomTo(zoom, fixed, clientX, clientY) {
  camera.zoom = zoom;
  clampCamera();
  const box = canvas.getBoundingClientRect();
  const scale = screenScale();
  camera.x = fixed[0] - (clientX - box.left - canvas.clientLeft) / scale;
  camera.y = fixed[1] - (clientY - box.top - canvas.clientTop) / scale;
  cameraMoved();
}

function panBy(dx, dy) {
  const scale = screenScale();
  camera.x -= dx / scale;
  camera.y -= dy / scale;
  cameraMoved();
}

function cameraMoved() {
  clampCamera();
  const whole = camera.zoom === 1 && camera.x === 0 && camera.y === 0;
  buttons.wholeView.disabled = whole;
  // Read by the browser tests, to aim at view pixels however the view is shown.
  canvas.dataset.camera = `${camera.x} ${camera.y} ${camera.zoom}`;
  describeView();
  scheduleRender();
  placeOffer();
}

function describeView() {
  const shown = camera.zoom === 1 ? '' : `, shown at ${Math.round(camera.zoom * 100)}%`;
  viewSize.textContent = `${view.width} × ${view.height} view pixels${shown}`;
}

// The largest canvas of the view's aspect that fits the room the layout leaves it: the sheet's
// width, and the window's height under the toolbar (never less than LEAST_CANVAS_HEIGHT_PX).
function fitCanvas() {
  const border = canvas.offsetWidth - canvas.clientWidth;
  const roomWidth = Math.max(1, sheet.clientWidth - border);
  const top = sheet.getBoundingClientRect().top + window.scrollY;
  const roomHeight = Math.max(
    LEAST_CANVAS_HEIGHT_PX,
    window.innerHeight - top - border - BELOW_CANVAS_PX,
  );
  const scale = Math.min(roomWidth / view.width, roomHeight / view.height);
  const width = Math.max(1, Math.floor(view.width * scale));
  const height = Math.max(1, Math.floor(view.height * scale));
  if (canvas.style.width !== `${width}px` || canvas.style.height !== `${height}px`) {
    canvas.style.width = `${width}px`;
    canvas.style.height = `${height}px`;
  }
  canvas.dataset.view = `${view.width} ${view.height}`;
  setBacking(Math.round(width * devicePixelRatio), Math.round(height * devicePixelRatio));
  cameraMoved();
}

// The canvas's own pixels, one for each of the screen's: drawing at any other size is blurred.
function setBacking(width, height) {
  if (canvas.width === width && canvas.height === height) return;
  canvas.width = width;
  canvas.height = height;
  render(); // a canvas given a new size is blank until drawn again
}

// The room changes with the window, with the toolbar as it wraps and with the messages; the
// screen's pixels per CSS pixel change with the browser's zoom and when the window moves to
// another screen. Each is followed at once, so the canvas is never shown blurred or cut.
function followTheScreen() {
  const room = new ResizeObserver(() => fitCanvas());
  for (const element of [sheet, document.querySelector('header'), document.getElementById('tools')])
    room.observe(element);
  window.addEventListener('resize', fitCanvas);
  // Exactly the device pixels the canvas covers, where the browser says so: they differ from
  // fitCanvas's rounding by a pixel at most. (Under an emulated pixel ratio Chromium counts them
  // as though there were none, and is not followed.)
  try {
    new ResizeObserver((entries) => {
      const size = entries[0].devicePixelContentBoxSize?.[0];
      const near = (got, css) => Math.abs(got - css * devicePixelRatio) <= 1;
      if (!size) return;
      if (near(size.inlineSize, canvas.clientWidth) && near(size.blockSize, canvas.clientHeight))
        setBacking(size.inlineSize, size.blockSize);
    }).observe(canvas, { box: 'device-pixel-content-box' });
  } catch (error) {
    // An older browser: fitCanvas's rounding serves.
  }
  // A new ratio of one media query is a new query; the list is kept, or its listener may go.
  const watchRatio = () => {
    ratioQuery = matchMedia(`(resolution: ${devicePixelRatio}dppx)`);
    ratioQuery.addEventListener('change', ratioChanged, { once: true });
  };
  const ratioChanged = () => {
    fitCanvas();
    watchRatio();
  };
  watchRatio();
}
let ratioQuery = null;

// --- drawing on the canvas

// Strokes the path that `trace` lays from points[0] on, when there are two points or more, on the
// canvas or on `on`.
function strokePath(points, colour, width, trace, on = context) {
  if (points.length < 2) return;
  on.strokeStyle = colour;
  on.lineWidth = width;
  on.beginPath();
  on.moveTo(points[0][0], points[0][1]);
  trace();
  on.stroke();
}

function polyline(points, colour, width, on = context) {
  strokePath(
    points,
    colour,
    width,
    () => {
      for (let i = 1; i < points.length; i += 1) on.lineTo(points[i][0], points[i][1]);
    },
    on,
  );
}

// A primitive as dravpad gives it: a line's two ends, or a start and then two handles and an end
// for each cubic.
function primitivePath(points, colour, width, on = context) {
  if (points.length === 2) return polyline(points, colour, width, on);
  strokePath(
    points,
    colour,
    width,
    () => {
      for (let i = 1; i + 2 < points.length; i += 3) {
        const [a, b, c] = [points[i], points[i + 1], points[i + 2]];
        on.bezierCurveTo(a[0], a[1], b[0], b[1], c[0], c[1]);
      }
    },
    on,
  );
}

// The ink's width step (0 to INK_STEPS - 1) at a pen's pressure.
function inkStep(pressure) {
  return Math.round(Math.min(1, Math.max(0, pressure)) * (INK_STEPS - 1));
}

// The ink's width, as a fraction of its plain width, at a width step.
function inkFraction(step) {
  return THINNEST_INK + ((THICKEST_INK - THINNEST_INK) * step) / (INK_STEPS - 1);
}

// Ink from piece `from` on (piece i runs from sample i - 1 to sample i) traced into `paths`, one
// path for each width: the plain width (PLAIN_INK) without pressures (a mouse, a finger, ink
// fetched from dravpad), else the width step of the pen's pressure at each piece's end. Pressure
// changes slowly along a stroke, so each run of one width is one polyline; a whole drawing is
// stroked in a few paths, not one for every stroke.
const PLAIN_INK = -1;
function traceInk(paths, points, pressures, from = 1) {
  const pathOf = (key) => {
    if (!paths.has(key)) paths.set(key, new Path2D());
    return paths.get(key);
  };
  let path = null;
  let step = null;
  for (let i = Math.max(1, from); i < points.length; i += 1) {
    const next = pressures ? inkStep(pressures[i]) : PLAIN_INK;
    if (next !== step) {
      step = next;
      path = pathOf(step);
      path.moveTo(points[i - 1][0], points[i - 1][1]);
    }
    path.lineTo(points[i][0], points[i][1]);
  }
}

function strokeInk(paths, colour, width) {
  context.strokeStyle = colour;
  for (const [step, path] of paths) {
    context.lineWidth = step === PLAIN_INK ? width : width * inkFraction(step);
    context.stroke(path);
  }
}

// A primitive as dravpad gives it, traced into `path`: a line's two ends, or a start and then
// two handles and an end for each cubic.
function tracePrimitive(path, points) {
  path.moveTo(points[0][0], points[0][1]);
  if (points.length === 2) return path.lineTo(points[1][0], points[1][1]);
  for (let i = 1; i + 2 < points.length; i += 3) {
    const [a, b, c] = [points[i], points[i + 1], points[i + 2]];
    path.bezierCurveTo(a[0], a[1], b[0], b[1], c[0], c[1]);
  }
}

// Every line of the grid that dravpad left after thinning it, the major ones stronger. Unit-grid
// point (i, j) lies at origin + i steps[0] + j steps[1].
function drawGrid(px) {
  document.body.dataset.grid = grid === null ? 'none' : showGrid.checked ? 'shown' : 'hidden';
  if (grid === null || !showGrid.checked) return;
  const { origin, steps, stride, major, first, last } = grid;
  const at = (i, j) => [
    origin[0] + i * steps[0][0] + j * steps[1][0],
    origin[1] + i * steps[0][1] + j * steps[1][1],
  ];
  context.lineWidth = GRID_WIDTH * px;
  for (let axis = 0; axis < 2; axis += 1) {
    if (!((last[axis] - first[axis]) / stride < MOST_GRID_LINES)) continue;
    for (const strong of [false, true]) {
      context.strokeStyle = strong ? MAJOR_GRID_COLOUR : GRID_COLOUR;
      context.beginPath();
      for (let k = first[axis]; k <= last[axis]; k += stride) {
        if ((major > 0 && k % major === 0) !== strong) continue;
        const [a, b] =
          axis === 0 ? [at(k, first[1]), at(k, last[1])] : [at(first[0], k), at(last[0], k)];
        context.moveTo(a[0], a[1]);
        context.lineTo(b[0], b[1]);
      }
      context.stroke();
    }
  }
}

// What lies around the view, when the camera shows more than the view, is shaded; the view
// itself is left clear for the paper under the canvas.
function shadeOutside() {
  context.setTransform(1, 0, 0, 1, 0, 0);
  context.beginPath();
  context.rect(0, 0, canvas.width, canvas.height);
  applyCamera();
  context.rect(0, 0, view.width, view.height);
  context.setTransform(1, 0, 0, 1, 0, 0);
  context.fillStyle = OUTSIDE_COLOUR;
  context.fill('evenodd');
  applyCamera();
}

// The whole canvas: the grid, every stroke's ink under every shape (the shapes of a kind in one
// path), the ink that waits for dravpad and the stroke under the pen.
function render() {
  renderScheduled = false;
  context.setTransform(1, 0, 0, 1, 0, 0);
  context.clearRect(0, 0, canvas.width, canvas.height);
  shadeOutside();
  const px = 1 / screenScale(); // one CSS pixel, in view pixels
  drawGrid(px);
  context.lineCap = 'round';
  context.lineJoin = 'round';
  const drawn = new Map();
  const shapes = new Map(); // colour -> path
  for (const stroke of drawing.strokes) {
    if (showInk.checked) traceInk(drawn, stroke.points, inkOf.get(stroke.id)?.pressures);
    for (const { kind, points } of stroke.shape.primitives) {
      const colour = KIND_COLOURS[kind] || '#000';
      if (!shapes.has(colour)) shapes.set(colour, new Path2D());
      tracePrimitive(shapes.get(colour), points);
    }
  }
  strokeInk(drawn, INK_COLOUR, INK_WIDTH * px);
  context.lineWidth = SHAPE_WIDTH * px;
  for (const [colour, path] of shapes) {
    context.strokeStyle = colour;
    context.stroke(path);
  }
  const unanswered = new Map();
  for (const stroke of pending) traceInk(unanswered, stroke.points, stroke.pressures);
  if (current) {
    traceInk(unanswered, current.points, current.pressures);
    current.drawn = current.points.length;
  }
  strokeInk(unanswered, PENDING_COLOUR, INK_WIDTH * px);
}

// Zooming and panning redraw once a frame, however many events move the camera in it.
let renderScheduled = false;
function scheduleRender() {
  if (renderScheduled) return;
  renderScheduled = true;
  requestAnimationFrame(() => {
    if (renderScheduled) render();
  });
}

// The stroke under the pen grows by the samples not drawn yet, drawn at once: the ink keeps up
// with the pen without drawing the whole drawing again.
function drawInkTail() {
  if (renderScheduled) return; // the whole drawing is drawn this frame anyway
  applyCamera();
  context.lineCap = 'round';
  context.lineJoin = 'round';
  const tail = new Map();
  traceInk(tail, current.points, current.pressures, current.drawn);
  strokeInk(tail, PENDING_COLOUR, INK_WIDTH / screenScale());
  current.drawn = current.points.length;
}

function listShapes() {
  shapeList.replaceChildren();
  for (const stroke of drawing.strokes) {
    const kinds = stroke.shape.primitives.map((p) => p.kind);
    const item = document.createElement('li');
    item.dataset.kinds = kinds.join(' ');
    kinds.forEach((kind, i) => {
      if (i > 0) item.append(' + ');
      const label = document.createElement('span');
      label.className = 'kind';
      label.style.color = KIND_COLOURS[kind] || '#000';
      label.textContent = kind.replace(/_/g, ' ');
      item.append(label);
    });
    shapeList.append(item);
  }
}

function showDrawing(next) {
  drawing = next;
  document.body.dataset.version = String(drawing.version);
  render(); // first: the canvas is what the person is looking at
  listShapes();
  showOffer();
  updateButtons();
}

// --- a stroke's readings, offered beside it

// The box around a list of points: [left, top, right, bottom].
function boxOf(points, box = [Infinity, Infinity, -Infinity, -Infinity]) {
  for (const [x, y] of points) {
    box[0] = Math.min(box[0], x);
    box[1] = Math.min(box[1], y);
    box[2] = Math.max(box[2], x);
    box[3] = Math.max(box[3], y);
  }
  return box;
}

// Every reading drawn within one frame, so that the previews compare as the shapes do.
function shapesBox(shapes) {
  const box = [Infinity, Infinity, -Infinity, -Infinity];
  for (const shape of shapes) for (const p of shape.primitives) boxOf(p.points, box);
  return box;
}

function previewButton(shape, k, frame, drawn) {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'reading';
  button.dataset.reading = String(k);
  const kinds = shape.primitives.map((p) => p.kind);
  button.dataset.kinds = kinds.join(' ');
  button.setAttribute('aria-pressed', String(k === drawn));
  button.title = `${kinds.map((kind) => kind.replace(/_/g, ' ')).join(' + ')} (key ${k})`;
  const picture = document.createElement('canvas');
  const ratio = window.devicePixelRatio || 1;
  picture.width = Math.round(PREVIEW_PX * ratio);
  picture.height = Math.round(PREVIEW_PX * ratio);
  picture.style.width = `${PREVIEW_PX}px`;
  picture.style.height = `${PREVIEW_PX}px`;
  const on = picture.getContext('2d');
  on.setTransform(ratio, 0, 0, ratio, 0, 0);
  on.lineCap = 'round';
  on.lineJoin = 'round';
  // Scaled to fit, the longer side across the box, centred.
  const [left, top, right, bottom] = frame;
  const room = PREVIEW_PX - 2 * PREVIEW_MARGIN_PX;
  const scale = room / Math.max(right - left, bottom - top, 1e-9);
  const dx = (PREVIEW_PX - (right - left) * scale) / 2;
  const dy = (PREVIEW_PX - (bottom - top) * scale) / 2;
  const place = ([x, y]) => [dx + (x - left) * scale, dy + (y - top) * scale];
  for (const p of shape.primitives) {
    primitivePath(p.points.map(place), KIND_COLOURS[p.kind] || '#000', PREVIEW_WIDTH, on);
  }
  const key = document.createElement('span');
  key.className = 'key';
  key.textContent = String(k);
  button.append(picture, key);
  // The pen's, a finger's and the mouse's taps come as the pointer's (penLifted); a key's press
  // on a focused preview comes as a click of no pointer.
  button.addEventListener('click', (event) => {
    if (event.detail === 0) choose(k);
  });
  return button;
}

// Shows `next` (or the offer shown, as the drawing now has it) beside its stroke; hides the
// previews when there is no stroke to offer readings of, or only one reading.
function showOffer(next = offer) {
  offer = next;
  const stroke = offer && drawing.strokes.find((s) => s.id === offer.id);
  if (!stroke || offer.readings.length < 2) {
    offer = null;
    offerBox.hidden = true;
    offerBox.replaceChildren();
    delete document.body.dataset.offer;
    return;
  }
  const frame = shapesBox(offer.readings);
  offerBox.replaceChildren(
    ...offer.readings.map((shape, i) => previewButton(shape, i + 1, frame, stroke.reading)),
  );
  offerBox.hidden = false;
  document.body.dataset.offer = String(offer.id);
  placeOffer();
}

// Beside the offered stroke as the camera shows it, to its right where there is room, else to
// its left; never off the canvas.
function placeOffer() {
  const stroke = offer && drawing.strokes.find((s) => s.id === offer.id);
  if (!stroke) return;
  const box = boxOf(stroke.points, shapesBox([stroke.shape]));
  const [left, top] = onScreen([box[0], box[1]]);
  const [right] = onScreen([box[2], box[3]]);
  const width = offerBox.offsetWidth;
  const height = offerBox.offsetHeight;
  let x = right + PREVIEW_GAP_PX;
  if (x + width > canvas.clientWidth) x = left - PREVIEW_GAP_PX - width;
  x = Math.max(0, Math.min(x, canvas.clientWidth - width));
  const y = Math.max(0, Math.min(top, canvas.clientHeight - height));
  offerBox.style.left = `${canvas.offsetLeft + canvas.clientLeft + x}px`;
  offerBox.style.top = `${canvas.offsetTop + canvas.clientTop + y}px`;
}

function hideOffer() {
  showOffer(null);
}

// How far (x, y) lies from the segment a-b.
function segmentDistance(x, y, a, b) {
  const [ux, uy] = [b[0] - a[0], b[1] - a[1]];
  const length2 = ux * ux + uy * uy;
  const along = length2 === 0 ? 0 : ((x - a[0]) * ux + (y - a[1]) * uy) / length2;
  const t = Math.max(0, Math.min(1, along));
  return Math.hypot(x - a[0] - t * ux, y - a[1] - t * uy);
}

// A primitive as straight pieces: a line as it is, each cubic as TAP_PIECES pieces.
function flatten(points) {
  if (points.length === 2) return points;
  const out = [points[0]];
  for (let i = 1; i + 2 < points.length; i += 3) {
    const [p0, p1, p2, p3] = [points[i - 1], points[i], points[i + 1], points[i + 2]];
    for (let j = 1; j <= TAP_PIECES; j += 1) {
      const t = j / TAP_PIECES;
      const w = [(1 - t) ** 3, 3 * t * (1 - t) ** 2, 3 * t * t * (1 - t), t ** 3];
      out.push([0, 1].map((c) => w[0] * p0[c] + w[1] * p1[c] + w[2] * p2[c] + w[3] * p3[c]));
    }
  }
  return out;
}

// The stroke whose shape passes nearest (x, y), within reach of a tap; null when none does.
function strokeNear(x, y) {
  let best = null;
  let nearest = TAP_REACH_PX * Math.max(1, 1 / screenScale());
  for (const stroke of drawing.strokes) {
    for (const primitive of stroke.shape.primitives) {
      const points = flatten(primitive.points);
      for (let i = 1; i < points.length; i += 1) {
        const d = segmentDistance(x, y, points[i - 1], points[i]);
        if (d <= nearest) [best, nearest] = [stroke, d];
      }
    }
  }
  return best;
}

// A tap on a shape offers its stroke's readings again.
async function offerNear([x, y]) {
  const stroke = strokeNear(x, y);
  if (!stroke) return hideOffer();
  try {
    const { ok, answer } = await call('GET', `/readings?id=${stroke.id}`);
    if (!ok) return say(answer.error);
    if (current === null) showOffer({ id: answer.id, readings: answer.readings });
  } catch (error) {
    if (!(error instanceof Unreachable)) throw error;
    say("dravpad cannot be reached: the shape's readings cannot be offered now.");
  }
}

// Draws the offered stroke as its reading k (counted from 1).
function choose(k) {
  const stroke = offer && drawing.strokes.find((s) => s.id === offer.id);
  if (!stroke || k > offer.readings.length || stroke.reading === k) return;
  const { id } = stroke;
  act('/choose', null, () => ({ id, reading: k, version: drawing.version }));
}

async function fetchDrawing() {
  const { ok, answer } = await call('GET', '/drawing');
  if (ok) showDrawing(answer); // when dravpad is busy writing it out, the next poll asks again
}

// An answer says what changed and the version it made. It applies to the drawing shown when that
// was the version before; otherwise the drawing changed elsewhere too, and is fetched whole.
async function applyChange(answer, change) {
  if (answer.version === drawing.version + 1) {
    change(drawing.strokes);
    showDrawing({ version: answer.version, strokes: drawing.strokes });
  } else {
    await fetchDrawing();
  }
}

// Strokes that a stroke snapped onto itself, that an undo let go, or drawn as another reading,
// drawn anew.
function reshape(strokes, changed) {
  const found = new Map((changed || []).map((c) => [c.id, c]));
  for (const stroke of strokes) {
    const change = found.get(stroke.id);
    if (change) Object.assign(stroke, { shape: change.shape, reading: change.reading });
  }
}

function removeStrokes(strokes, ids) {
  const gone = new Set(ids);
  const kept = strokes.filter((stroke) => !gone.has(stroke.id));
  strokes.splice(0, strokes.length, ...kept);
}

function updateButtons() {
  document.body.dataset.busy = String(busy);
  buttons.undo.disabled = !history.undo;
  buttons.redo.disabled = !history.redo;
  buttons.clear.disabled = drawing.strokes.length === 0;
  buttons.picture.disabled = drawing.strokes.length === 0;
  buttons.send.disabled = !waiting || busy > 0 || current !== null;
}

// --- the pointers: the pen draws; fingers, the wheel and a middle or space drag move the camera

// Fingers on the paper: pointerId -> [clientX, clientY].
const touches = new Map();
// The camera moved by a pointer: {kind: 'pan', pointerId, last, x0, y0, moved, tapping, reading}
// or {kind: 'pinch', ids, zoom, fixed, spread}.
let gesture = null;
let penSeen = false;
let spaceHeld = false;

// The pointer's sample in view pixels (to the hundredth) and ms since the stroke began (to the
// tenth), whatever the camera and the canvas's size.
function viewPoint(event, t0) {
  const [x, y] = viewAt(event.clientX, event.clientY);
  const round = (v, digits) => Number(v.toFixed(digits));
  return [round(x, 2), round(y, 2), round(event.timeStamp - t0, 1)];
}

// How far the pointer has gone from where it came down, in CSS pixels.
function movedFrom(event, start) {
  const away = Math.hypot(event.clientX - start.x0, event.clientY - start.y0);
  start.moved = Math.max(start.moved, away);
}

// Whether a finger draws: before any pen is seen it does, so a screen without a pen still works;
// once a pen is seen, fingers only move the camera, unless the person turns them back.
function touchDraws() {
  return touchDrawsBox.checked;
}

function noticePen() {
  if (penSeen) return;
  penSeen = true;
  document.body.dataset.pen = 'seen';
  if (touchDrawsBox.checked) {
    touchDrawsBox.checked = false;
    say(PEN_FOUND);
  }
}

function beginStroke(event, reading) {
  current = {
    pointerId: event.pointerId,
    pointerType: event.pointerType,
    t0: event.timeStamp,
    last: null, // the last sample taken: [time, clientX, clientY]
    points: [],
    // The pen's own pressure widens its ink; a mouse or a finger says nothing worth drawing.
    pressures: event.pointerType === 'pen' ? [] : null,
    drawn: 0,
    x0: event.clientX,
    y0: event.clientY,
    moved: 0,
    reading,
  };
  addSample(event);
  updateButtons();
}

function addSample(sample) {
  current.points.push(viewPoint(sample, current.t0));
  if (current.pressures) current.pressures.push(sample.pressure);
  current.last = [sample.timeStamp, sample.clientX, sample.clientY];
  movedFrom(sample, current);
}

// A raw update's sample comes again in the next move event, with the same time and place.
function takenAlready(sample) {
  const [t, x, y] = current.last;
  if (sample.timeStamp !== t) return sample.timeStamp < t;
  return sample.clientX === x && sample.clientY === y;
}

// A stroke given up before it lifts (a palm under a pen, a second finger): nothing is posted.
function dropStroke() {
  current = null;
  render();
  updateButtons();
}

function startPan(event, tapping, reading = null) {
  gesture = {
    kind: 'pan',
    pointerId: event.pointerId,
    last: [event.clientX, event.clientY],
    x0: event.clientX,
    y0: event.clientY,
    moved: 0,
    tapping,
    reading,
  };
  canvas.dataset.panning = 'true';
}

// Two fingers: the view point between them stays between them, and the view grows as they part.
function startPinch() {
  const ids = [...touches.keys()].slice(0, 2);
  const [a, b] = ids.map((id) => touches.get(id));
  gesture = {
    kind: 'pinch',
    ids,
    zoom: camera.zoom,
    fixed: viewAt((a[0] + b[0]) / 2, (a[1] + b[1]) / 2),
    spread: Math.max(1, Math.hypot(a[0] - b[0], a[1] - b[1])),
  };
  canvas.dataset.panning = 'true';
}

function endGesture() {
  gesture = null;
  delete canvas.dataset.panning;
}

function moveGesture(event) {
  if (gesture.kind === 'pan' && event.pointerId === gesture.pointerId) {
    movedFrom(event, gesture);
    // A finger that hardly moved may yet be a tap: the view stays put until it is not.
    if (gesture.tapping && gesture.moved < TAP_MOVE_PX) return;
    panBy(event.clientX - gesture.last[0], event.clientY - gesture.last[1]);
    gesture.last = [event.clientX, event.clientY];
  } else if (gesture.kind === 'pinch' && gesture.ids.includes(event.pointerId)) {
    const [a, b] = gesture.ids.map((id) => touches.get(id));
    const spread = Math.max(1, Math.hypot(a[0] - b[0], a[1] - b[1]));
    const zoom = (gesture.zoom * spread) / gesture.spread;
    zoomTo(zoom, gesture.fixed, (a[0] + b[0]) / 2, (a[1] + b[1]) / 2);
  }
}

// A finger comes down: with another already down, the two pinch (a stroke one of them began is
// dropped); alone it draws or pans. Beside a pen that is drawing it is a palm, and does nothing.
function fingerDown(event, reading) {
  touches.set(event.pointerId, [event.clientX, event.clientY]);
  if (current && current.pointerType !== 'touch') return;
  if (touches.size >= 2) {
    if (current) dropStroke();
    startPinch();
  } else if (touchDraws() && !current) {
    beginStroke(event, reading);
  } else if (!current) {
    startPan(event, true, reading);
  }
}

// A pointer comes down on the canvas, or on the readings offered over it: a stroke may begin
// anywhere on the paper, and only a tap on a preview chooses its reading (`reading`).
function pointerDown(event, reading = null) {
  canvas.setPointerCapture(event.pointerId);
  event.preventDefault();
  if (event.pointerType === 'pen') {
    noticePen();
    // A palm that came down first: its stroke is dropped, its pan or pinch ended; the pen draws.
    if (current && current.pointerType === 'touch') dropStroke();
    if (gesture && gesture.kind === 'pinch') endGesture();
    if (gesture && touches.has(gesture.pointerId)) endGesture();
  }
  if (event.pointerType === 'touch') return fingerDown(event, reading);
  const panning = event.button === 1 || (event.button === 0 && spaceHeld);
  if (event.pointerType === 'mouse' && panning && !current && !gesture) {
    startPan(event, false);
    return;
  }
  if (current || event.button !== 0) return;
  if (gesture && gesture.pointerId === event.pointerId) return;
  beginStroke(event, reading);
}
canvas.addEventListener('pointerdown', (event) => pointerDown(event));
offerBox.addEventListener('pointerdown', (event) => {
  const preview = event.target.closest('.reading');
  pointerDown(event, preview ? Number(preview.dataset.reading) : null);
});

// Every sample of the pen since the last event: a fast pen moves further between frames than one
// event says. Raw updates come as the digitiser reports, before the next frame's move events,
// which repeat them: a sample no later than the last one taken is taken already.
function penMoved(event) {
  const samples = event.getCoalescedEvents ? event.getCoalescedEvents() : [];
  let added = false;
  for (const sample of samples.length ? samples : [event]) {
    if (takenAlready(sample)) continue;
    addSample(sample);
    added = true;
  }
  if (!added) return;
  // A stroke under way: the readings offered would hide what is drawn.
  if (current.moved >= TAP_MOVE_PX && offer) hideOffer();
  drawInkTail();
}

function pointerMoved(event) {
  if (touches.has(event.pointerId)) touches.set(event.pointerId, [event.clientX, event.clientY]);
  if (current && event.pointerId === current.pointerId) penMoved(event);
  else if (gesture && event.type === 'pointermove') moveGesture(event);
}
canvas.addEventListener('pointermove', pointerMoved);
canvas.addEventListener('pointerrawupdate', pointerMoved);

// A tap draws nothing: it chooses the reading it tapped, or offers the readings of the shape it
// tapped (puts them away when it tapped no shape).
function tapped(at, reading) {
  if (reading !== null) choose(reading);
  else offerNear(at);
}

// A pen that hardly moved tapped; one that moved drew a stroke, posted as it lifts.
function penLifted(event) {
  if (event.pointerId !== current.pointerId) return;
  movedFrom(event, current);
  const { points, pressures, reading } = current;
  const tap = current.moved < TAP_MOVE_PX;
  current = null;
  if (tap) {
    if (event.type !== 'pointerup') hideOffer();
    else tapped(points[0], reading);
  } else if (points.length >= 2) {
    // Its ink is on the canvas already, as kept ink is drawn: the post goes out at once.
    postStroke({ points, pressures });
    updateButtons();
    return;
  }
  render();
  updateButtons();
}

function pointerLifted(event) {
  touches.delete(event.pointerId);
  if (current && event.pointerId === current.pointerId) return penLifted(event);
  if (!gesture) return;
  if (gesture.kind === 'pan' && event.pointerId === gesture.pointerId) {
    const tap = gesture.tapping && gesture.moved < TAP_MOVE_PX && event.type === 'pointerup';
    const { reading } = gesture;
    endGesture();
    if (tap) tapped(viewPoint(event, 0), reading);
  } else if (gesture.kind === 'pinch' && gesture.ids.includes(event.pointerId)) {
    endGesture();
    // The finger left on the paper pans on, from where it is.
    const [id] = [...touches.keys()];
    if (id !== undefined) {
      const [clientX, clientY] = touches.get(id);
      startPan({ pointerId: id, clientX, clientY }, false);
    }
  }
}
canvas.addEventListener('pointerup', pointerLifted);
canvas.addEventListener('pointercancel', pointerLifted);

// The wheel zooms about the pointer (a touchpad's pinch comes as the wheel with Ctrl).
canvas.addEventListener(
  'wheel',
  (event) => {
    event.preventDefault();
    const lines = event.deltaMode === WheelEvent.DOM_DELTA_LINE;
    const pixels = lines ? event.deltaY * WHEEL_LINE_PX : event.deltaY;
    const zoom = camera.zoom * Math.exp(-pixels * WHEEL_ZOOM_PER_PX);
    zoomTo(zoom, viewAt(event.clientX, event.clientY), event.clientX, event.clientY);
  },
  { passive: false },
);

// Space held down makes the mouse's main button pan, as in drawing programs; a space typed into
// a button or a switch is theirs.
function holdSpace(event) {
  const held = event.type === 'keydown';
  if (held && event.target.closest && event.target.closest('button, input, a')) return false;
  spaceHeld = held;
  canvas.dataset.space = String(held);
  return true;
}

function showWholeView() {
  Object.assign(camera, { x: 0, y: 0, zoom: 1 });
  cameraMoved();
}

// --- posting strokes, through outages and restarts

// Whether dravpad answered the last time the page asked; while it does not, strokes are kept.
let reachable = true;
let backAgain = []; // what waits for dravpad to answer again
// The drawing being posted again to a dravpad that restarted, while it is (a promise).
let restoring = null;

function waitForDravpad() {
  if (reachable) return Promise.resolve();
  return new Promise((resolve) => backAgain.push(resolve));
}

function kept() {
  const n = pending.length;
  return n === 1 ? '1 stroke is kept' : `${n} strokes are kept`;
}

// Said once the kept strokes are drawn, after what a restart's posting again said.
let outageNote = null;

function lostDravpad() {
  reachable = false;
  if (pending.length > 0 && outageNote === null) outageNote = '';
  waiting = false;
  document.body.dataset.waiting = 'offline';
  statusLine.className = 'offline';
  statusLine.textContent = 'dravpad cannot be reached: it has stopped, or is starting again.';
  if (pending.length > 0) {
    say(`dravpad cannot be reached: ${kept()} and posted when it answers again.`);
  }
  updateButtons();
}

function foundDravpad() {
  if (reachable) return;
  reachable = true;
  const waiters = backAgain;
  backAgain = [];
  for (const resolve of waiters) resolve();
}

// Until dravpad answers, and has the drawing again if it restarted.
async function dravpadReady() {
  for (;;) {
    await waitForDravpad();
    if (restoring) await restoring;
    if (reachable) return;
  }
}

function postStroke(stroke) {
  pending.push(stroke);
  busy += 1;
  updateButtons();
  queue = queue.then(() => postKept(stroke)).catch(saidAsFault);
}

// A fault of the page's own: said, and the strokes after it still go.
function saidAsFault(error) {
  say(`The page failed: ${error.message}. Reload it to see the drawing as dravpad holds it.`);
}

// Posts the first kept stroke once dravpad answers it; a refusal gives the stroke up, in words.
async function postKept(stroke) {
  let result = null;
  try {
    result = await postUntilAnswered(stroke);
  } catch (error) {
    say(`The stroke was not drawn: the page could not read dravpad's answer (${error.message}).`);
  }
  pending.shift();
  try {
    if (result && result.ok) await strokeDrawn(stroke, result.answer); // drawn with its shape
    else if (result) strokeRefused(result);
  } finally {
    busy -= 1;
    if (!result || !result.ok) render(); // its kept ink goes
    updateButtons();
  }
}

// The stroke posted until dravpad answers it, however long it cannot be reached. An answer that
// does not know the page's token may come from a new run of dravpad: that is given the drawing
// first, and then the stroke.
async function postUntilAnswered(stroke) {
  for (;;) {
    await dravpadReady();
    const sentWith = token;
    try {
      const body = { points: stroke.points };
      const result = await callPatiently('POST', '/strokes', body, 'the stroke');
      if (result.status !== 403) return result;
      await poll();
      if (token === sentWith) return result;
    } catch (error) {
      if (!(error instanceof Unreachable)) throw error;
      lostDravpad();
    }
  }
}

async function strokeDrawn(stroke, answer) {
  const back = 'dravpad answers again:';
  if (outageNote !== null && pending.length > 0) say(`${back} ${kept()}, being posted in order.`);
  else if (outageNote !== null) say(`${outageNote}${back} every kept stroke is drawn.`);
  else if (messageLine.textContent !== PEN_FOUND) say(''); // the pen's news stays to be read
  if (pending.length === 0) outageNote = null;
  const { id, shape, reading, readings } = answer.stroke;
  inkOf.set(id, stroke);
  await applyChange(answer, (strokes) => {
    reshape(strokes, answer.changed);
    strokes.push({ id, points: stroke.points, shape, reading, readings: readings.length });
  });
  history = { undo: true, redo: false };
  if (current === null) showOffer({ id, readings });
}

function strokeRefused({ status, answer }) {
  if (status === 503) say(`The stroke was not drawn (${answer.error}): draw it again.`);
  else say(`The stroke was not drawn: ${answer.error}.`);
}

// dravpad answered with a token other than the one the page had: it was started again and holds
// a drawing of its own (empty when it has just started). The drawing the page shows is posted to
// it again, stroke by stroke with the readings chosen and the page's switches, before anything
// else; or the page says what was lost.
function noticeRestart() {
  const lost = drawing.strokes.slice();
  hideOffer();
  restoring = restoreDrawing(lost).finally(() => {
    restoring = null;
  });
}

async function restoreDrawing(strokes) {
  busy += 1; // the status poll must neither fetch the new run's drawing nor set the switches
  updateButtons();
  let posted = 0;
  try {
    await postSwitches();
    for (const stroke of strokes) {
      const ink = inkOf.get(stroke.id) || { points: stroke.points, pressures: null };
      const { ok, answer } = await call('POST', '/strokes', { points: ink.points });
      if (!ok) break;
      inkOf.set(answer.stroke.id, ink);
      if (stroke.reading > 1 && stroke.reading <= answer.stroke.readings.length) {
        await call('POST', '/choose', { id: answer.stroke.id, reading: stroke.reading });
      }
      posted += 1;
    }
  } catch (error) {
    if (!(error instanceof Unreachable)) throw error;
    lostDravpad();
  } finally {
    busy -= 1;
  }
  const lost = strokes.length - posted;
  const strokesSaid = `${posted} stroke${posted === 1 ? '' : 's'}`;
  let note = 'dravpad was started again. ';
  if (lost === 0 && posted > 0) {
    note =
      `dravpad was started again: the drawing (${strokesSaid}) was posted to it again; ` +
      'what Undo could take back before is gone. ';
  } else if (lost > 0) {
    note =
      `dravpad was started again: ${lost} of the drawing's ${strokes.length} strokes could ` +
      'not be posted to it and are lost. ';
  }
  say(note.trim());
  if (outageNote !== null) outageNote = note;
  try {
    await fetchDrawing();
  } catch (error) {
    if (!(error instanceof Unreachable)) throw error;
  }
  history = { undo: posted > 0, redo: false };
  updateButtons();
}

// The snapping switches as the page shows them, told to dravpad.
async function postSwitches() {
  await call('POST', '/snapping', { on: snapBox.checked });
  await call('POST', '/grid-snapping', { on: snapGridBox.checked });
}

// --- the buttons

// What the buttons do, said when dravpad cannot be reached.
const NOT_DONE = {
  '/undo': 'nothing was undone',
  '/redo': 'nothing was redone',
  '/clear': 'nothing was cleared',
  '/send': 'nothing was sent',
  '/choose': 'the reading was not changed',
};

async function act(path, done, body = () => ({})) {
  const notDone = `dravpad cannot be reached: ${NOT_DONE[path]}.`;
  if (!reachable) return say(notDone);
  busy += 1;
  updateButtons();
  await queue; // after the strokes already drawn
  try {
    if (restoring) await restoring;
    const { ok, status, answer } = await call('POST', path, body());
    if (ok && answer.restored !== undefined) {
      await fetchDrawing(); // a clear taken back: the drawing is written out a stroke at a time
      say(done ? done(answer) : '');
    } else if (ok) {
      await applyChange(answer, (strokes) => {
        removeStrokes(strokes, answer.removed);
        reshape(strokes, answer.stroke ? [answer.stroke, ...answer.changed] : answer.changed);
        strokes.push(...(answer.added || []));
      });
      say(done ? done(answer) : '');
    } else {
      say(answer.error);
      // The drawing changed under the page (another window, a send under way): show it as it is.
      if (status === 409 || status === 404) await fetchDrawing();
    }
  } catch (error) {
    if (!(error instanceof Unreachable)) throw error;
    lostDravpad();
    say(notDone);
  } finally {
    busy -= 1;
    updateButtons();
    poll();
  }
}

// What undo and redo did, said when it is more than a stroke coming or going.
const STEP_WORDS = {
  undid: { choice: 'The reading drawn before is back.', clear: 'The cleared drawing is back.' },
  redid: { choice: 'The reading chosen is drawn again.', clear: 'Cleared again.' },
};
const stepSaid = (answer) =>
  (answer.undid ? STEP_WORDS.undid[answer.undid] : STEP_WORDS.redid[answer.redid]) || '';

const undo = () => act('/undo', stepSaid);
const redo = () => act('/redo', stepSaid);
buttons.undo.addEventListener('click', undo);
buttons.redo.addEventListener('click', redo);
buttons.clear.addEventListener('click', () => act('/clear', () => 'Cleared: Undo brings it back.'));
// Send names the drawing the page shows, so that exactly that is sent, or nothing. With nothing
// drawn, the plug-in's command ends drawing nothing: the person says so first.
buttons.send.addEventListener('click', () => {
  if (drawing.strokes.length === 0 && !window.confirm(NOTHING_DRAWN)) return;
  act(
    '/send',
    (answer) => `Sent ${answer.sent} shape${answer.sent === 1 ? '' : 's'} to the plug-in.`,
    () => ({ version: drawing.version }),
  );
});
buttons.wholeView.addEventListener('click', showWholeView);
buttons.picture.addEventListener('click', savePicture);
showInk.addEventListener('change', render);
showGrid.addEventListener('change', render);
touchDrawsBox.addEventListener('change', () => say(''));
// A snapping switch applies to the strokes drawn from now on; the drawing so far stays as it is.
// Set while dravpad cannot be reached, it is told when dravpad answers again.
function postSwitch(box, path) {
  box.addEventListener('change', async () => {
    const on = box.checked;
    busy += 1; // the status poll must not put the box back meanwhile
    const post = async () => {
      try {
        await dravpadReady();
        const { ok, answer } = await call('POST', path, { on });
        if (!ok) say(answer.error);
      } catch (error) {
        if (!(error instanceof Unreachable)) throw error;
        lostDravpad();
        say('dravpad cannot be reached: the switch is told to it when it answers again.');
        switchesUntold = true;
      } finally {
        busy -= 1;
        updateButtons();
      }
    };
    queue = queue.then(post).catch(saidAsFault);
  });
}
let switchesUntold = false;
postSwitch(snapBox, '/snapping');
postSwitch(snapGridBox, '/grid-snapping');
// Keys by where they lie (event.code), so that Caps Lock and the keyboard's layout of letters
// change nothing: Ctrl+Z undoes, Ctrl+Shift+Z and Ctrl+Y redo, 1 to 3 choose a reading offered,
// Escape puts the readings away, space held makes the mouse pan.
document.addEventListener('keydown', (event) => {
  if (event.altKey) return;
  if (event.ctrlKey || event.metaKey) {
    const again = event.code === 'KeyY' || (event.code === 'KeyZ' && event.shiftKey);
    if (event.code !== 'KeyZ' && !again) return;
    event.preventDefault();
    if (again && !buttons.redo.disabled) redo();
    if (!again && !buttons.undo.disabled) undo();
    return;
  }
  if (event.code === 'Space') {
    if (holdSpace(event)) event.preventDefault(); // and the page does not scroll
    return;
  }
  if (event.shiftKey) return;
  const digit = /^(?:Digit|Numpad)([1-9])$/.exec(event.code);
  if (digit && offer) {
    choose(Number(digit[1]));
    event.preventDefault();
  } else if (event.code === 'Escape') {
    hideOffer();
  }
});
document.addEventListener('keyup', (event) => {
  if (event.code === 'Space') holdSpace(event);
});
window.addEventListener('blur', () => holdSpace({ type: 'keyup' }));

// --- the picture: the clean drawing as SVG, in view pixels

// A primitive as SVG path data: a line's two ends, or its cubics.
function primitiveData(points, joined) {
  const at = (p) => `${+p[0].toFixed(3)} ${+p[1].toFixed(3)}`;
  let data = joined ? '' : `M ${at(points[0])}`;
  if (points.length === 2) return `${data} L ${at(points[1])}`;
  for (let i = 1; i + 2 < points.length; i += 3) {
    data += ` C ${at(points[i])} ${at(points[i + 1])} ${at(points[i + 2])}`;
  }
  return data;
}

// One path a stroke, its primitives run on where one ends at the next one's start.
function pictureSvg() {
  const paths = drawing.strokes.map((stroke) => {
    let data = '';
    let end = null;
    for (const { points } of stroke.shape.primitives) {
      const joined = end !== null && end[0] === points[0][0] && end[1] === points[0][1];
      data += (data ? ' ' : '') + primitiveData(points, joined);
      end = points[points.length - 1];
    }
    const kinds = stroke.shape.primitives.map((p) => p.kind).join(' ');
    return `  <path data-kinds="${kinds}" d="${data.trim()}"/>`;
  });
  const { width, height } = view;
  return [
    '<?xml version="1.0" encoding="UTF-8"?>',
    `<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}" ` +
      `viewBox="0 0 ${width} ${height}">`,
    `<g fill="none" stroke="${PICTURE_COLOUR}" stroke-width="${PICTURE_WIDTH}" ` +
      'stroke-linecap="round" stroke-linejoin="round">',
    ...paths,
    '</g>',
    '</svg>',
    '',
  ].join('\n');
}

function savePicture() {
  const link = document.createElement('a');
  link.href = URL.createObjectURL(new Blob([pictureSvg()], { type: 'image/svg+xml' }));
  link.download = 'drawing.svg';
  document.body.append(link);
  link.click();
  link.remove();
  // The download has its bytes once it has begun; the address is let go a little later.
  setTimeout(() => URL.revokeObjectURL(link.href), 10000);
}

// --- the plug-in

function showStatus(status) {
  waiting = status.waiting;
  history = { undo: status.canUndo, redo: status.canRedo };
  if (busy === 0) {
    snapBox.checked = status.snapping;
    snapGridBox.checked = status.gridSnapping;
  }
  document.body.dataset.waiting = String(waiting);
  if (waiting) {
    const { width, height } = status.view;
    statusLine.className = 'waiting';
    statusLine.textContent =
      `The plug-in is waiting: its view is ${width} × ${height} pixels. Draw, then press Send.`;
    if (width > 0 && height > 0 && (width !== view.width || height !== view.height)) {
      view = { width, height };
      showWholeView();
      fitCanvas();
      render();
    }
  } else {
    statusLine.className = 'idle';
    statusLine.textContent =
      'No plug-in is waiting. Choose "Start DRAV" in the host; you can draw meanwhile.';
  }
  // A new plug-in's grid is shown unless it is the plug-in's default, which the wire cannot tell
  // from a document's grid of the same values; the switch then shows or hides it either way.
  const key = JSON.stringify(status.grid ?? null);
  if (key !== gridKey) {
    gridKey = key;
    grid = status.grid ?? null;
    showGrid.disabled = grid === null;
    showGrid.checked = grid !== null && !grid.defaults;
    render();
  }
  updateButtons();
}

async function poll() {
  let status;
  try {
    status = (await call('GET', '/status')).answer;
  } catch (error) {
    if (!(error instanceof Unreachable)) throw error;
    lostDravpad();
    return;
  }
  const restarted = token !== null && status.token !== token;
  token = status.token;
  if (restarted) noticeRestart();
  if (!reachable && switchesUntold && !restoring) {
    switchesUntold = false;
    busy += 1;
    queue = queue.then(() => postSwitches().catch(() => {}).finally(() => (busy -= 1)));
  }
  foundDravpad();
  showStatus(status);
  // A ratio that changed unannounced (not every browser tells a page of every change).
  if (Math.round(canvas.clientWidth * devicePixelRatio) !== canvas.width) fitCanvas();
  if (status.version !== drawing.version && busy === 0) {
    try {
      await fetchDrawing();
    } catch (error) {
      if (!(error instanceof Unreachable)) throw error;
    }
  }
}

fitCanvas();
followTheScreen();
render();
poll();
setInterval(poll, POLL_MS);
