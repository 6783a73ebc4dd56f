// The test panel's page: polls the chosen board's ports as fast as the link
// answers, draws them pin by pin and as a strip chart, and sends what the
// user clicks. Every request carries the panel's cookie; the server checks it.
'use strict';

const $ = (id) => document.getElementById(id);
const PORTS = [
  { key: 'main', name: 'Main pair', width: 16 },
  { key: 'a', name: 'Port A', width: 8 },
  { key: 'b', name: 'Port B', width: 8 },
];
// What the simulated board means by each status line (docs/simulator.md).
const PATTERN_STATES = { none: 'idle', DSR: 'running', RI: 'done', DCD: 'stopped' };

// A read of every port: the main pair's long form and levels, A's and B's,
// the 12-bit long form and the generator's state.
const EXCHANGES_PER_READ = 8;

let board = null;
let state = null;
let samples = []; // { t: ms, main, a, b }
let rate = 0;

function showMessage(text) {
  const box = $('message');
  box.textContent = text;
  box.hidden = !text;
}

// One API call; a failure becomes a message naming the board, the operation
// and what to check.
async function api(method, path, body, type) {
  const options = { method, headers: {} };
  if (body !== undefined) {
    options.body = type ? body : JSON.stringify(body);
    options.headers['Content-Type'] = type || 'application/json';
  }
  const response = await fetch(path, options);
  let data = null;
  try {
    data = await response.json();
  } catch (e) {
    data = null;
  }
  if (!response.ok) {
    const error = (data && data.error) || { message: `HTTP ${response.status}` };
    let text = error.message;
    if (error.operation && !text.includes(error.operation)) text += ` (${error.operation})`;
    if (error.check) text += `: check ${error.check}`;
    throw new Error(text);
  }
  return data;
}

async function attempt(work) {
  try {
    showMessage('');
    return await work();
  } catch (error) {
    showMessage(error.message);
    return null;
  }
}

function number(id, max) {
  const text = $(id).value.trim();
  const value = /^0x[0-9a-f]+$/i.test(text) ? parseInt(text, 16) : /^\d+$/.test(text) ? parseInt(text, 10) : NaN;
  if (Number.isNaN(value) || value < 0 || value > max) throw new Error(`${$(id).labels[0].firstChild.textContent.trim()}: a number from 0 to ${max}`);
  return value;
}

const hex = (value, digits) => '0x' + value.toString(16).toUpperCase().padStart(digits, '0');
const bit = (value, i) => (value >> i) & 1;

// ---- ports ----------------------------------------------------------------

function buildPorts() {
  const root = $('ports');
  root.textContent = '';
  for (const port of PORTS) {
    const box = document.createElement('div');
    box.className = 'port';
    const title = document.createElement('h3');
    title.textContent = port.name;
    const values = document.createElement('span');
    values.className = 'values';
    values.id = `values-${port.key}`;
    title.appendChild(values);
    box.appendChild(title);
    const table = document.createElement('table');
    const head = table.insertRow();
    head.appendChild(Object.assign(document.createElement('th'), { textContent: 'pin' }));
    for (let i = port.width - 1; i >= 0; --i) {
      head.appendChild(Object.assign(document.createElement('th'), { textContent: String(i) }));
    }
    for (const [what, label] of [['direction', 'direction'], ['latch', 'output'], ['pins', 'pin'], ['caught', 'caught'], ['at_level', 'at level']]) {
      const row = table.insertRow();
      row.appendChild(Object.assign(document.createElement('th'), { textContent: label }));
      for (let i = port.width - 1; i >= 0; --i) {
        const cell = row.insertCell();
        const clickable = what === 'direction' || what === 'latch';
        const element = document.createElement(clickable ? 'button' : 'span');
        element.className = 'pin';
        element.dataset.port = port.key;
        element.dataset.pin = String(i);
        element.dataset.what = what;
        if (clickable) {
          element.type = 'button';
          element.addEventListener('click', () => flip(port.key, i, what));
        }
        cell.appendChild(element);
      }
    }
    box.appendChild(table);
    root.appendChild(box);
  }
}

