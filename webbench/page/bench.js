// The bench's page: draws the frames the server publishes, pixel for pixel at a whole
// scale, and sends what the controls set. The server runs the gauges; this page only shows
// them and asks. Its state (backend, scale, timeline position, inputs) is kept in the
// address after '#', so a link shows the same view.
'use strict';

const token = new URLSearchParams(location.search).get('token') || '';
const authHeaders = token ? { 'X-Gaugeview-Token': token } : {};
const kMaxUpload = 256 * 1024;  // the server refuses larger scenario files

const $ = (id) => document.getElementById(id);
const canvas = $('gauges');
const ctx = canvas.getContext('2d');

let meta = null;          // inputs, presets, backends
let status = null;        // the state of the last frame drawn
let lastPixels = null;    // its pixels, RGBA at scale 1
let scale = 3;
let image = null;         // the canvas's pixels at the current scale

// Figures for the benchmark: when each frame was drawn, and how long inputs took to show.
const benchStats = { frames: [], latencies: [] };
window.benchStats = benchStats;

function message(text) {
  $('message').textContent = text || '';
}

async function api(method, path, params, body) {
  const q = new URLSearchParams(params || {}).toString();
  const r = await fetch('/api/' + path + (q ? '?' + q : ''), { method, headers: authHeaders, body });
  if (!r.ok) {
    const text = (await r.text()).trim();
    const e = new Error(text || r.status + ' ' + r.statusText);
    e.status = r.status;
    e.body = text;
    throw e;
  }
  return r;
}

// ---- drawing ----------------------------------------------------------------------------------

// Every frame pixel becomes a scale x scale block: no smoothing, whatever the browser does
// when it enlarges pictures.
function draw(st, pixels) {
  const w = st.width, h = st.height, s = scale, W = w * s;
  if (canvas.width !== W || canvas.height !== h * s || !image) {
    canvas.width = W;
    canvas.height = h * s;
    canvas.style.width = W + 'px';
    canvas.style.height = h * s + 'px';
    image = ctx.createImageData(W, h * s);
  }
  const src = new Uint32Array(pixels.buffer, pixels.byteOffset, w * h);
  const dst = new Uint32Array(image.data.buffer);
  for (let y = 0; y < h; ++y) {
    const row = y * w;
    for (let dy = 0; dy < s; ++dy) {
      let d = (y * s + dy) * W;
      for (let x = 0; x < w; ++x) {
        const v = src[row + x];
        for (let dx = 0; dx < s; ++dx) dst[d++] = v;
      }
    }
  }
  ctx.putImageData(image, 0, 0);
}

async function frameLoop() {
  let after = 0, lost = false;
  for (;;) {
    try {
      const r = await api('GET', 'frame', { after });
      const buf = await r.arrayBuffer();
      const n = new DataView(buf).getUint32(0, true);
      const st = JSON.parse(new TextDecoder().decode(new Uint8Array(buf, 4, n)));
      if (st.seq === after) continue;  // nothing new within the wait
      // A copy on a 4-byte boundary, so the pixels can be read as words.
      const pixels = new Uint8Array(st.width * st.height * 4);
      pixels.set(new Uint8Array(buf, 4 + n, pixels.length));
      draw(st, pixels);
      const now = performance.now();
      benchStats.frames.push(now);
      if (benchStats.frames.length > 20000) benchStats.frames.splice(0, 10000);
      for (const [seq, t] of sentAt)
        if (seq <= st.applied) {
          benchStats.latencies.push(now - t);
          sentAt.delete(seq);
        }
      if (lost) message('');
      lost = false;
      lastPixels = pixels;
      status = st;
      showStatus(st);
      after = st.seq;
    } catch (e) {
      message('no answer from the server: ' + e.message);
      lost = true;
      await new Promise((done) => setTimeout(done, 1000));
    }
  }
}

// ---- inputs -------------------------------------------------------------------------------------

const rows = {};           // input name -> {row, slider, box, input, detents}
let pending = {};          // values typed or dragged, not yet sent
let pendingSince = 0;      // when the first of them was set
let sending = false;
let clientSeq = 0;
const sentAt = new Map();  // request number -> when its first input was set

