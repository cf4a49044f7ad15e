// The sketch page: draws pen strokes on the canvas in the view's own pixels, posts each stroke to
// dravpad as the pen lifts, draws the recognised shapes over the ink, and sends the drawing to the
// waiting plug-in; under it all, faintly, the document's grid that the plug-in sent. dravpad holds
// the drawing; the page shows a copy, which it keeps up to date from what each answer says
// changed, and fetches whole only when someone else changed it too.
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
const buttons = {
  undo: document.getElementById('undo'),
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

// Strokes the path that `trace` lays from points[0] on, when there are two points or more.
function strokePath(points, colour, width, trace) {
  if (points.length < 2) return;
  context.strokeStyle = colour;
  context.lineWidth = width;
  context.beginPath();
  context.moveTo(points[0][0], points[0][1]);
  trace();
  context.stroke();
}

function polyline(points, colour, width) {
  strokePath(points, colour, width, () => {
    for (let i = 1; i < points.length; i += 1) context.lineTo(points[i][0], points[i][1]);
  });
}

// A primitive as dravpad gives it: a line's two ends, or a start and then two handles and an end
// for each cubic.
function primitivePath(points, colour, width) {
  if (points.length === 2) return polyline(points, colour, width);
  strokePath(points, colour, width, () => {
    for (let i = 1; i + 2 < points.length; i += 3) {
      const [a, b, c] = [points[i], points[i + 1], points[i + 2]];
      context.bezierCurveTo(a[0], a[1], b[0], b[1], c[0], c[1]);
    }
  });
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
  updateButtons();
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

// Earlier strokes that a stroke snapped onto itself, or that an undo let go, drawn anew.
function reshape(strokes, changed) {
  const shapes = new Map((changed || []).map((c) => [c.id, c.shape]));
  for (const stroke of strokes) {
    if (shapes.has(stroke.id)) stroke.shape = shapes.get(stroke.id);
  }
}

function removeStrokes(strokes, ids) {
  const gone = new Set(ids);
  const kept = strokes.filter((stroke) => !gone.has(stroke.id));
  strokes.splice(0, strokes.length, ...kept);
}

function updateButtons() {
  document.body.dataset.busy = String(busy);
  buttons.undo.disabled = drawing.strokes.length === 0;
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

canvas.addEventListener('pointerdown', (event) => {
  if (current || event.button !== 0) return;
  canvas.setPointerCapture(event.pointerId);
  current = { pointerId: event.pointerId, t0: event.timeStamp, points: [] };
  current.points.push(viewPoint(event, current.t0));
  updateButtons();
  event.preventDefault();
});

canvas.addEventListener('pointermove', (event) => {
  if (!current || event.pointerId !== current.pointerId) return;
  // A fast pen moves further between frames than one event says: take every sample.
  const samples = event.getCoalescedEvents ? event.getCoalescedEvents() : [];
  for (const sample of samples.length ? samples : [event]) {
    current.points.push(viewPoint(sample, current.t0));
  }
  render();
});

function penLifted(event) {
  if (!current || event.pointerId !== current.pointerId) return;
  const { points } = current;
  current = null;
  if (points.length >= 2) postStroke(points);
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
        const { id, shape } = answer.stroke;
        await applyChange(answer, (strokes) => {
          reshape(strokes, answer.changed);
          strokes.push({ id, points, shape });
        });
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
    if (ok) {
      await applyChange(answer, (strokes) => {
        removeStrokes(strokes, answer.removed);
        reshape(strokes, answer.changed);
      });
      say(done ? done(answer) : '');
    } else {
      say(answer.error);
      // The drawing changed under the page (another window, a send under way): show it as it is.
      if (status === 409) await fetchDrawing();
    }
  } catch (error) {
    say(`dravpad did not answer: ${error}`);
  } finally {
    busy -= 1;
    updateButtons();
    poll();
  }
}

buttons.undo.addEventListener('click', () => act('/undo'));
buttons.clear.addEventListener('click', () => act('/clear'));
// Send names the drawing the page shows, so that exactly that is sent, or nothing.
buttons.send.addEventListener('click', () =>
  act(
    '/send',
    (answer) => `Sent ${answer.sent} shape${answer.sent === 1 ? '' : 's'} to the plug-in.`,
    () => ({ version: drawing.version }),
  ),
);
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
document.addEventListener('keydown', (event) => {
  if ((event.ctrlKey || event.metaKey) && event.key === 'z' && !buttons.undo.disabled) {
    act('/undo');
    event.preventDefault();
  }
});

// --- the plug-in

function showStatus(status) {
  waiting = status.waiting;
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