function renderPorts() {
  if (!state) return;
  for (const port of PORTS) {
    const p = state.ports[port.key];
    const digits = port.width / 4;
    $(`values-${port.key}`).textContent =
      `pins ${hex(p.pins, digits)}  direction ${hex(p.direction, digits)}  output ${hex(p.latch, digits)}  ` +
      `caught ${hex(p.caught, digits)}  watched ${hex(p.level_enable, digits)} for ${hex(p.level_target, digits)}` +
      (port.key === 'main' ? `  latching ${hex(p.latching, 4)}` : '');
    for (const element of document.querySelectorAll(`.pin[data-port="${port.key}"]`)) {
      const i = Number(element.dataset.pin);
      const what = element.dataset.what;
      const v = bit(p[what], i);
      if (what === 'direction') {
        element.textContent = v ? 'out' : 'in';
        element.className = 'pin ' + (v ? 'out' : 'in');
      } else if (what === 'caught') {
        element.textContent = String(v);
        element.className = 'pin ' + (v ? 'caught' : 'zero') + (bit(p.level_enable, i) ? ' watched' : '');
      } else {
        element.textContent = String(v);
        element.className = 'pin ' + (v ? 'one' : 'zero');
      }
    }
  }
  const e = state.e;
  $('twelve').textContent = `12-bit view of the main pair: pins ${hex(e.pins, 3)}, direction ${hex(e.direction, 3)}, output ${hex(e.latch, 3)}`;
  const line = state.pattern.line;
  $('pattern-state').textContent = `${PATTERN_STATES[line] || line} (status ${state.pattern.status}, line ${line})`;
}

async function flip(port, pin, what) {
  if (board === null || !state) return;
  const now = bit(state.ports[port][what === 'direction' ? 'direction' : 'latch'], pin);
  const result = await attempt(() => api('POST', `/api/board/${board}/pin`, { port, pin, what, value: now ? 0 : 1 }));
  if (result) {
    state = result;
    renderPorts();
  }
}

// ---- the strip chart ----------------------------------------------------

function windowMs() {
  return Number($('window').value) * 1000;
}

function record(t) {
  const p = state.ports;
  samples.push({ t, main: p.main.pins, a: p.a.pins, b: p.b.pins });
  const keep = t - 30000;
  while (samples.length > 2 && samples[1].t < keep) samples.shift();
}

function drawChart() {
  const canvas = $('chart');
  const g = canvas.getContext('2d');
  const rows = [];
  for (const port of PORTS) {
    for (let i = 0; i < port.width; ++i) rows.push({ key: port.key, pin: i, label: `${port.key === 'main' ? 'M' : port.key.toUpperCase()}${i}` });
  }
  const left = 40;
  const rowHeight = (canvas.height - 10) / rows.length;
  g.clearRect(0, 0, canvas.width, canvas.height);
  g.font = '9px monospace';
  const end = samples.length ? samples[samples.length - 1].t : 0;
  const start = end - windowMs();
  const x = (t) => left + ((t - start) / windowMs()) * (canvas.width - left - 4);
  rows.forEach((row, r) => {
    const y0 = 5 + r * rowHeight;
    g.fillStyle = '#5d6b7a';
    g.fillText(row.label, 4, y0 + rowHeight * 0.8);
    g.strokeStyle = row.key === 'main' ? '#1f6feb' : row.key === 'a' ? '#2da44e' : '#bf3989';
    g.beginPath();
    let first = true;
    let last = 0;
    for (const s of samples) {
      if (s.t < start) continue;
      const y = y0 + (bit(s[row.key], row.pin) ? 0.15 : 0.85) * rowHeight;
      if (first) {
        g.moveTo(x(s.t), y);
        first = false;
      } else {
        g.lineTo(x(s.t), last);
        g.lineTo(x(s.t), y);
      }
      last = y;
    }
    if (!first) g.lineTo(x(end), last);
    g.stroke();
  });
  $('chart-info').textContent = samples.length ? `${samples.filter((s) => s.t >= start).length} reads in the last ${windowMs() / 1000} s` : '';
}