function twin(name) {
  if (/_1(_|$)/.test(name)) return name.replace(/_1(_|$)/, '_2$1');
  if (/_2(_|$)/.test(name)) return name.replace(/_2(_|$)/, '_1$1');
  return null;
}

function setInput(name, text) {
  const names = [name];
  const other = twin(name);
  if (other && rows[other] && $('together').checked) names.push(other);
  for (const n of names) {
    if (Object.keys(pending).length === 0) pendingSince = performance.now();
    pending[n] = text;
    showValue(n, text);
  }
  flushInputs();
}

async function flushInputs() {
  if (sending || Object.keys(pending).length === 0) return;
  sending = true;
  const values = pending;
  pending = {};
  const seq = ++clientSeq;
  sentAt.set(seq, pendingSince);
  try {
    await api('POST', 'inputs', Object.assign({}, values, { client: seq }));
    message('');
  } catch (e) {
    sentAt.delete(seq);
    message(e.message);
  }
  sending = false;
  flushInputs();
}

function numberOf(input, text) {
  for (const [name, value] of input.detents) if (name.toLowerCase() === String(text).toLowerCase()) return value;
  return Number(text);
}

// A value as its number box shows it: to the precision the control steps in (a fuel
// quantity in whole pounds, N1 to a tenth), detent names and nan or inf as they are. The
// exact value, which the address keeps, is the server's text.
function shownText(input, text) {
  const v = Number(text);
  if (!Number.isFinite(v) || String(text).trim() === '') return text;
  return Object.is(v, -0) ? '-0' : v.toFixed(decimals(input.step));
}

function showValue(name, text) {
  const r = rows[name];
  if (!r) return;
  if (document.activeElement !== r.box) r.box.value = shownText(r.input, text);
  const v = numberOf(r.input, text);
  if (Number.isFinite(v) && document.activeElement !== r.slider) r.slider.value = v;
  for (const b of r.detentButtons) b.classList.toggle('on', numberOf(r.input, b.textContent) === v);
}

function decimals(step) {
  const s = String(step);
  return s.includes('.') ? s.length - s.indexOf('.') - 1 : 0;
}

// Arrow keys step the input, with shift ten steps; Page Up and Down ten steps.
function stepKey(e, r, arrowsLeftRight) {
  let n = 0;
  if (e.key === 'ArrowUp' || (arrowsLeftRight && e.key === 'ArrowRight')) n = 1;
  else if (e.key === 'ArrowDown' || (arrowsLeftRight && e.key === 'ArrowLeft')) n = -1;
  else if (e.key === 'PageUp') n = 10;
  else if (e.key === 'PageDown') n = -10;
  if (!n) return;
  e.preventDefault();
  if (e.shiftKey) n *= 10;
  const now = numberOf(r.input, r.box.value);
  const base = Number.isFinite(now) ? now : r.input.low;
  const v = Math.min(r.input.high, Math.max(r.input.low, base + n * r.input.step));
  setInput(r.input.name, v.toFixed(decimals(r.input.step)));
}

