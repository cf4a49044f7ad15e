// The sketch page: draws pen strokes on the canvas in the view's own pixels, posts each stroke to
// dravpad as the pen lifts, draws the recognised shapes over the ink, offers each stroke's other
// readings beside it (a tap on a shape offers them again), and sends the drawing to the waiting
// plug-in; under it all, faintly, the document's grid that the plug-in sent. dravpad holds the
// drawing and its history; the page shows a copy, which it keeps up to date from what each answer
// says changed, and fetches whole only when someone else changed it too.
'use strict';

const POLL_MS = 500;
// A stroke that dravpad refused for load (503) is posted again after each of these pauses, in
// order with the strokes after it, before the page gives it up.
const RETRY_PAUSES_MS = [100, 250, 500, 1000, 2000];
// The canvas before any plug-in has said how large its view is.
const DEFAULT_VIEW = { width: 800, height: 600 };
const INK_COLOUR = '#9aa5b4';
const PENDING_COLOUR = '#5b6776';
const INK_WIDTH = 1.5;
const SHAPE_WIDTH = 2.5;
const GRID_COLOUR = 'rgba(31, 111, 235, 0.14)';
const MAJOR_GRID_COLOUR = 'rgba(31, 111, 235, 0.38)';
const GRID_WIDTH = 1;
// dravpad thins a dense grid to lines at least a few pixels apart; a family of more lines than
// this is not drawn whatever it says, so that no answer can stall the page.
const MOST_GRID_LINES = 20000;
// A pen that moves less than this (CSS pixels) between down and up taps rather than draws.
const TAP_MOVE_PX = 3;
// A tap this near a shape (view pixels) offers its readings; farther, it offers nothing.
const TAP_REACH_PX = 6;
// A cubic is measured against a tap as this many straight pieces.
const TAP_PIECES = 16;
// A reading's preview: its side and the margin inside it (CSS pixels), the shape's width.
const PREVIEW_PX = 64;
const PREVIEW_MARGIN_PX = 7;
const PREVIEW_WIDTH = 2;
// How far the previews stand off the stroke they offer readings of (CSS pixels).
const PREVIEW_GAP_PX = 12;
const NOTHING_DRAWN =
  "Nothing is drawn: sending ends the drawing program's command with nothing drawn.";
const KIND_COLOURS = {
  line: '#1f6feb',
  circle: '#cf222e',
  circular_arc: '#e16f24',
  ellipse: '#8250df',
  elliptic_arc: '#bf3989',
  open_free_curve: '#1a7f37',
  closed_free_curve: '#0a7a7a',
};

const canvas = document.getElementById('pad');
const context = canvas.getContext('2d');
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
};
const showInk = document.getElementById('show-ink');
const snapBox = document.getElementById('snap');
const showGrid = document.getElementById('show-grid');
const snapGridBox = document.getElementById('snap-grid');

let view = { ...DEFAULT_VIEW };
let drawing = { version: -1, strokes: [] };
let waiting = false;
let current = null; // the stroke under the pen: {pointerId, t0, points}
const pending = []; // strokes posted and not yet answered, in order
let queue = Promise.resolve(); // posts go one after another, so strokes keep their order
let busy = 0; // posts and sends in flight
let grid = null; // the waiting plug-in's grid in view pixels, as dravpad's status gives it
let gridKey = 'null'; // that grid as text, to see a new one arrive
let token = null; // from dravpad's status: posts carry it, which no page of another origin can
let history = { undo: false, redo: false }; // whether dravpad has a step to take back, or again
let offer = null; // the readings shown beside a stroke: {id, readings: [shape, ...]}

function say(text) {
  messageLine.textContent = text;
}