// The chart's samples as a Value Change Dump, one signal per pin, times in
// microseconds from the first sample shown.
function vcd() {
  const end = samples.length ? samples[samples.length - 1].t : 0;
  const shown = samples.filter((s) => s.t >= end - windowMs());
  const signals = [];
  let code = 33;
  for (const port of PORTS) {
    for (let i = 0; i < port.width; ++i) signals.push({ key: port.key, pin: i, code: String.fromCharCode(code++), name: `${port.key}_${i}` });
  }
  const lines = [
    `$date ${new Date().toISOString()} $end`,
    '$version halvex panel $end',
    '$timescale 1us $end',
    `$scope module board${board} $end`,
    ...signals.map((s) => `$var wire 1 ${s.code} ${s.name} $end`),
    '$upscope $end',
    '$enddefinitions $end',
  ];
  let previous = null;
  const t0 = shown.length ? shown[0].t : 0;
  for (const s of shown) {
    const changes = signals.filter((sig) => !previous || bit(previous[sig.key], sig.pin) !== bit(s[sig.key], sig.pin));
    if (changes.length) {
      lines.push(`#${Math.round((s.t - t0) * 1000)}`);
      if (!previous) lines.push('$dumpvars');
      for (const sig of changes) lines.push(`${bit(s[sig.key], sig.pin)}${sig.code}`);
      if (!previous) lines.push('$end');
    }
    previous = s;
  }
  if (shown.length) lines.push(`#${Math.round((shown[shown.length - 1].t - t0) * 1000)}`);
  return lines.join('\n') + '\n';
}

function saveVcd() {
  const blob = new Blob([vcd()], { type: 'text/plain' });
  const link = document.createElement('a');
  link.href = URL.createObjectURL(blob);
  link.download = `board${board}-inputs.vcd`;
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 1000);
}

// ---- polling --------------------------------------------------------------

async function pollForever() {
  let last = performance.now();
  for (;;) {
    if (board === null) {
      await new Promise((r) => setTimeout(r, 200));
      continue;
    }
    const asked = board;
    try {
      const result = await api('GET', `/api/board/${asked}/state`);
      if (asked === board) {
        state = result;
        const now = performance.now();
        rate = rate ? rate * 0.9 + (1000 / Math.max(1, now - last)) * 0.1 : 1000 / Math.max(1, now - last);
        last = now;
        record(now);
        renderPorts();
        drawChart();
        $('rate').textContent = `${rate.toFixed(0)} reads of every port a second (${(rate * EXCHANGES_PER_READ).toFixed(0)} exchanges)`;
      }
    } catch (error) {
      showMessage(error.message);
      await new Promise((r) => setTimeout(r, 1000));
    }
    await new Promise((r) => setTimeout(r, 5));
  }
}

async function scan() {
  const result = await attempt(() => api('GET', '/api/boards'));
  const select = $('board');
  select.textContent = '';
  const boards = (result && result.boards) || [];
  for (const b of boards) {
    const option = document.createElement('option');
    option.value = String(b.id);
    option.textContent = b.error ? `${b.id}: ${b.error}` : `${b.id}: firmware ${b.firmware}`;
    option.dataset.identity = b.error ? '' : `ID byte ${b.id_byte}, second byte ${hex(b.id_byte2, 2)}`;
    select.appendChild(option);
  }
  if (!boards.length && result) showMessage('No board answered. If one is plugged in, `halvexctl doctor` tells why it is not found.');
  choose();
}

function choose() {
  const select = $('board');
  board = select.value === '' ? null : Number(select.value);
  samples = [];
  state = null;
  rate = 0;
  const option = select.selectedOptions[0];
  $('identity').textContent = option ? option.dataset.identity : '';
}

// ---- level detection, pattern generator, option channel ---------------------

async function setLevel() {
  await attempt(async () => {
    const port = $('level-port').value;
    const max = port === 'main' ? 0xffff : 0xff;
    const body = { port, enable: number('level-enable', max), target: number('level-target', max) };
    if (port === 'main') body.latching = number('level-latching', 0xffff);
    state = await api('POST', `/api/board/${board}/level`, body);
    renderPorts();
  });
}

async function clearLevel() {
  await attempt(async () => {
    const port = $('level-port').value;
    state = await api('POST', `/api/board/${board}/clear-level`, { port, bits: port === 'main' ? 0xffff : 0xff });
    renderPorts();
  });
}