function buildControls() {
  const box = $('inputs');
  let gauge = '';
  for (const input of meta.controls) {
    if (input.gauge !== gauge) {
      gauge = input.gauge;
      const t = document.createElement('div');
      t.className = 'gauge-title';
      t.textContent = gauge;
      box.appendChild(t);
    }
    const row = document.createElement('div');
    row.className = 'row';
    const label = document.createElement('label');
    label.className = 'name';
    label.textContent = input.meaning.replace(/, .*/, '');
    label.title = input.name + ': ' + input.meaning;
    const slider = document.createElement('input');
    slider.type = 'range';
    slider.min = input.low;
    slider.max = input.high;
    slider.step = input.step;
    slider.value = 0;
    slider.id = 'slider-' + input.name;
    slider.setAttribute('aria-label', input.meaning);
    label.htmlFor = slider.id;
    const num = document.createElement('input');
    num.type = 'text';
    num.inputMode = 'decimal';
    num.id = 'value-' + input.name;
    num.value = '0';
    num.setAttribute('aria-label', input.meaning + ' (' + input.unit + ')');
    const unit = document.createElement('span');
    unit.className = 'unit';
    unit.textContent = input.unit === 'raw' || input.unit === 'word' ? '' : input.unit;
    const free = document.createElement('button');
    free.className = 'free';
    free.textContent = '\u00d7';
    free.title = 'follow the timeline again';
    free.hidden = true;
    free.addEventListener('click', () => api('POST', 'release', { name: input.name }).catch((e) => message(e.message)));
    row.append(label, slider, num, unit, free);
    const r = { row, slider, box: num, input, free, detentButtons: [] };
    if (input.detents.length) {
      const d = document.createElement('div');
      d.className = 'detents';
      for (const [name] of input.detents) {
        const b = document.createElement('button');
        b.textContent = name;
        b.id = 'detent-' + input.name + '-' + name;
        b.addEventListener('click', () => setInput(input.name, name));
        d.appendChild(b);
        r.detentButtons.push(b);
      }
      row.appendChild(d);
    }
    slider.addEventListener('input', () => setInput(input.name, slider.value));
    slider.addEventListener('keydown', (e) => stepKey(e, r, true));
    num.addEventListener('change', () => setInput(input.name, num.value.trim()));
    num.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') setInput(input.name, num.value.trim());
      else stepKey(e, r, false);
    });
    rows[input.name] = r;
    box.appendChild(row);
  }
  const presets = $('presets');
  for (const p of meta.presets) {
    const b = document.createElement('button');
    b.textContent = p.caption;
    b.title = 'the inputs of the built-in flight at ' + clock(p.time);
    b.addEventListener('click', () => usePreset(p));
    presets.appendChild(b);
  }
  for (const b of meta.backends) {
    const radio = document.querySelector('input[name=backend][value=' + b.name + ']');
    radio.disabled = !b.ok;
    if (!b.ok) radio.parentElement.title = b.why;
  }
}

async function usePreset(p) {
  try {
    if (status && status.timeline.source !== 'none') await api('POST', 'timeline', { source: 'none' });
  } catch (e) {
    message(e.message);
  }
  for (const [name, text] of Object.entries(p.values)) {
    if (Object.keys(pending).length === 0) pendingSince = performance.now();
    pending[name] = text;
    showValue(name, text);
  }
  flushInputs();
}

// ---- what a frame says --------------------------------------------------------------------------

function clock(t) {
  const m = Math.floor(t / 60), s = t - 60 * m;
  return m + ':' + (s < 10 ? '0' : '') + s.toFixed(1);
}

let scrubbing = false;

function showStatus(st) {
  for (const radio of document.querySelectorAll('input[name=backend]')) radio.checked = radio.value === st.backend;
  const tl = st.timeline;
  const upload = $('source').querySelector('option[value=upload]');
  if (tl.source === 'upload') {
    upload.disabled = false;
    upload.textContent = 'uploaded: ' + tl.label;
  }
  if (document.activeElement !== $('source')) $('source').value = tl.source;
  const on = tl.source !== 'none';
  for (const id of ['play', 'step', 'speed', 'scrub']) $(id).disabled = !on;
  $('play').textContent = tl.playing ? 'Pause' : 'Play';
  if (on) {
    $('scrub').max = tl.count - 1;
    if (!scrubbing) $('scrub').value = tl.k;
    $('clock').textContent = clock(tl.t);
    if (document.activeElement !== $('speed')) $('speed').value = String(tl.speed);
  } else {
    $('clock').textContent = '';
  }
  const waiting = Object.keys(pending).length > 0 || sending;
  for (const [name, r] of Object.entries(rows)) {
    if (!waiting || st.applied >= clientSeq) showValue(name, st.values[name]);
    const set = on && st.set.includes(name);
    r.row.classList.toggle('set', set);
    r.free.hidden = !set;
  }
  $('release').hidden = !(on && st.set.length);
  // A module that broke a rule of the calling convention has stopped; the others go on.
  const faults = st.gauges.filter((g) => g.error).map((g) => g.name + ' stopped: ' + g.error);
  if (st.frame_error) faults.push(st.frame_error);
  $('faults').hidden = faults.length === 0;
  $('faults').textContent = faults.join('\n');
  const lists = st.gauges.filter((g) => g.calls).map((g) => {
    const lines = g.calls.map(([depth, n, what]) => String(n).padStart(8) + '  ' + '  '.repeat(depth) + what);
    return g.name + ': ' + g.instructions + ' instructions\n' + lines.join('\n');
  });
  $('call-list').textContent = lists.length ? lists.join('\n\n') : 'The native backend runs no emulated instructions.';
  saveHash(st);
}