async function call(method, path, body) {
  const options = { method, headers: {} };
  if (body !== undefined) {
    if (token === null) await poll();
    options.headers['Content-Type'] = 'application/json';
    options.headers['X-Drav-Token'] = token;
    options.body = JSON.stringify(body);
  }
  const response = await fetch(path, options);
  const answer = await response.json();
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

// --- drawing on the canvas

function fitCanvas() {
  const ratio = window.devicePixelRatio || 1;
  canvas.width = Math.round(view.width * ratio);
  canvas.height = Math.round(view.height * ratio);
  canvas.style.width = `${view.width}px`;
  canvas.style.aspectRatio = `${view.width} / ${view.height}`;
  context.setTransform(ratio, 0, 0, ratio, 0, 0);
  viewSize.textContent = `${view.width} × ${view.height} view pixels`;
}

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

// Every line of the grid that dravpad left after thinning it, the major ones stronger. Unit-grid
// point (i, j) lies at origin + i steps[0] + j steps[1].
function drawGrid() {
  document.body.dataset.grid = grid === null ? 'none' : showGrid.checked ? 'shown' : 'hidden';
  if (grid === null || !showGrid.checked) return;
  const { origin, steps, stride, major, first, last } = grid;
  const at = (i, j) => [
    origin[0] + i * steps[0][0] + j * steps[1][0],
    origin[1] + i * steps[0][1] + j * steps[1][1],
  ];
  context.lineWidth = GRID_WIDTH;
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

function render() {
  context.clearRect(0, 0, view.width, view.height);
  drawGrid();
  context.lineCap = 'round';
  context.lineJoin = 'round';
  for (const stroke of drawing.strokes) {
    if (showInk.checked) polyline(stroke.points, INK_COLOUR, INK_WIDTH);
    for (const primitive of stroke.shape.primitives) {
      primitivePath(primitive.points, KIND_COLOURS[primitive.kind] || '#000', SHAPE_WIDTH);
    }
  }
  for (const stroke of pending) polyline(stroke, PENDING_COLOUR, INK_WIDTH);
  if (current) polyline(current.points, PENDING_COLOUR, INK_WIDTH);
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
  listShapes();
  render();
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
  // The pen's and the mouse's taps come as the pen's (penLifted); a key's press on a focused
  // preview comes as a click of no pointer.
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
  // Beside the stroke, to its right where there is room, else to its left; never off the canvas.
  const box = boxOf(stroke.points, shapesBox([stroke.shape]));
  const scale = canvas.clientWidth / view.width;
  const left = canvas.offsetLeft + canvas.clientLeft;
  const top = canvas.offsetTop + canvas.clientTop;
  const width = offerBox.offsetWidth;
  const height = offerBox.offsetHeight;
  let x = box[2] * scale + PREVIEW_GAP_PX;
  if (x + width > canvas.clientWidth) x = box[0] * scale - PREVIEW_GAP_PX - width;
  x = Math.max(0, Math.min(x, canvas.clientWidth - width));
  const y = Math.max(0, Math.min(box[1] * scale, canvas.clientHeight - height));
  offerBox.style.left = `${left + x}px`;
  offerBox.style.top = `${top + y}px`;
  document.body.dataset.offer = String(offer.id);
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

// The stroke whose shape passes nearest (x, y), within TAP_REACH_PX; null when none does.
function strokeNear(x, y) {
  let best = null;
  let nearest = TAP_REACH_PX;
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
    say(`dravpad did not answer: ${error}`);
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
  buttons.send.disabled = !waiting || busy > 0 || current !== null;
}

// --- the pen

// The pointer's position in view pixels, whatever size the canvas is shown at.
function viewPoint(event, t0) {
  // The drawing area is the canvas inside its border.
  const box = canvas.getBoundingClientRect();
  const left = box.left + canvas.clientLeft;
  const top = box.top + canvas.clientTop;
  const x = ((event.clientX - left) * view.width) / canvas.clientWidth;
  const y = ((event.clientY - top) * view.height) / canvas.clientHeight;
  const round = (v, digits) => Number(v.toFixed(digits));
  return [round(x, 2), round(y, 2), round(event.timeStamp - t0, 1)];
}

// How far the pen has gone from where it came down, in CSS pixels.
function moved(event) {
  const away = Math.hypot(event.clientX - current.x0, event.clientY - current.y0);
  current.moved = Math.max(current.moved, away);
}

// The pen comes down on the canvas, or on the readings offered over it: a stroke may begin
// anywhere on the paper, and only a tap on a preview chooses its reading (`reading`).
function penDown(event, reading = null) {
  if (current || event.button !== 0) return;
  canvas.setPointerCapture(event.pointerId);
  current = {
    pointerId: event.pointerId,
    t0: event.timeStamp,
    points: [],
    x0: event.clientX,
    y0: event.clientY,
    moved: 0,
    reading,
  };
  current.points.push(viewPoint(event, current.t0));
  updateButtons();
  event.preventDefault();
}
canvas.addEventListener('pointerdown', (event) => penDown(event));
offerBox.addEventListener('pointerdown', (event) => {
  const preview = event.target.closest('.reading');
  penDown(event, preview ? Number(preview.dataset.reading) : null);
});

canvas.addEventListener('pointermove', (event) => {
  if (!current || event.pointerId !== current.pointerId) return;
  // A fast pen moves further between frames than one event says: take every sample.
  const samples = event.getCoalescedEvents ? event.getCoalescedEvents() : [];
  for (const sample of samples.length ? samples : [event]) {
    current.points.push(viewPoint(sample, current.t0));
    moved(sample);
  }
  // A stroke under way: the readings offered would hide what is drawn.
  if (current.moved >= TAP_MOVE_PX && offer) hideOffer();
  render();
});

// A pen that hardly moved tapped: it draws nothing, and chooses the reading it tapped, or offers
// the readings of the shape it tapped (puts them away when it tapped no shape).
function penLifted(event) {
  if (!current || event.pointerId !== current.pointerId) return;
  moved(event);
  const { points, reading } = current;
  const tapped = current.moved < TAP_MOVE_PX;
  current = null;
  if (tapped) {
    if (event.type !== 'pointerup') hideOffer();
    else if (reading !== null) choose(reading);
    else offerNear(points[0]);
  } else if (points.length >= 2) {
    postStroke(points);
  }
  render();
  updateButtons();
}
canvas.addEventListener('pointerup', penLifted);
canvas.addEventListener('pointercancel', penLifted);

function postStroke(points) {
  pending.push(points);
  busy += 1;
  updateButtons();
  queue = queue.then(async () => {
    try {
      const { ok, status, answer } = await callPatiently('POST', '/strokes', { points }, 'the stroke');
      if (ok) {
        say('');
        pending.shift();
        const { id, shape, reading, readings } = answer.stroke;
        await applyChange(answer, (strokes) => {
          reshape(strokes, answer.changed);
          strokes.push({ id, points, shape, reading, readings: readings.length });
        });
        history = { undo: true, redo: false };
        if (current === null) showOffer({ id, readings });
      } else {
        pending.shift();
        say(status === 503 ? `The stroke was not drawn (${answer.error}): draw it again.` : answer.error);
      }
    } catch (error) {
      pending.shift();
      say(`The stroke was not recognised: ${error}`);
    } finally {
      busy -= 1;
      render();
      updateButtons();
    }
  });
}

// --- the buttons

async function act(path, done, body = () => ({})) {
  busy += 1;
  updateButtons();
  await queue; // after the strokes already drawn
  try {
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
    say(`dravpad did not answer: ${error}`);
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
showInk.addEventListener('change', render);
showGrid.addEventListener('change', render);
// A snapping switch applies to the strokes drawn from now on; the drawing so far stays as it is.
function postSwitch(box, path) {
  box.addEventListener('change', async () => {
    const on = box.checked;
    busy += 1; // the status poll must not put the box back meanwhile
    queue = queue.then(async () => {
      try {
        const { ok, answer } = await call('POST', path, { on });
        if (!ok) say(answer.error);
      } catch (error) {
        say(`dravpad did not answer: ${error}`);
      } finally {
        busy -= 1;
        updateButtons();
      }
    });
  });
}
postSwitch(snapBox, '/snapping');
postSwitch(snapGridBox, '/grid-snapping');
// Keys by where they lie (event.code), so that Caps Lock and the keyboard's layout of letters
// change nothing: Ctrl+Z undoes, Ctrl+Shift+Z and Ctrl+Y redo, 1 to 3 choose a reading offered,
// Escape puts the readings away.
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
  if (event.shiftKey) return;
  const digit = /^(?:Digit|Numpad)([1-9])$/.exec(event.code);
  if (digit && offer) {
    choose(Number(digit[1]));
    event.preventDefault();
  } else if (event.code === 'Escape') {
    hideOffer();
  }
});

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
  try {
    const status = (await call('GET', '/status')).answer;
    token = status.token;
    showStatus(status);
    if (status.version !== drawing.version && busy === 0) await fetchDrawing();
  } catch (error) {
    waiting = false;
    document.body.dataset.waiting = 'offline';
    statusLine.className = 'offline';
    statusLine.textContent = 'dravpad is not running.';
    updateButtons();
  }
}

fitCanvas();
render();
poll();
setInterval(poll, POLL_MS);