let lastPlan = null;
async function plan() {
  try {
    const q = `mode=${number('clock-mode', 0xffff)}&type=${number('clock-type', 0xffff)}&period=${number('clock-period', 0xffff)}`;
    lastPlan = await api('GET', `/api/plan?${q}`);
    $('plan').textContent = `Sends step code ${lastPlan.step_code} and loop count ${lastPlan.loop_count}: ` +
      `${lastPlan.period} µs a step${lastPlan.note ? ` (${lastPlan.note})` : ''}.`;
  } catch (error) {
    lastPlan = null;
    $('plan').textContent = error.message;
  }
  duration();
}

function duration() {
  try {
    const steps = number('run-word2', 0xffff);
    const passes = number('run-word3', 0xffff);
    if (!lastPlan) {
      $('duration').textContent = '';
    } else if (passes === 0) {
      $('duration').textContent = `A pass of ${steps} steps takes ${((steps * lastPlan.period) / 1000).toFixed(3)} ms; it repeats until stopped.`;
    } else {
      $('duration').textContent = `${passes} passes of ${steps} steps take ${((passes * steps * lastPlan.period) / 1000).toFixed(3)} ms.`;
    }
  } catch (error) {
    $('duration').textContent = error.message;
  }
}

async function setClock() {
  await attempt(async () => {
    const body = { mode: number('clock-mode', 0xffff), param: number('clock-param', 0xffff), type: number('clock-type', 0xffff), period: number('clock-period', 0xffff) };
    state = await api('POST', `/api/board/${board}/clock`, body);
    renderPorts();
  });
}

async function upload(file) {
  if (board === null || !file) return;
  if (file.size === 0 || file.size > 65535) {
    showMessage(`${file.name}: a pattern is 1 to 65535 bytes; this file has ${file.size}`);
    return;
  }
  const bytes = await file.arrayBuffer();
  const started = await attempt(() => api('POST', `/api/board/${board}/pattern`, bytes, 'application/octet-stream'));
  if (!started) return;
  $('progress-text').textContent = `0 % of ${file.size} bytes (about ${started.seconds.toFixed(1)} s on the wire)`;
  for (;;) {
    const p = await attempt(() => api('GET', '/api/upload'));
    if (!p) return;
    $('progress').value = p.fraction;
    if (p.error) {
      showMessage(p.error.message);
      $('progress-text').textContent = 'failed';
      return;
    }
    $('progress-text').textContent = `${Math.floor(p.fraction * 100)} % of ${p.total} bytes`;
    if (p.done) return;
    await new Promise((r) => setTimeout(r, 200));
  }
}

async function boardCall(path, body) {
  await attempt(async () => {
    state = await api('POST', `/api/board/${board}/${path}`, body || {});
    renderPorts();
  });
}

async function sendOption() {
  await attempt(async () => {
    const result = await api('POST', `/api/board/${board}/option`, { request: $('option-request').value, reply_length: number('option-length', 15) });
    $('option-reply').textContent = result.reply || '(none)';
  });
}

function wire() {
  $('board').addEventListener('change', choose);
  $('rescan').addEventListener('click', scan);
  $('save-vcd').addEventListener('click', saveVcd);
  $('level-set').addEventListener('click', setLevel);
  $('level-clear').addEventListener('click', clearLevel);
  for (const id of ['clock-mode', 'clock-type', 'clock-period']) $(id).addEventListener('input', plan);
  for (const id of ['run-word2', 'run-word3']) $(id).addEventListener('input', duration);
  $('clock-set').addEventListener('click', setClock);
  $('run').addEventListener('click', () =>
    attempt(() => boardCall('run', { word1: number('run-word1', 0xffff), word2: number('run-word2', 0xffff), word3: number('run-word3', 0xffff) })));
  $('stop').addEventListener('click', () => boardCall('stop'));
  $('clear-status').addEventListener('click', () => boardCall('clear-status'));
  $('option-send').addEventListener('click', sendOption);
  $('file').addEventListener('change', (e) => upload(e.target.files[0]));
  const drop = $('drop');
  drop.addEventListener('dragover', (e) => {
    e.preventDefault();
    drop.classList.add('over');
  });
  drop.addEventListener('dragleave', () => drop.classList.remove('over'));
  drop.addEventListener('drop', (e) => {
    e.preventDefault();
    drop.classList.remove('over');
    upload(e.dataTransfer.files[0]);
  });
}

buildPorts();
wire();
plan();
scan().then(pollForever);