// ---- the state in the address ---------------------------------------------------------------

let hashTimer = 0;

function saveHash(st) {
  if (hashTimer) return;
  hashTimer = setTimeout(() => {
    hashTimer = 0;
    const s = status;
    const p = new URLSearchParams();
    p.set('backend', s.backend);
    p.set('scale', scale);
    if (s.timeline.source === 'flight') {
      p.set('src', 'flight');
      p.set('t', s.timeline.t.toFixed(4));
      p.set('speed', s.timeline.speed);
    } else if (s.timeline.source === 'upload') {
      p.set('src', 'upload');
      p.set('t', s.timeline.t.toFixed(4));
    }
    for (const input of meta.controls) {
      const text = s.values[input.name];
      const listed = s.timeline.source === 'none' ? numberOf(input, text) !== 0 || Object.is(numberOf(input, text), -0) : s.set.includes(input.name);
      if (listed) p.set(input.name, text);
    }
    history.replaceState(null, '', location.pathname + location.search + '#' + p.toString());
  }, 300);
}

async function restoreHash() {
  const p = new URLSearchParams(location.hash.slice(1));
  if (![...p.keys()].length) return;
  const s = Number(p.get('scale'));
  if (Number.isInteger(s) && s >= 1 && s <= 6) {
    scale = s;
    $('scale').value = String(s);
  }
  try {
    const b = p.get('backend');
    if (b === 'native' || b === 'emulated') await api('POST', 'backend', { to: b });
    const src = p.get('src');
    await api('POST', 'timeline', { source: src === 'flight' ? 'flight' : 'none' });
    if (src === 'upload') message('this link was made with an uploaded scenario: upload the file again');
    if (src === 'flight') {
      if (p.get('speed')) await api('POST', 'speed', { x: p.get('speed') });
      if (p.get('t')) await api('POST', 'seek', { t: p.get('t') });
    }
    const values = {};
    for (const input of meta.controls)
      if (p.has(input.name)) values[input.name] = p.get(input.name);
      else if (src !== 'flight') values[input.name] = '0';
    await api('POST', 'inputs', Object.assign(values, { client: ++clientSeq }));
  } catch (e) {
    message('this link: ' + e.message);
  }
}

// ---- timeline, backend, inspector, saving -----------------------------------------------------

let seekTarget = null, seeking = false;

async function seekTo(k) {
  seekTarget = k;
  if (seeking) return;
  seeking = true;
  while (seekTarget !== null) {
    const t = status.timeline.start + seekTarget / 18;
    seekTarget = null;
    try {
      await api('POST', 'seek', { t: t.toFixed(4) });
    } catch (e) {
      message(e.message);
    }
  }
  seeking = false;
}

let inspectAt = null, inspecting = false;

async function inspect(x, y) {
  inspectAt = [x, y];
  if (inspecting) return;
  inspecting = true;
  while (inspectAt) {
    const [ix, iy] = inspectAt;
    inspectAt = null;
    try {
      const r = await api('GET', 'inspect', { x: ix, y: iy });
      $('inspect').textContent = describe(await r.json());
    } catch (e) {
      $('inspect').textContent = e.message;
    }
  }
  inspecting = false;
}

function describe(d) {
  if (!d.gauge) return 'frame pixel (' + d.x + ', ' + d.y + '): the panel between the gauges';
  const lines = [d.gauge + ' pixel (' + d.gx + ', ' + d.gy + '), colour ' + d.colour];
  d.elements.forEach((e, i) => {
    let what = '[' + e.index + '] ' + e.kind + (e.hidden ? ', hidden' : ', shown');
    if ('needle' in e) what += ', needle value ' + e.needle;
    if ('picture' in e) what += ', picture ' + e.picture;
    if ('text' in e) what += ', text "' + e.text + '" in ' + e.colour;
    lines.push('');
    lines.push((i === 0 ? 'drawn by ' : 'beneath: ') + what);
    if (e.variables.length) lines.push('     reads ' + e.variables.map(([t, v]) => 'variable ' + t + ' = ' + v).join(', '));
    if (e.description) lines.push(e.description.replace(/\n$/, ''));
  });
  return lines.join('\n');
}

async function uploadScenario(file) {
  $('scenario-error').hidden = true;
  if (file.size > kMaxUpload) {
    $('scenario-error').hidden = false;
    $('scenario-error').textContent = file.name + ': larger than ' + kMaxUpload / 1024 + ' KiB';
    return;
  }
  try {
    await api('POST', 'scenario', { name: file.name }, await file.text());
  } catch (e) {
    let text = e.message;
    if (e.status === 422) text = JSON.parse(e.body).error;
    $('scenario-error').hidden = false;
    $('scenario-error').textContent = text;
  }
}

async function savePng() {
  try {
    const r = await api('GET', 'still.png', { scale });
    const url = URL.createObjectURL(await r.blob());
    const a = document.createElement('a');
    a.href = url;
    a.download = 'gauges.png';
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 10000);
  } catch (e) {
    message(e.message);
  }
}

function wire() {
  for (const radio of document.querySelectorAll('input[name=backend]'))
    radio.addEventListener('change', () => api('POST', 'backend', { to: radio.value }).catch((e) => message(e.message)));
  $('scale').addEventListener('change', () => {
    scale = Number($('scale').value);
    image = null;
    if (status && lastPixels) draw(status, lastPixels);
    if (status) saveHash(status);
  });
  $('source').addEventListener('change', () => {
    const v = $('source').value;
    if (v === 'upload') return;
    $('scenario-error').hidden = true;
    api('POST', 'timeline', { source: v }).catch((e) => message(e.message));
  });
  $('upload').addEventListener('change', () => {
    const f = $('upload').files[0];
    if (f) uploadScenario(f);
    $('upload').value = '';
  });
  const playPause = () => {
    const playing = status && status.timeline.playing;
    api('POST', playing ? 'pause' : 'play', playing ? {} : { speed: $('speed').value }).catch((e) => message(e.message));
  };
  $('play').addEventListener('click', playPause);
  $('step').addEventListener('click', () => api('POST', 'step').catch((e) => message(e.message)));
  $('speed').addEventListener('change', () => api('POST', 'speed', { x: $('speed').value }).catch((e) => message(e.message)));
  $('scrub').addEventListener('input', () => {
    scrubbing = true;
    seekTo(Number($('scrub').value));
  });
  $('scrub').addEventListener('change', () => { scrubbing = false; });
  $('release').addEventListener('click', () => api('POST', 'release').catch((e) => message(e.message)));
  $('save').addEventListener('click', savePng);
  $('link').addEventListener('click', async () => {
    try {
      await navigator.clipboard.writeText(location.href);
      message('link copied');
    } catch (e) {
      message('the address bar holds the link');
    }
  });
  canvas.addEventListener('mousemove', (e) => {
    const r = canvas.getBoundingClientRect();
    const x = Math.floor((e.clientX - r.left) * canvas.width / r.width / scale);
    const y = Math.floor((e.clientY - r.top) * canvas.height / r.height / scale);
    if (x >= 0 && y >= 0) inspect(x, y);
  });
  document.addEventListener('keydown', (e) => {
    const t = e.target.tagName;
    if (t === 'INPUT' || t === 'SELECT' || t === 'BUTTON') return;
    if (e.key === ' ' && status && status.timeline.source !== 'none') {
      e.preventDefault();
      playPause();
    } else if (e.key === '.' && status && status.timeline.source !== 'none') {
      api('POST', 'step').catch((err) => message(err.message));
    }
  });
}

async function main() {
  try {
    meta = await (await api('GET', 'meta')).json();
  } catch (e) {
    message('cannot reach the server: ' + e.message);
    return;
  }
  document.title = 'Gauge bench: ' + meta.gauges.join(' and ');
  buildControls();
  wire();
  await restoreHash();
  frameLoop();
}

main();
