'use strict';
// The editor page: state, the command client, themes and languages, loading and scanning, the
// regions list and the inspector. review.js, loaded first, gives the pure review logic.
//
// One rule holds throughout: text from data (values, labels, paths, translations, native error
// texts) enters the document through textContent or attributes, never as markup.

// ---------------------------------------------------------------------------------------------
// The bridge

// The shell injects the bridge before the page's scripts; the page cannot work without it.
const bridge = window.__VEILMARK__ || null;
const NO_BRIDGE = 'The native bridge is not available';

// Sends one command. Commands without arguments are sent without any. Fails with text.
function invoke(cmd, args) {
  if (!bridge || !bridge.core || typeof bridge.core.invoke !== 'function') {
    return Promise.reject(NO_BRIDGE);
  }
  try {
    const answer = args === undefined ? bridge.core.invoke(cmd) : bridge.core.invoke(cmd, args);
    return Promise.resolve(answer).catch((error) => Promise.reject(errorText(error)));
  } catch (error) {
    return Promise.reject(errorText(error));
  }
}

function showOpenDialog(options) {
  if (bridge && bridge.dialog && typeof bridge.dialog.open === 'function') {
    try {
      return Promise.resolve(bridge.dialog.open(options));
    } catch (error) {
      return Promise.reject(errorText(error));
    }
  }
  return invoke('show_open_dialog', {options});
}

// Subscribes to one native event; without event support the page simply goes without.
function listen(event, handler) {
  if (!bridge || !bridge.event || typeof bridge.event.listen !== 'function') return;
  try {
    Promise.resolve(bridge.event.listen(event, handler)).catch(() => {});
  } catch (error) {
    // Events are a convenience; the page works without them.
  }
}

// ---------------------------------------------------------------------------------------------
// State

const state = {
  img: null,
  imgW: 0,
  imgH: 0,
  path: null,
  scale: 1,
  regions: [],
  selection: new Set(),
  allowlist: [],
  undoStack: [],
  redoStack: [],
  drag: null,
  pendingUnsafe: null,
  processing: false,
  loading: false,
  exporting: false,
  scanFailed: false,
  revision: 0,
  reveal: false,
  burned: null,
  burnProgress: 0,
  burnTarget: 0,
  sweep: -1,
  dashPhase: 0,
  scanPhase: 0,
};

let reviewDecisions = new ReviewDecisions();
let pipelineRun = 0;
let startup = null;  // the start sequence, until it has ended

const canvas = document.getElementById('canvas');
const ctx = canvas.getContext('2d');

// ---------------------------------------------------------------------------------------------
// Shared helpers

function $(id) {
  return document.getElementById(id);
}

// Reads (key alone) or writes (key and value) a setting; storage that fails leaves defaults.
function store(key, value) {
  try {
    if (arguments.length < 2) return window.localStorage.getItem(key);
    window.localStorage.setItem(key, value);
  } catch (error) {
    // Unavailable storage: reads give nothing, writes are lost.
  }
  return null;
}

function reducedMotion() {
  return !!(window.matchMedia && window.matchMedia('(prefers-reduced-motion: reduce)').matches);
}

function setStatus(text) {
  const line = $('status-line');
  line.textContent = String(text);
  // A text cut short by the window's width is still read whole on hover.
  line.title = line.textContent;
  fitStatusBar();
}

// The key hint gives way to a status text that needs its room. Called whenever the text, the
// hint or the bar's width changes.
function fitStatusBar() {
  const hint = $('key-hint');
  const line = $('status-line');
  hint.classList.remove('giving-way');
  if (!hint.hidden && line.scrollWidth > line.clientWidth) hint.classList.add('giving-way');
}

function uuid() {
  if (window.crypto && typeof window.crypto.randomUUID === 'function') return window.crypto.randomUUID();
  return uuidFromBytes(window.crypto.getRandomValues(new Uint8Array(16)));
}

function selectedRegions() {
  return state.regions.filter((r) => state.selection.has(r.id));
}

function findRegion(id) {
  return state.regions.find((r) => r.id === id) || null;
}

function regionsChanged() {
  renderReviewSummary();
  // An export keeps its own bitmap for the sweep.
  if (!state.exporting) state.burned = null;
  requestFrame();
}

function selectionChanged() {
  state.reveal = false;
  requestFrame();
  renderList();
  renderInspector();
}

function setProcessing(on) {
  state.processing = !!on;
  renderReviewSummary();
  $('spinner').hidden = !state.processing;
  requestFrame();
}

// Sets a text only when it differs, so a live region is not announced again for nothing.
function setText(node, text) {
  if (node.textContent !== text) node.textContent = text;
}

// Builds an element; attributes are set as attributes and children are nodes or plain text.
function el(tag, attrs, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attrs || {})) {
    if (value === false || value == null) continue;
    if (name === 'class') node.className = value;
    else node.setAttribute(name, value === true ? '' : String(value));
  }
  for (const child of children) {
    if (child == null || child === false) continue;
    node.append(typeof child === 'string' ? document.createTextNode(child) : child);
  }
  return node;
}

// ---------------------------------------------------------------------------------------------
// Icons: 16 × 16 strokes in the current text colour, built from fixed shapes.

const SVG_NS = 'http://www.w3.org/2000/svg';

const THEME_ICONS = Object.freeze({
  midnight: [['path', {d: 'M12.5 10.2A5.5 5.5 0 0 1 5.8 3.5a5.5 5.5 0 1 0 6.7 6.7Z'}]],
  daylight: [
    ['circle', {cx: 8, cy: 8, r: 3}],
    ['path', {d: 'M8 1.5v1.8M8 12.7v1.8M1.5 8h1.8M12.7 8h1.8M3.4 3.4l1.3 1.3M11.3 11.3l1.3 1.3M3.4 12.6l1.3-1.3M11.3 4.7l1.3-1.3'}],
  ],
  hacker: [
    ['rect', {x: 1.5, y: 2.5, width: 13, height: 11, rx: 1.5}],
    ['path', {d: 'm4.5 6 2 2-2 2M8 10.5h3.5'}],
  ],
});

const ICON = Object.freeze({
  lock: [
    ['rect', {x: 3, y: 7, width: 10, height: 7, rx: 1.5}],
    ['path', {d: 'M5.5 7V5a2.5 2.5 0 0 1 5 0v2'}],
  ],
  dashed: [['rect', {x: 2, y: 3.5, width: 12, height: 9, rx: 1, 'stroke-dasharray': '2 1.6'}]],
  cursor: [
    ['path', {d: 'm6 5 6.5 2.6-2.8 1 -1 2.8Z'}],
    ['path', {d: 'M3.5 2.5 4.3 4M1.5 5.5 3 6M6.5 1.5 6 3'}],
  ],
  stack: [
    ['rect', {x: 2, y: 5, width: 9, height: 9, rx: 1.5}],
    ['path', {d: 'M5 5V3.5A1.5 1.5 0 0 1 6.5 2h6A1.5 1.5 0 0 1 14 3.5v6a1.5 1.5 0 0 1-1.5 1.5H11'}],
  ],
});

function svgShapes(shapes) {
  return shapes.map(([tag, attrs]) => {
    const node = document.createElementNS(SVG_NS, tag);
    for (const [name, value] of Object.entries(attrs)) node.setAttribute(name, String(value));
    return node;
  });
}

function svgIcon(shapes, cls) {
  const svg = document.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('viewBox', '0 0 16 16');
  svg.setAttribute('class', cls ? `icon ${cls}` : 'icon');
  svg.setAttribute('aria-hidden', 'true');
  svg.append(...svgShapes(shapes));
  return svg;
}

// ---------------------------------------------------------------------------------------------
// Themes and panels

const THEMES = Object.freeze(['midnight', 'daylight', 'hacker']);
const THEME_KEY = 'veilmark.theme';
const PANEL_KEY = 'veilmark.panel.';

function currentTheme() {
  const stored = store(THEME_KEY);
  return THEMES.includes(stored) ? stored : 'midnight';
}

function applyTheme(theme) {
  const id = THEMES.includes(theme) ? theme : 'midnight';
  document.documentElement.setAttribute('data-theme', id);
  $('theme-icon').replaceChildren(...svgShapes(THEME_ICONS[id]));
  for (const item of document.querySelectorAll('[data-theme-choice]')) {
    const on = item.getAttribute('data-theme-choice') === id;
    item.setAttribute('aria-checked', on ? 'true' : 'false');
    item.querySelector('.tick').textContent = on ? '✓' : '';
  }
  // The hacker theme changes what the canvas draws.
  requestFrame();
}

function setMenuOpen(open) {
  $('appearance-menu').hidden = !open;
  $('btn-appearance').setAttribute('aria-expanded', open ? 'true' : 'false');
}

function markOn(button, on) {
  button.classList.toggle('on', on);
  button.setAttribute('aria-pressed', on ? 'true' : 'false');
}

function togglePanel(id, button) {
  const panel = $(id);
  panel.hidden = !panel.hidden;
  markOn(button, !panel.hidden);
  store(PANEL_KEY + id, panel.hidden ? 'hidden' : 'shown');
  if (state.img) fitCanvas();
}

function restorePanels() {
  for (const [id, buttonId] of [['regions', 'btn-toggle-regions'], ['inspector', 'btn-toggle-inspector']]) {
    const panel = $(id);
    panel.hidden = store(PANEL_KEY + id) === 'hidden';
    markOn($(buttonId), !panel.hidden);
  }
}

// ---------------------------------------------------------------------------------------------
// Localisation

const LANGUAGE_KEY = 'veilmark.appLanguage';
const NO_TOOL_KEY = 'No screenshot tool found. Install one of: grim+slurp (Wayland), spectacle, ' +
    'gnome-screenshot, flameshot, maim, or scrot.';
const START_TEXT = 'Paste a screenshot to begin  (Ctrl+V)';

let dictionary = {};
let languageLoads = 0;

// The translation of a key (the English text), placeholders filled in one pass.
function t(key, vars) {
  const own = Object.prototype.hasOwnProperty.call(dictionary, key) &&
      typeof dictionary[key] === 'string';
  return fillPlaceholders(own ? dictionary[key] : key, vars);
}

// The display text of a native error: translated when it is a key, else as it came.
function tError(error) {
  const text = errorText(error);
  if (text.includes('No screenshot tool found')) return t(NO_TOOL_KEY);
  return t(text);
}

function resolveSystemLanguage() {
  const nav = window.navigator || {};
  let preferences = nav.languages;
  if (!Array.isArray(preferences) && !(preferences && typeof preferences.length === 'number')) {
    preferences = [nav.language || 'en'];
  }
  return matchSystemLanguage(Array.from(preferences));
}

function storedLanguage() {
  const stored = store(LANGUAGE_KEY);
  return stored ? stored : 'system';
}

async function loadLanguage(choice) {
  const code = choice === 'system' ? resolveSystemLanguage() : String(choice);
  const load = ++languageLoads;
  dictionary = {};
  let next = {};
  // Only shipped languages have dictionaries; anything else shows English.
  if (code !== 'en' && SHIPPED_LANGUAGES.includes(code)) {
    try {
      const response = await fetch(`i18n/${code}.json`);
      if (!response.ok) throw new Error('missing dictionary');
      const parsed = await response.json();
      if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) next = parsed;
    } catch (error) {
      next = {};
    }
  }
  // A language chosen later wins over one whose dictionary arrives late.
  if (load !== languageLoads) return;
  dictionary = next;
  document.documentElement.setAttribute('lang', code);
  applyStaticText();
}

function applyStaticText() {
  for (const node of document.querySelectorAll('[data-i18n]')) {
    node.textContent = t(node.getAttribute('data-i18n'));
  }
  for (const node of document.querySelectorAll('[data-i18n-title]')) {
    node.title = t(node.getAttribute('data-i18n-title'));
  }
  $('btn-zoom-in').title = t('Zoom In');
  $('btn-zoom-out').title = t('Zoom Out');

  const select = $('language-select');
  select.replaceChildren(...LANGUAGES.map((l) =>
    el('option', {value: l.code}, l.code === 'system' ? t('System') : l.name)));
  // A stored text that is no language leaves nothing chosen.
  select.value = storedLanguage();

  invoke('set_tray_labels', {
    labels: {
      capture: t('Capture region'),
      paste: t('Paste from clipboard'),
      open: t('Open image…'),
      show: t('Show Veilmark'),
      quit: t('Quit Veilmark'),
    },
  }).catch(() => {});
  loadProfiles();
  if (state.img) loadScrubPresets();
  renderList();
  renderInspector();
  if (!state.img) setStatus(t(START_TEXT));
}

// ---------------------------------------------------------------------------------------------
// Loading and scanning

const DECODE_FAILURE = 'the image data could not be decoded';

async function openImageDialog() {
  let answer;
  try {
    answer = await showOpenDialog({
      filters: [{name: t('Images'), extensions: ['png', 'jpg', 'jpeg']}],
      multiple: false,
    });
  } catch (error) {
    // The user chose a file and must learn why it did not open (a name that is not UTF-8).
    setStatus(tError(error));
    return;
  }
  if (answer == null) return;
  const path = typeof answer === 'string' ? answer : (answer.path != null ? answer.path : answer[0]);
  if (typeof path !== 'string' || path === '') return;
  await openPath(path);
}

function openPath(path) {
  return loadImageFromInfoCall(() => invoke('open_image', {path: String(path)}));
}

function pasteImage() {
  return loadImageFromInfoCall(() => invoke('paste_image'));
}

function captureScreenshot() {
  setStatus(t('Select an area to capture…'));
  return loadImageFromInfoCall(() => invoke('capture_screenshot'));
}

async function loadImageFromInfoCall(loader) {
  if (state.loading || state.exporting) return;
  state.loading = true;
  renderReviewSummary();
  // A scan still running for the previous image is stale from now on.
  pipelineRun += 1;
  state.burned = null;
  try {
    await loadImage(loader);
  } catch (error) {
    state.scanFailed = true;
    setProcessing(false);
    setStatus('Image loading failed: ' + errorText(error));
  } finally {
    state.loading = false;
    renderReviewSummary();
  }
}

function decodeImage(dataUrl) {
  return new Promise((resolve, reject) => {
    if (typeof dataUrl !== 'string' || !dataUrl.startsWith('data:')) {
      reject(new Error(DECODE_FAILURE));
      return;
    }
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error(DECODE_FAILURE));
    image.src = dataUrl;
  });
}

// The editor on a new image (or on none): nothing of the previous image's review, regions,
// history or burn carries over.
function setEditorImage(img, width, height, path) {
  reviewDecisions = new ReviewDecisions();
  state.img = img;
  state.imgW = width;
  state.imgH = height;
  state.path = path;
  state.regions = [];
  state.selection.clear();
  state.undoStack = [];
  state.redoStack = [];
  state.burned = null;
  state.burnProgress = 0;
  state.burnTarget = 0;
  state.sweep = -1;
  const shown = img != null;
  $('empty-state').hidden = shown;
  canvas.hidden = !shown;
  $('key-hint').hidden = !shown;
  for (const id of ['btn-zoom-in', 'btn-zoom-out', 'btn-zoom-fit']) $(id).disabled = !shown;
}

// Back to the editor without an image, at the native side's revision.
function clearEditor(revision) {
  if (Number.isInteger(revision)) state.revision = revision;
  setEditorImage(null, 0, 0, null);
  $('scrub-select').disabled = true;
  regionsChanged();
  renderList();
  renderInspector();
}

async function loadImage(loader) {
  let info;
  try {
    info = await loader();
  } catch (error) {
    const text = errorText(error);
    if (text.includes('CANCELLED')) setStatus(t('Capture cancelled'));
    else if (text.includes('No image on the clipboard')) setStatus(t('No image on the clipboard'));
    else setStatus(tError(text));
    setProcessing(false);
    state.scanFailed = true;
    return;
  }
  let bitmap;
  try {
    bitmap = await decodeImage(info && info.data_url);
  } catch (error) {
    // The native side holds the new image already and refuses every scan and export of the
    // old one, so the editor is emptied rather than left showing an image nothing accepts.
    clearEditor(info && info.revision);
    throw error;
  }

  state.revision = info.revision;
  state.scanFailed = false;
  setEditorImage(bitmap, Number(info.width) || bitmap.naturalWidth,
                 Number(info.height) || bitmap.naturalHeight,
                 info.path == null ? null : String(info.path));

  fitCanvas();
  renderList();
  renderInspector();
  await loadScrubPresets();
  await runPipeline();
}

function chosenProfileName() {
  const select = $('profile-select');
  const option = select.selectedIndex >= 0 ? select.options[select.selectedIndex] : null;
  return option ? option.textContent : '';
}

async function runPipeline() {
  if (!state.img || state.exporting) return;
  pipelineRun += 1;
  const run = pipelineRun;
  setStatus(t('Scanning…'));
  setProcessing(true);
  state.scanFailed = false;
  try {
    const answer = await invoke('analyze', {
      revision: state.revision,
      profileId: $('profile-select').value,
      allowlist: state.allowlist.slice(),
    });
    if (run !== pipelineRun) return;
    const planned = Array.isArray(answer) ? answer.filter((r) => r && typeof r === 'object') : [];
    pushUndo();
    state.regions = reviewDecisions.merge(planned, state.regions);
    pruneSelection();
    regionsChanged();
    renderList();
    renderInspector();

    // The count is of what the scan found, not of what the merge kept.
    const n = planned.length;
    const profile = chosenProfileName();
    let status;
    if (n === 0) status = t('No detections — review manually before exporting');
    else if (n === 1) status = t('1 detection · {profile}', {profile});
    else status = t('{n} detections · {profile}', {n, profile});
    if (planned.some((r) => r.category === 'privateKey')) {
      status += ' · Private key: review the full block, including clipped lines.';
    }
    setStatus(status);
  } catch (error) {
    if (run !== pipelineRun) return;
    state.scanFailed = true;
    setStatus(t('OCR failed') + ' — ' + tError(error) + '. Review manually before exporting.');
  } finally {
    // Only the newest run may end the busy state; an older one leaves it to the newer.
    if (run === pipelineRun) setProcessing(false);
  }
}

function allowValue(value) {
  if (value == null || value === '') return;
  state.allowlist.push(value);
  state.selection.clear();
  // The panels follow the cleared selection at once, not only when the rescan answers.
  selectionChanged();
  runPipeline();
}

async function loadProfiles() {
  let profiles;
  try {
    profiles = await invoke('profiles');
  } catch (error) {
    return;
  }
  if (!Array.isArray(profiles)) return;
  const select = $('profile-select');
  const before = select.value;
  select.replaceChildren(...profiles.filter((p) => p && typeof p === 'object').map((p) =>
    el('option', {value: String(p.id)}, t(String(p.name)))));
  const options = Array.from(select.options);
  if (before && options.some((o) => o.value === before)) select.value = before;
  else if (options.length > 0) select.selectedIndex = 0;
}

async function loadScrubPresets() {
  const select = $('scrub-select');
  let presets;
  try {
    presets = await invoke('chrome_scrub_presets');
  } catch (error) {
    select.disabled = true;
    return;
  }
  if (!Array.isArray(presets)) {
    select.disabled = true;
    return;
  }
  select.replaceChildren(
    el('option', {value: '', 'data-i18n': 'Chrome Scrub'}, t('Chrome Scrub')),
    ...presets.filter((p) => p && typeof p === 'object').map((p) => el('option', {
      value: JSON.stringify({id: p.id, title: p.title, x: p.x, y: p.y, w: p.w, h: p.h}),
    }, t(String(p.title)))));
  select.value = '';
  select.disabled = false;
}

function onProfileChange() {
  if (state.img) runPipeline();
}

function onScrubChange() {
  const select = $('scrub-select');
  const value = select.value;
  if (!value) return;
  let preset;
  try {
    preset = JSON.parse(value);
  } catch (error) {
    select.value = '';
    return;
  }
  pushUndo();
  state.regions.push(chromeStrip(preset, uuid()));
  // Back to the heading, so the same preset can be added again.
  select.value = '';
  regionsChanged();
  renderList();
}

// ---------------------------------------------------------------------------------------------
// Editing helpers shared with the canvas: undo and redo, selection, deletion, style.

function snapshot() {
  return JSON.stringify(state.regions);
}

function pushUndo() {
  recordUndo(state, snapshot());
}

function undo() {
  const back = stepHistory(state.undoStack, state.redoStack, snapshot());
  if (back !== null) restore(back);
}

function redo() {
  const forward = stepHistory(state.redoStack, state.undoStack, snapshot());
  if (forward !== null) restore(forward);
}

function restore(saved) {
  state.regions = JSON.parse(saved);
  pruneSelection();
  regionsChanged();
  renderList();
  renderInspector();
}

function pruneSelection() {
  const present = new Set(state.regions.map((r) => r.id));
  for (const id of Array.from(state.selection)) if (!present.has(id)) state.selection.delete(id);
}

function deleteRegions(ids) {
  const gone = new Set(ids);
  pushUndo();
  state.regions = state.regions.filter((r) => !gone.has(r.id));
  for (const id of gone) state.selection.delete(id);
  regionsChanged();
  renderList();
  renderInspector();
}

// A style for the given regions; blur or pixelate on a secret asks first, since both can be
// undone by an attacker while a solid fill cannot.
function requestStyle(ids, kind) {
  const wanted = new Set(ids);
  const targets = state.regions.filter((r) => wanted.has(r.id) && !r.is_protected);
  if (targets.length === 0) return;
  if ((kind === 'blur' || kind === 'pixelate') && targets.some((r) => r.severity === 'secret')) {
    state.pendingUnsafe = {ids: Array.from(ids), kind};
    $('confirm-backdrop').hidden = false;
    $('btn-unsafe-cancel').focus();
    return;
  }
  applyStyle(ids, kind);
}

function applyStyle(ids, kind) {
  const wanted = new Set(ids);
  pushUndo();
  for (const r of state.regions) {
    if (!wanted.has(r.id) || r.is_protected) continue;
    r.style = {kind, fill: r.style && r.style.fill != null ? r.style.fill : 'black'};
  }
  regionsChanged();
  renderInspector();
}

function closeUnsafeDialog() {
  state.pendingUnsafe = null;
  $('confirm-backdrop').hidden = true;
}

function confirmUnsafe() {
  const pending = state.pendingUnsafe;
  closeUnsafeDialog();
  if (pending) applyStyle(pending.ids, pending.kind);
}

// ---------------------------------------------------------------------------------------------
// Regions list and inspector

function regionName(region) {
  if (region.label) return String(region.label);
  if (region.category_display) return String(region.category_display);
  if (region.chrome_title) return t(String(region.chrome_title));
  return t('Manual');
}

function severityWord(region) {
  return t(severityTag(region).word);
}

// The single region whose match the user chose to see in clear, if any.
function isRevealed(region) {
  return state.reveal && state.selection.size === 1 && state.selection.has(region.id);
}

function renderReviewSummary() {
  const summary = reviewSummary(state);
  const busy = state.processing || state.loading || state.exporting;
  $('review-summary').hidden = !state.img;
  setText($('review-status'), t(summary.status));
  setText($('review-counts'), t('Automatic: {automatic} · Manual / chrome: {manual}',
      {automatic: summary.automatic, manual: summary.manual}));
  $('review-warnings').replaceChildren(...summary.warnings.map((w) => el('p', {class: 'review-warning'}, t(w))));
  const inspect = $('review-inspect');
  inspect.hidden = summary.attentionIDs.length === 0;
  inspect.disabled = busy;
  $('btn-export').disabled = !state.img || busy;
}

function inspectWarnings() {
  const summary = reviewSummary(state);
  state.selection.clear();
  for (const id of summary.attentionIDs) state.selection.add(id);
  if ($('inspector').hidden) togglePanel('inspector', $('btn-toggle-inspector'));
  selectionChanged();
}

function hintBlock(icon, title, sub, small) {
  return el('div', {class: small ? 'hint-block small' : 'hint-block'},
      svgIcon(ICON[icon], 'hint-icon'),
      el('div', {class: 'hint-title'}, title),
      el('div', {class: 'hint-sub'}, sub));
}

function renderList() {
  renderReviewSummary();
  const list = $('region-list');
  setText($('region-count'), String(state.regions.length));
  if (state.regions.length === 0) {
    list.replaceChildren(state.img ?
      hintBlock('dashed', t('No regions yet'), t('Drag on the canvas to add one'), true) :
      hintBlock('dashed', t('No image'), t('Paste a screenshot'), true));
    return;
  }
  const nodes = [];
  for (const group of groupRegions(state.regions, t('Manual / chrome'))) {
    // Remove-all takes the regions the group held when the list was built.
    const ids = group.regions.map((r) => r.id);
    let removeAll = null;
    if (group.category != null) {
      removeAll = el('button', {class: 'remove-all', type: 'button'},
          t('Remove all {group}', {group: group.title}));
      removeAll.addEventListener('click', () => deleteRegions(ids));
    }
    nodes.push(el('div', {class: 'group-head'},
        el('span', {class: 'group-title'}, group.title),
        el('span', {class: 'spacer'}),
        removeAll,
        el('span', {class: 'group-count'}, String(group.regions.length))));
    for (const r of group.regions) nodes.push(regionRow(r));
  }
  list.replaceChildren(...nodes);
}

function regionRow(region) {
  const selected = state.selection.has(region.id);
  const tag = severityTag(region);
  const name = regionName(region);
  const hasValue = region.value != null && region.value !== '';
  const row = el('div', {
    class: selected ? 'region-row selected' : 'region-row',
    role: 'button',
    tabindex: '0',
    'aria-pressed': selected ? 'true' : 'false',
    'aria-label': `${severityWord(region)}, ${name}`,
  },
  el('span', {class: 'tag-col'}, el('span', {class: `tag ${tag.cls}`}, tag.text)),
  el('span', {class: 'row-text'},
      el('span', {class: 'row-name'}, name),
      hasValue ? el('span', {class: 'row-value'},
          isRevealed(region) ? String(region.value) : mask(region.value)) : null),
  region.is_protected ? svgIcon(ICON.lock, 'lock-icon') : null);

  const choose = (additive) => {
    if (additive) {
      if (state.selection.has(region.id)) state.selection.delete(region.id);
      else state.selection.add(region.id);
    } else {
      state.selection.clear();
      state.selection.add(region.id);
    }
    selectionChanged();
  };
  row.addEventListener('click', (e) => choose(e.shiftKey || e.ctrlKey || e.metaKey));
  row.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      choose(e.shiftKey || e.ctrlKey || e.metaKey);
    }
  });
  return row;
}

function section(title, rows) {
  return el('section', {class: 'insp-section'},
      el('h3', {class: 'insp-heading'}, title),
      el('div', {class: 'card'}, ...rows));
}

function infoRow(label, value) {
  return el('div', {class: 'card-row'},
      el('span', {class: 'row-label'}, label),
      el('span', {class: 'row-info'}, value));
}

function linkButton(text, muted, onClick) {
  const button = el('button', {class: muted ? 'link muted' : 'link', type: 'button'}, text);
  button.addEventListener('click', onClick);
  return button;
}

const STYLE_KINDS = Object.freeze([['solid', 'Solid'], ['labeled', 'Labeled'], ['blur', 'Blur'], ['pixelate', 'Pixelate']]);
const FILLS = Object.freeze([['black', 'Black'], ['white', 'White'], ['grey', 'Grey']]);
const BADGE_CLASSES = Object.freeze(['secret', 'identifier', 'contextual']);

function renderInspector() {
  const inspector = $('inspector');
  const chosen = selectedRegions();
  if (chosen.length > 1) {
    inspector.replaceChildren(hintBlock('stack', t('{n} regions selected', {n: chosen.length}),
        t('Press 1–4 to set the style of all selected regions.')));
    return;
  }
  if (chosen.length === 0) {
    inspector.replaceChildren(hintBlock('cursor', t('No selection'), t('Select a region on the canvas.')));
    return;
  }
  const region = chosen[0];
  const id = region.id;
  const hasValue = region.value != null && region.value !== '';
  const value = hasValue ? String(region.value) : '';

  const matchRows = [];
  if (hasValue) {
    const revealed = isRevealed(region);
    matchRows.push(el('div', {class: 'card-row match-row'},
        el('span', {class: 'match-text'}, revealed ? value : bulletRun(value)),
        linkButton(revealed ? t('Hide') : t('Reveal'), false, () => {
          state.reveal = !state.reveal;
          // The list row shows the value the same way as the inspector.
          renderList();
          renderInspector();
        })));
  } else {
    matchRows.push(el('div', {class: 'card-row muted'}, t('Manual region')));
  }
  if (region.category != null) {
    matchRows.push(infoRow(t('Detector'), region.category_display == null ? '' : String(region.category_display)));
    matchRows.push(infoRow(t('Category'), String(region.category)));
  }
  if (region.severity != null) {
    const cls = BADGE_CLASSES.includes(region.severity) ? region.severity : 'contextual';
    matchRows.push(el('div', {class: 'card-row'},
        el('span', {class: 'row-label'}, t('Severity')),
        el('span', {class: `badge ${cls}`}, severityWord(region))));
  }
  if (region.label != null && region.label !== '') {
    matchRows.push(infoRow(t('Pseudonym'), String(region.label)));
  }

  const kind = region.style ? region.style.kind : 'solid';
  const segmented = el('div', {class: 'seg', role: 'group', 'aria-label': t('Fill')});
  for (const [k, key] of STYLE_KINDS) {
    const button = el('button', {
      type: 'button', class: k === kind ? 'on' : null, 'aria-pressed': k === kind ? 'true' : 'false',
      'data-kind': k,
    }, t(key));
    button.addEventListener('click', () => requestStyle([id], k));
    segmented.append(button);
  }
  const styleRows = [el('div', {class: 'card-row stacked'}, el('span', {class: 'row-label'}, t('Fill')), segmented)];
  if (kind === 'blur' || kind === 'pixelate') {
    styleRows.push(el('div', {class: 'card-row warning-row'},
        '\u26A0\uFE0E ' + t('Reversible — not safe for secrets. Use for faces and screenshots only.')));
  } else {
    const fill = region.style ? region.style.fill : 'black';
    const colour = el('select', {class: 'fill-select', 'aria-label': t('Colour')},
        ...FILLS.map(([f, key]) => el('option', {value: f}, t(key))));
    colour.value = fill;
    colour.addEventListener('change', () => {
      const target = findRegion(id);
      if (!target) return;
      pushUndo();
      target.style = {kind: target.style ? target.style.kind : 'solid', fill: colour.value};
      regionsChanged();
    });
    styleRows.push(el('div', {class: 'card-row'}, el('span', {class: 'row-label'}, t('Colour')), colour));
  }
  const protect = el('input', {type: 'checkbox', class: 'switch', role: 'switch',
    'aria-label': t('Protect (never redact inside)')});
  protect.checked = !!region.is_protected;
  protect.addEventListener('change', () => {
    const target = findRegion(id);
    if (!target) return;
    pushUndo();
    target.is_protected = protect.checked;
    regionsChanged();
    renderList();
  });
  styleRows.push(el('label', {class: 'card-row'},
      el('span', {class: 'row-label'}, t('Protect (never redact inside)')), protect));

  const sections = [section(t('Match'), matchRows), section(t('Style'), styleRows)];
  if (hasValue) {
    // The value stays masked here too unless the user chose to reveal it.
    const shown = isRevealed(region) ? shortValue(value) : mask(value);
    sections.push(section(t('Allowlist'), [
      el('div', {class: 'card-row'},
          linkButton(t('Add “{value}” to allowlist', {value: shown}), false, () => allowValue(value))),
      el('div', {class: 'card-row'},
          linkButton(t('Never redact this value again'), true, () => allowValue(value))),
    ]));
  }
  inspector.replaceChildren(...sections);
}

// ---------------------------------------------------------------------------------------------
// Canvas: drawing and animation. Everything is drawn in CSS pixels of the canvas; the backing
// store follows the device pixel ratio so that the picture stays sharp.

const FADE_MS = 150;
const SWEEP_MS = 950;
// The same in every theme: they are drawn over the user's own pixels, not over the page.
const COLORS = Object.freeze({
  burn: '#ec8a3a',
  burnLight: '#f2b483',
  keep: '#46c46e',
  select: '#eef0f3',
});
// Severity shows as weight and lightness of the outline, never as a second hue.
const OVERLAY_LOOKS = Object.freeze({
  keep: {color: COLORS.keep, tint: 0.15, width: 1.5, dash: [5, 3], march: false, glow: 0},
  secret: {color: COLORS.burnLight, tint: 0.16, width: 2, dash: [6, 4], march: true, glow: 8},
  other: {color: COLORS.burn, tint: 0.11, width: 1.25, dash: [6, 4], march: true, glow: 5},
});

// While nothing but the dashes moves, a step is drawn about 12 times a second: the wait, and
// then the next display frame, the fifth at 60 Hz (the wait leaves a few milliseconds of room
// for timer lateness, so the steps stay even). A step is then 1.5 pixels at 18 pixels a
// second, which the eye still takes as a crawl; slower steps start to read as jumps. Each step
// costs a whole update of the web view whatever it repaints (about 10 ms of CPU between the app
// and its web process under Xvfb with a software compositor), so the number of steps sets what
// the marching costs: with the dashboard sample, app and web process together took 41 %
// of a core at 20 steps a second, 36 % at 15 and 32 % at 12, the blinking cursor included.
// The wait ends in an animation frame, so a hidden window still draws nothing.
const MARCH_WAIT_MS = 70;

let frameRequested = false;
let lastFrame = 0;
let marchTimer = 0;
// Set by every request from outside the loop: something besides the dashes may have changed,
// so the next frame repaints the whole canvas.
let repaintAll = true;

function requestFrame() {
  repaintAll = true;
  if (marchTimer) {
    // A change does not wait for the next march step.
    clearTimeout(marchTimer);
    marchTimer = 0;
    frameRequested = false;
  }
  if (frameRequested) return;
  frameRequested = true;
  window.requestAnimationFrame(frame);
}

function frame(now) {
  frameRequested = false;
  const dt = lastFrame !== 0 ? Math.min(100, now - lastFrame) : 16;
  lastFrame = now;
  const still = reducedMotion();
  if (!still) state.dashPhase = (state.dashPhase + 0.018 * dt) % 10;
  // The scan line says that work is going on, so it moves under reduced motion too.
  if (state.processing) state.scanPhase = (state.scanPhase + 0.00036 * dt) % 1;
  if (state.burnProgress !== state.burnTarget) {
    const step = dt / FADE_MS;
    state.burnProgress = state.burnTarget > state.burnProgress ?
      Math.min(state.burnTarget, state.burnProgress + step) :
      Math.max(state.burnTarget, state.burnProgress - step);
  }
  render();
  const animating = state.processing || state.sweep >= 0 || state.burnProgress !== state.burnTarget;
  const marching = !still && state.burnProgress < 1 && state.regions.some((r) => !r.is_protected);
  if (state.img && animating) {
    frameRequested = true;
    window.requestAnimationFrame(frame);
  } else if (state.img && marching) {
    frameRequested = true;
    marchTimer = setTimeout(() => {
      marchTimer = 0;
      window.requestAnimationFrame(frame);
    }, MARCH_WAIT_MS);
  } else {
    // An idle editor draws nothing; the next start counts its first step as one frame.
    lastFrame = 0;
  }
}

function isSweeping() {
  return state.sweep >= 0;
}

// The loaded image as it shows at the current zoom, canvas size and pixel ratio, scaled once:
// scaling a whole screenshot with high-quality smoothing is most of what a frame costs, and a
// copy at the same size is pixel for pixel what scaling again would draw.
let imageLayer = null;

function scaledImage(W, H, transform, transformKey) {
  const cached = imageLayer;
  if (cached && cached.img === state.img && cached.W === W && cached.H === H &&
      cached.transform === transformKey && cached.canvas.width === canvas.width &&
      cached.canvas.height === canvas.height) {
    return cached.canvas;
  }
  const layer = cached ? cached.canvas : document.createElement('canvas');
  // Setting the size clears the layer, even when it is unchanged.
  layer.width = canvas.width;
  layer.height = canvas.height;
  const g = layer.getContext('2d');
  g.setTransform(transform);
  g.imageSmoothingEnabled = true;
  g.imageSmoothingQuality = 'high';
  g.drawImage(state.img, 0, 0, W, H);
  imageLayer = {canvas: layer, img: state.img, W, H, transform: transformKey};
  return layer;
}

// Everything the last frame showed except the dashes' phase; a frame with the same scene only
// has to redraw the marching outlines.
let lastScene = null;

function sceneOf(W, H, transformKey) {
  const parts = [canvas.width, canvas.height, transformKey, W, H,
    state.burnProgress, state.burnTarget, state.sweep, state.processing, state.selection.size,
    document.documentElement.getAttribute('data-theme')];
  for (const r of state.regions) {
    parts.push(r.id, r.x, r.y, r.w, r.h, r.is_protected, r.severity, state.selection.has(r.id));
  }
  return {key: parts.join(','), img: state.img, burned: state.burned ? state.burned.img : null};
}

function sameScene(a, b) {
  return !!a && !!b && a.key === b.key && a.img === b.img && a.burned === b.burned;
}

// The device-pixel rectangles that a step of the march repaints: each marching outline's
// stroke and glow, widened to whole pixels so that a clip to it has no soft edge. A band may
// not cut through any region's dashed stroke (a dashed stroke that a clip cuts through is
// dashed a little differently), so it grows until each stroke lies wholly inside or outside;
// bands that then overlap are merged.
function marchingBands(transform) {
  const s = state.scale;
  const ratio = Math.max(transform.a, transform.d);
  const box = (r, m) => ({
    left: Math.floor((r.x * s - m) * transform.a + transform.e),
    top: Math.floor((r.y * s - m) * transform.d + transform.f),
    right: Math.ceil(((r.x + r.w) * s + m) * transform.a + transform.e),
    bottom: Math.ceil(((r.y + r.h) * s + m) * transform.d + transform.f),
  });
  const strokes = state.regions.map((r) => box(r, overlayLook(r).width / 2 + 1));
  const overlaps = (a, b) =>
    a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
  const inside = (a, b) =>
    b.left <= a.left && a.right <= b.right && b.top <= a.top && a.bottom <= b.bottom;
  const grow = (a, b) => {
    a.left = Math.min(a.left, b.left);
    a.top = Math.min(a.top, b.top);
    a.right = Math.max(a.right, b.right);
    a.bottom = Math.max(a.bottom, b.bottom);
  };
  let bands = state.regions.filter((r) => overlayLook(r).march)
      .map((r) => box(r, marchReach(overlayLook(r), ratio)));
  let changed = true;
  while (changed) {
    changed = false;
    for (const band of bands) {
      for (const stroke of strokes) {
        if (overlaps(band, stroke) && !inside(stroke, band)) {
          grow(band, stroke);
          changed = true;
        }
      }
    }
    const merged = [];
    for (const band of bands) {
      const into = merged.find((other) => overlaps(other, band));
      if (into) {
        grow(into, band);
        changed = true;
      } else {
        merged.push(band);
      }
    }
    bands = merged;
  }
  // Within the canvas, so that a band copies only pixels that the scaled image has.
  const inCanvas = [];
  for (const b of bands) {
    const left = Math.max(0, b.left);
    const top = Math.max(0, b.top);
    const right = Math.min(canvas.width, b.right);
    const bottom = Math.min(canvas.height, b.bottom);
    if (right > left && bottom > top) {
      inCanvas.push({left, top, width: right - left, height: bottom - top});
    }
  }
  return inCanvas;
}

// How far in CSS pixels a marching outline's pixels reach past its rectangle: half the stroke
// and the glow. A blur reaches three standard deviations, half its blur each, plus a pixel of
// antialiasing; whether or not the web view scales the blur with the pixel ratio, this holds.
function marchReach(look, ratio) {
  return look.width / 2 + (1.5 * look.glow + 1) / Math.min(1, ratio);
}

// Whether the overlay of a region can reach into a rectangle given in CSS pixels: its tint,
// stroke, glow, selection outline and handles.
function overlayReaches(r, area, ratio) {
  const s = state.scale;
  const m = marchReach(overlayLook(r), ratio) + HANDLE / 2 + 2;
  return r.x * s - m < area.right && r.x * s + r.w * s + m > area.left &&
    r.y * s - m < area.bottom && r.y * s + r.h * s + m > area.top;
}

function render() {
  if (!state.img) {
    imageLayer = null;
    lastScene = null;
    return;
  }
  const W = state.imgW * state.scale;
  const H = state.imgH * state.scale;
  const transform = ctx.getTransform();
  const transformKey = transform.toString();
  const layer = scaledImage(W, H, transform, transformKey);
  const scene = sceneOf(W, H, transformKey);
  // When only the dashes moved since the last frame, only the outlines are drawn again: the
  // same steps as a whole frame, once for each band and clipped to it. Each clip is a plain
  // rectangle: a clip of another shape rounds dashed strokes a little differently.
  const onlyDashes = !repaintAll && !state.processing && !isSweeping() && !state.drag &&
    state.burnProgress === 0 && state.burnTarget === 0 && sameScene(scene, lastScene);
  repaintAll = false;
  if (!onlyDashes) {
    lastScene = scene;
    renderPart(layer, transform, W, H, null);
    return;
  }
  if (!lastScene.bands) lastScene.bands = marchingBands(transform);
  for (const band of lastScene.bands) renderPart(layer, transform, W, H, band);
}

// Draws the frame, or with `band` (device pixels) the part of it inside that rectangle.
function renderPart(layer, transform, W, H, band) {
  const sweeping = isSweeping();
  const sweepX = W * Math.max(0, state.sweep);
  const burned = state.burned ? state.burned.img : null;
  const ratio = Math.max(transform.a, transform.d);
  let area = null;

  ctx.save();
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  if (band) {
    ctx.beginPath();
    ctx.rect(band.left, band.top, band.width, band.height);
    ctx.clip();
    area = {
      left: (band.left - transform.e) / transform.a,
      top: (band.top - transform.f) / transform.d,
      right: (band.left + band.width - transform.e) / transform.a,
      bottom: (band.top + band.height - transform.f) / transform.d,
    };
    // Only the band, also where no clip would be needed: the web view repaints what a call
    // could have touched, not what the clip let through.
    const {left, top, width, height} = band;
    ctx.clearRect(left, top, width, height);
    ctx.drawImage(layer, left, top, width, height, left, top, width, height);
  } else {
    // The whole backing store: the rounded canvas can be a fraction wider than the image.
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    ctx.drawImage(layer, 0, 0);
  }
  ctx.setTransform(transform);

  ctx.imageSmoothingEnabled = true;
  ctx.imageSmoothingQuality = 'high';
  if (burned && state.burnProgress > 0) {
    ctx.globalAlpha = state.burnProgress;
    ctx.drawImage(burned, 0, 0, W, H);
    ctx.globalAlpha = 1;
  }
  if (sweeping && burned) {
    // Behind the band the secrets are visibly gone.
    ctx.save();
    ctx.beginPath();
    ctx.rect(0, 0, sweepX, H);
    ctx.clip();
    ctx.drawImage(burned, 0, 0, W, H);
    ctx.restore();
  }

  // The overlays give way to the burned pixels only when there are burned pixels to show:
  // an edit that dropped the bitmap mid-preview must not leave the bare image on screen.
  const overlayAlpha = burned ? 1 - state.burnProgress : 1;
  if (overlayAlpha > 0.01) {
    ctx.save();
    ctx.globalAlpha = overlayAlpha;
    if (sweeping) {
      ctx.beginPath();
      ctx.rect(sweepX, 0, W - sweepX, H);
      ctx.clip();
    }
    for (const r of state.regions) {
      if (!area || overlayReaches(r, area, ratio)) drawOverlay(r);
    }
    if (state.drag && state.drag.kind === 'draw') drawRubberBand(state.drag);
    ctx.restore();
  }
  if (sweeping) drawBand(sweepX, W, H);
  if (state.processing) drawScanLine(W, H);
  if (document.documentElement.getAttribute('data-theme') === 'hacker') {
    ctx.fillStyle = 'rgba(0,0,0,0.14)';
    // Inside a band only the rows that cross it: the others would be clipped away.
    const from = area ? Math.max(0, Math.floor((area.top - 1) / 3) * 3) : 0;
    const to = area ? Math.min(H, area.bottom) : H;
    const x0 = area ? Math.max(0, area.left) : 0;
    const x1 = area ? Math.min(W, area.right) : W;
    for (let y = from; y < to; y += 3) ctx.fillRect(x0, y, x1 - x0, 1);
  }
  ctx.restore();
}

function overlayLook(region) {
  if (region.is_protected) return OVERLAY_LOOKS.keep;
  return region.severity === 'secret' ? OVERLAY_LOOKS.secret : OVERLAY_LOOKS.other;
}

function drawOverlay(r) {
  const s = state.scale;
  const x = r.x * s;
  const y = r.y * s;
  const w = r.w * s;
  const h = r.h * s;
  const look = overlayLook(r);
  ctx.save();
  ctx.fillStyle = withAlpha(look.color, look.tint);
  ctx.fillRect(x, y, w, h);
  ctx.strokeStyle = look.color;
  ctx.lineWidth = look.width;
  ctx.setLineDash(look.dash);
  ctx.lineDashOffset = look.march ? -state.dashPhase : 0;
  if (look.glow > 0) {
    ctx.shadowColor = withAlpha(look.color, 0.75);
    ctx.shadowBlur = look.glow;
  }
  ctx.strokeRect(x, y, w, h);
  ctx.restore();

  if (!state.selection.has(r.id)) return;
  ctx.save();
  ctx.strokeStyle = COLORS.select;
  ctx.lineWidth = 2;
  ctx.strokeRect(x - 1, y - 1, w + 2, h + 2);
  if (state.selection.size === 1) {
    ctx.fillStyle = COLORS.burn;
    ctx.strokeStyle = '#fff';
    ctx.lineWidth = 1;
    for (const hr of Object.values(handleRects(r, s))) {
      ctx.fillRect(hr.x, hr.y, hr.w, hr.h);
      ctx.strokeRect(hr.x, hr.y, hr.w, hr.h);
    }
  }
  ctx.restore();
}

function drawRubberBand(drag) {
  const s = state.scale;
  ctx.save();
  ctx.strokeStyle = drag.protect ? COLORS.keep : COLORS.burn;
  ctx.lineWidth = 1.5;
  ctx.setLineDash([6, 4]);
  ctx.strokeRect(Math.min(drag.startX, drag.curX) * s, Math.min(drag.startY, drag.curY) * s,
      Math.abs(drag.curX - drag.startX) * s, Math.abs(drag.curY - drag.startY) * s);
  ctx.restore();
}

function drawBand(sweepX, W, H) {
  const b = Math.max(10, 0.05 * W);
  ctx.save();
  ctx.globalCompositeOperation = 'lighter';
  const glow = ctx.createLinearGradient(sweepX - b, 0, sweepX + b, 0);
  glow.addColorStop(0, withAlpha(COLORS.burn, 0));
  glow.addColorStop(0.46, withAlpha(COLORS.burn, 0.3));
  glow.addColorStop(0.5, withAlpha(COLORS.burnLight, 0.8));
  glow.addColorStop(1, withAlpha(COLORS.burn, 0));
  ctx.fillStyle = glow;
  ctx.fillRect(sweepX - b, 0, 2 * b, H);
  ctx.beginPath();
  ctx.moveTo(sweepX, 0);
  ctx.lineTo(sweepX, H);
  ctx.lineWidth = 2;
  ctx.strokeStyle = withAlpha(COLORS.burnLight, 0.9);
  ctx.shadowColor = COLORS.burn;
  ctx.shadowBlur = 16;
  ctx.stroke();
  ctx.restore();
}

function drawScanLine(W, H) {
  const y = state.scanPhase * H;
  ctx.save();
  const trail = ctx.createLinearGradient(0, y - 40, 0, y);
  trail.addColorStop(0, withAlpha(COLORS.burn, 0));
  trail.addColorStop(1, withAlpha(COLORS.burn, 0.35));
  ctx.fillStyle = trail;
  ctx.fillRect(0, y - 40, W, 40);
  ctx.beginPath();
  ctx.moveTo(0, y);
  ctx.lineTo(W, y);
  ctx.lineWidth = 2;
  ctx.strokeStyle = COLORS.burn;
  ctx.shadowColor = COLORS.burn;
  ctx.shadowBlur = 10;
  ctx.stroke();
  ctx.restore();
}

// ---------------------------------------------------------------------------------------------
// Zoom

function applyScale(scale) {
  state.scale = clampScale(scale);
  const ratio = window.devicePixelRatio || 1;
  const cssW = Math.round(state.imgW * state.scale);
  const cssH = Math.round(state.imgH * state.scale);
  canvas.style.width = `${cssW}px`;
  canvas.style.height = `${cssH}px`;
  canvas.width = Math.round(cssW * ratio);
  canvas.height = Math.round(cssH * ratio);
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  requestFrame();
}

function fitCanvas() {
  if (!state.img) return;
  const area = $('canvas-scroll');
  applyScale(fitScale(area.clientWidth, area.clientHeight, state.imgW, state.imgH));
}

function zoomBy(factor) {
  if (!state.img) return;
  applyScale(state.scale * factor);
}

function onWheel(e) {
  // Trackpad pinching arrives as Ctrl+wheel; a plain wheel scrolls the area.
  if (!e.ctrlKey || !state.img) return;
  e.preventDefault();
  zoomBy(e.deltaY < 0 ? 1.1 : 1 / 1.1);
}

// ---------------------------------------------------------------------------------------------
// The burned bitmap: the native side's own rendering, so that the preview and the sweep show
// exactly the pixels an export writes.

let spaceHeld = false;
// Counts the presses of Space: a bitmap that arrives after its own press ended serves no other.
let previewPress = 0;
let burnRequest = null;

function burnKey() {
  return JSON.stringify([state.revision, state.regions]);
}

function copyRegions() {
  return JSON.parse(JSON.stringify(state.regions));
}

async function burnedImage() {
  const key = burnKey();
  if (state.burned && state.burned.key === key) return state.burned.img;
  // A second press while the same bitmap is being made waits for it instead of asking again.
  if (!burnRequest || burnRequest.key !== key) {
    const request = {key, promise: null};
    request.promise = invoke('burn_preview', {revision: state.revision, regions: copyRegions()})
        .then((url) => decodeImage(url))
        .finally(() => {
          if (burnRequest === request) burnRequest = null;
        });
    burnRequest = request;
  }
  const img = await burnRequest.promise;
  // An edit that landed meanwhile makes this bitmap outdated: it is shown at most once.
  if (burnKey() === key) state.burned = {key, img};
  return img;
}

async function setPreview(on) {
  if (!state.img) return;
  if (!on) {
    state.burnTarget = 0;
    requestFrame();
    return;
  }
  const press = ++previewPress;
  try {
    await burnedImage();
  } catch (error) {
    // Without the burned pixels the editing view simply stays.
    return;
  }
  if (!spaceHeld || press !== previewPress) return;
  state.burnTarget = 1;
  requestFrame();
}

// ---------------------------------------------------------------------------------------------
// Canvas editing

const CURSORS = Object.freeze({
  nw: 'nwse-resize', se: 'nwse-resize', ne: 'nesw-resize', sw: 'nesw-resize',
  n: 'ns-resize', s: 'ns-resize', e: 'ew-resize', w: 'ew-resize',
});

function screenPoint(e) {
  const box = canvas.getBoundingClientRect();
  return {x: e.clientX - box.left, y: e.clientY - box.top};
}

function canvasPoint(e) {
  const p = screenPoint(e);
  return {x: p.x / state.scale, y: p.y / state.scale};
}

function hitHandle(e) {
  if (state.selection.size !== 1) return null;
  const [id] = state.selection;
  const region = findRegion(id);
  if (!region) return null;
  const p = screenPoint(e);
  const key = handleAt(handleRects(region, state.scale), p.x, p.y);
  return key ? {key, region} : null;
}

function hitRegion(p) {
  return regionAt(state.regions, p.x, p.y);
}

function onCanvasDown(e) {
  if (!state.img || isSweeping() || state.exporting) return;
  // A drag whose release never arrived ends here rather than blocking every later press.
  if (state.drag) onPointerRelease();
  const p = canvasPoint(e);
  const handle = hitHandle(e);
  if (handle) {
    // The snapshot waits for the first change, so a click on a handle keeps the redo list.
    state.drag = {kind: 'resize', key: handle.key, region: handle.region,
      orig: JSON.parse(JSON.stringify(handle.region)), changed: false};
    return;
  }
  const region = hitRegion(p);
  if (region && e.shiftKey) {
    if (state.selection.has(region.id)) state.selection.delete(region.id);
    else state.selection.add(region.id);
    selectionChanged();
    return;
  }
  if (region) {
    if (!state.selection.has(region.id)) {
      state.selection.clear();
      state.selection.add(region.id);
      selectionChanged();
    }
    // No snapshot yet: a plain click must neither empty the redo list nor move anything.
    state.drag = {kind: 'move', startX: p.x, startY: p.y, moved: false,
      origs: selectedRegions().map((r) => ({id: r.id, x: r.x, y: r.y}))};
    return;
  }
  if (state.selection.size > 0) {
    state.selection.clear();
    selectionChanged();
  }
  state.drag = {kind: 'draw', protect: e.altKey, startX: p.x, startY: p.y, curX: p.x, curY: p.y};
  requestFrame();
}

function placeOrigins(origs, dx, dy) {
  for (const o of origs) {
    const r = findRegion(o.id);
    if (r) {
      r.x = o.x + dx;
      r.y = o.y + dy;
    }
  }
}

function onCanvasMove(e) {
  const drag = state.drag;
  if (!drag) {
    const handle = hitHandle(e);
    canvas.style.cursor = handle ? CURSORS[handle.key] : (hitRegion(canvasPoint(e)) ? 'move' : 'crosshair');
    return;
  }
  const p = canvasPoint(e);
  if (drag.kind === 'draw') {
    drag.curX = p.x;
    drag.curY = p.y;
  } else if (drag.kind === 'move') {
    const dx = p.x - drag.startX;
    const dy = p.y - drag.startY;
    if (!drag.moved && Math.abs(dx) + Math.abs(dy) > 1) {
      drag.moved = true;
      // The snapshot shows the regions where they were at the press.
      placeOrigins(drag.origs, 0, 0);
      pushUndo();
    }
    placeOrigins(drag.origs, dx, dy);
    state.burned = null;
  } else if (drag.kind === 'resize') {
    const next = resizeRect(drag.orig, drag.key, p.x, p.y);
    const r = drag.region;
    if (!drag.changed && (next.x !== r.x || next.y !== r.y || next.w !== r.w || next.h !== r.h)) {
      drag.changed = true;
      pushUndo();
    }
    Object.assign(r, next);
    state.burned = null;
  }
  requestFrame();
}

function onPointerRelease() {
  const drag = state.drag;
  if (!drag) return;
  state.drag = null;
  if (drag.kind === 'draw') {
    const region = {
      id: uuid(),
      x: Math.min(drag.startX, drag.curX),
      y: Math.min(drag.startY, drag.curY),
      w: Math.abs(drag.curX - drag.startX),
      h: Math.abs(drag.curY - drag.startY),
      style: {kind: 'solid', fill: 'black'},
      label: null,
      category: null,
      category_display: null,
      severity: null,
      value: null,
      is_protected: drag.protect,
    };
    if (region.w >= 4 && region.h >= 4) {
      pushUndo();
      state.regions.push(region);
      state.selection.clear();
      state.selection.add(region.id);
      regionsChanged();
      selectionChanged();
    }
  } else if (drag.kind === 'move') {
    if (drag.moved) regionsChanged();
    else placeOrigins(drag.origs, 0, 0);
  } else if (drag.kind === 'resize' && drag.changed) {
    regionsChanged();
  }
  requestFrame();
}

function nudge(dx, dy) {
  const next = nudgeRegions(state.regions, state.selection, state.imgW, state.imgH, dx, dy);
  if (next === state.regions) return;
  pushUndo();
  state.regions = next;
  regionsChanged();
  renderList();
  renderInspector();
}

// ---------------------------------------------------------------------------------------------
// Keyboard

const ARROWS = Object.freeze({ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1]});
const STYLE_KEYS = Object.freeze({Digit1: 'solid', Digit2: 'labeled', Digit3: 'blur', Digit4: 'pixelate'});

function inTextField(e) {
  const target = e.target;
  if (!(target instanceof Element)) return false;
  if (target.closest('textarea')) return true;
  const input = target.closest('input');
  return !!input && input.type !== 'checkbox';
}

function focusOnControl() {
  const active = document.activeElement;
  if (!(active instanceof Element)) return false;
  return /^(BUTTON|SELECT|INPUT)$/.test(active.tagName) || active.getAttribute('role') === 'button';
}

function textSelected() {
  const selection = window.getSelection();
  return !!selection && !selection.isCollapsed && selection.toString() !== '';
}

// One row of the keyboard map: the key's default action is suppressed and the row's effect runs.
function take(e, effect) {
  e.preventDefault();
  effect();
}

// Letters, digits and Space by physical key, so they sit at the same place on every layout;
// the rest by the key's value. The first matching row wins; modifiers a row does not name are
// not looked at.
function onKeyDown(e) {
  if (state.exporting) {
    e.preventDefault();
    return;
  }
  if (!$('confirm-backdrop').hidden) {
    if (e.key === 'Escape') closeUnsafeDialog();
    return;
  }
  const mod = e.ctrlKey || e.metaKey;
  const code = e.code;
  if (mod && e.shiftKey && code === 'KeyE') return take(e, () => exportImage());
  if (mod && e.shiftKey && code === 'Digit2') return take(e, () => captureScreenshot());
  if (mod && e.altKey && code === 'KeyI') {
    return take(e, () => togglePanel('inspector', $('btn-toggle-inspector')));
  }
  if (mod && code === 'KeyO') return take(e, () => openImageDialog());
  if (inTextField(e)) return;
  if (mod && code === 'KeyV') return take(e, () => pasteImage());
  if (mod && code === 'KeyC' && !textSelected()) return take(e, () => copyRedacted());
  if (mod && code === 'KeyZ' && !e.shiftKey) return take(e, undo);
  if (mod && (code === 'KeyZ' || code === 'KeyY')) return take(e, redo);
  if (mod && code === 'Digit0') return take(e, fitCanvas);
  if (mod && (code === 'Equal' || code === 'NumpadAdd')) return take(e, () => zoomBy(1.25));
  if (mod && (code === 'Minus' || code === 'NumpadSubtract')) return take(e, () => zoomBy(1 / 1.25));
  if (mod && code === 'KeyA') {
    return take(e, () => {
      for (const r of state.regions) state.selection.add(r.id);
      selectionChanged();
    });
  }
  const arrow = ARROWS[e.key];
  if (arrow && !mod && !e.altKey && state.selection.size > 0 && !focusOnControl()) {
    return take(e, () => {
      if (state.loading || state.processing) return;
      const step = e.shiftKey ? 10 : 1;
      nudge(arrow[0] * step, arrow[1] * step);
    });
  }
  if (code === 'Space') {
    return take(e, () => {
      if (e.repeat) return;
      spaceHeld = true;
      setPreview(true);
    });
  }
  if ((e.key === 'Delete' || e.key === 'Backspace') && state.selection.size > 0) {
    deleteRegions(Array.from(state.selection));
    return;
  }
  if (STYLE_KEYS[code] && !mod && !e.altKey && state.selection.size > 0) {
    requestStyle(Array.from(state.selection), STYLE_KEYS[code]);
    return;
  }
  if (e.key === 'Escape') {
    setMenuOpen(false);
    state.selection.clear();
    selectionChanged();
  }
}

function onKeyUp(e) {
  if (e.code !== 'Space') return;
  spaceHeld = false;
  if (!state.exporting && !inTextField(e)) setPreview(false);
}

// A select or checkbox that changed gives the keyboard back to the editor, so that Space, the
// style keys and undo reach it; the language select in the appearance menu keeps its focus.
function onValueChange(e) {
  const target = e.target;
  if (!(target instanceof HTMLSelectElement) &&
      !(target instanceof HTMLInputElement && target.type === 'checkbox')) return;
  if (target.closest('#appearance-menu')) return;
  target.blur();
}

// ---------------------------------------------------------------------------------------------
// Export and session flows

const WAIT_TEXT = 'Wait for loading, scanning, or the current export to finish.';
const UNREVIEWED_QUESTION = 'Automatic detection failed. Have you reviewed every sensitive area ' +
    'and want to export your manual redactions?';
const COPY_FAILED_TEXT = 'Image saved; clipboard copy failed. You can retry Copy.';
const EXPORT_QUALITY = 0.9;
const BURNED_HOLD_MS = 500;
const MAPPING_NAME = 'veilmark-session-mapping.csv';
// Each save dialog says what it saves; like the question above, in English in every language.
const EXPORT_DIALOG_TITLE = 'Export redacted image';
const MAPPING_DIALOG_TITLE = 'Export session mapping';

function dialogPath(answer) {
  if (answer == null) return null;
  const path = typeof answer === 'string' ? answer : answer.path;
  return typeof path === 'string' && path !== '' ? path : null;
}

async function showSaveDialog(options) {
  let answer;
  if (bridge && bridge.dialog && typeof bridge.dialog.save === 'function') {
    try {
      answer = await bridge.dialog.save(options);
    } catch (error) {
      throw errorText(error);
    }
  } else {
    answer = await invoke('show_save_dialog', {options});
  }
  return dialogPath(answer);
}

// A yes-or-no question; a question that cannot be asked counts as no.
async function askYesNo(text) {
  const options = {title: 'Veilmark', kind: 'warning'};
  try {
    if (bridge && bridge.dialog && typeof bridge.dialog.ask === 'function') {
      return (await bridge.dialog.ask(text, options)) === true;
    }
    return (await invoke('show_message_dialog', {text, options: Object.assign({buttons: 'yes-no'}, options)})) === true;
  } catch (error) {
    return false;
  }
}

function exportBusy() {
  return !state.img || state.loading || state.processing || state.exporting;
}

async function canStartExport() {
  if (exportBusy()) {
    setStatus(WAIT_TEXT);
    return false;
  }
  if (!state.scanFailed) return true;
  if (!(await askYesNo(UNREVIEWED_QUESTION))) return false;
  // Something may have started while the question was open.
  if (exportBusy()) {
    setStatus(WAIT_TEXT);
    return false;
  }
  return true;
}

function setInert(on) {
  document.body.inert = on;
}

async function withExport(action) {
  if (!(await canStartExport())) return;
  state.exporting = true;
  renderReviewSummary();
  setInert(true);
  let snapshotId = null;
  try {
    const prepared = await invoke('prepare_export', {revision: state.revision, regions: copyRegions()});
    if (!prepared || typeof prepared.id !== 'string') throw 'the prepared export has no id';
    snapshotId = prepared.id;
    const bitmap = await decodeImage(prepared.data_url);
    state.burned = {key: burnKey(), img: bitmap};
    await action(snapshotId, bitmap);
  } catch (error) {
    setInert(false);
    setStatus(t('Export error: {error}', {error: tError(error)}));
  } finally {
    // The snapshot holds a burned copy of the image natively: it is always released.
    if (snapshotId !== null) {
      try {
        await invoke('finish_export', {snapshotId});
      } catch (error) {
        // Releasing is the native side's housekeeping; nothing to tell the user.
      }
    }
    state.exporting = false;
    setInert(false);
    renderReviewSummary();
    requestFrame();
  }
}

function nextAnimationFrame() {
  return new Promise((resolve) => window.requestAnimationFrame(resolve));
}

// The band crosses the image and the file is written when it lands. The burned frame is held
// a moment before the overlays come back, after a failed landing too.
async function burnSweep(land, bitmap) {
  if (!bitmap || reducedMotion()) {
    await land();
    return;
  }
  state.selection.clear();
  selectionChanged();
  let start = null;
  for (;;) {
    const now = await nextAnimationFrame();
    if (start === null) start = now;
    const raw = Math.min(1, (now - start) / SWEEP_MS);
    state.sweep = sweepEase(raw);
    requestFrame();
    if (raw >= 1) break;
  }
  state.sweep = -1;
  state.burnProgress = 1;
  state.burnTarget = 1;
  requestFrame();
  try {
    await land();
  } finally {
    window.setTimeout(() => {
      state.burnTarget = 0;
      requestFrame();
    }, BURNED_HOLD_MS);
  }
}

function exportImage() {
  return withExport(async (snapshotId, bitmap) => {
    const path = await showSaveDialog({
      title: EXPORT_DIALOG_TITLE,
      defaultPath: suggestedExportPath(state.path, Date.now()),
      filters: [{name: 'PNG', extensions: ['png']}, {name: 'JPEG', extensions: ['jpg', 'jpeg']}],
    });
    if (path === null) return;
    const format = exportFormat(path);
    await burnSweep(async () => {
      await invoke('export_image', {snapshotId, format, quality: EXPORT_QUALITY, outPath: path});
      try {
        await invoke('copy_redacted', {snapshotId});
      } catch (error) {
        // The file is written; only the clipboard failed, and Copy can retry it.
        setStatus(COPY_FAILED_TEXT);
        return;
      }
      setStatus(t('Exported {name} · copied to clipboard', {name: pathFileName(path)}));
    }, bitmap);
  });
}

function copyRedacted() {
  return withExport(async (snapshotId) => {
    await invoke('copy_redacted', {snapshotId});
    setStatus(t('Redacted image copied to clipboard'));
  });
}

async function exportMapping() {
  try {
    const csv = await invoke('session_csv');
    if (typeof csv !== 'string') throw 'the mapping is not text';
    const path = await showSaveDialog({
      title: MAPPING_DIALOG_TITLE,
      defaultPath: MAPPING_NAME,
      filters: [{name: 'CSV', extensions: ['csv']}],
    });
    if (path === null) return;
    await invoke('write_text_file', {path, contents: csv});
    setStatus(t('Mapping exported'));
  } catch (error) {
    // A mapping the user believes saved must not fail unseen.
    setStatus(t('Export error: {error}', {error: tError(error)}));
  }
}

async function newSession() {
  if (state.processing || state.loading || state.exporting) return;
  try {
    await invoke('session_clear');
  } catch (error) {
    // The native pseudonyms were not reset, so the page keeps its labels as well.
    return;
  }
  state.undoStack = [];
  state.redoStack = [];
  for (const r of state.regions) r.label = null;
  reviewDecisions.clearLabels();
  regionsChanged();
  renderList();
  renderInspector();
  setStatus(t('New session — pseudonyms reset'));
}

// ---------------------------------------------------------------------------------------------
// Wiring

function attachHandlers() {
  $('btn-toggle-regions').addEventListener('click', () => togglePanel('regions', $('btn-toggle-regions')));
  $('btn-toggle-inspector').addEventListener('click', () => togglePanel('inspector', $('btn-toggle-inspector')));
  $('btn-capture').addEventListener('click', () => captureScreenshot());
  $('btn-paste').addEventListener('click', () => pasteImage());
  $('btn-open').addEventListener('click', () => openImageDialog());
  $('btn-export').addEventListener('click', () => exportImage());
  $('btn-mapping').addEventListener('click', () => exportMapping());
  $('btn-clear-session').addEventListener('click', () => newSession());
  $('profile-select').addEventListener('change', onProfileChange);
  $('scrub-select').addEventListener('change', onScrubChange);
  $('review-inspect').addEventListener('click', inspectWarnings);

  $('btn-appearance').addEventListener('click', (e) => {
    e.stopPropagation();
    setMenuOpen($('appearance-menu').hidden);
  });
  document.addEventListener('click', (e) => {
    if (!(e.target instanceof Element) || !e.target.closest('.menu-wrap')) setMenuOpen(false);
  });
  for (const item of document.querySelectorAll('[data-theme-choice]')) {
    item.addEventListener('click', () => {
      const theme = item.getAttribute('data-theme-choice');
      store(THEME_KEY, theme);
      applyTheme(theme);
      setMenuOpen(false);
    });
  }
  $('language-select').addEventListener('change', () => {
    const choice = $('language-select').value;
    store(LANGUAGE_KEY, choice);
    loadLanguage(choice);
  });

  $('btn-unsafe-cancel').addEventListener('click', closeUnsafeDialog);
  $('btn-unsafe-confirm').addEventListener('click', confirmUnsafe);

  $('btn-zoom-in').addEventListener('click', () => zoomBy(1.25));
  $('btn-zoom-out').addEventListener('click', () => zoomBy(1 / 1.25));
  $('btn-zoom-fit').addEventListener('click', () => fitCanvas());
  canvas.addEventListener('mousedown', onCanvasDown);
  canvas.addEventListener('mousemove', onCanvasMove);
  // Not passive: a Ctrl+wheel zooms instead of zooming the whole page.
  canvas.addEventListener('wheel', onWheel, {passive: false});
  window.addEventListener('mouseup', onPointerRelease);
  document.addEventListener('change', onValueChange);

  window.addEventListener('keydown', onKeyDown);
  window.addEventListener('keyup', onKeyUp);
  // A Space held while the window lost focus never reports its release.
  window.addEventListener('blur', () => {
    if (!spaceHeld) return;
    spaceHeld = false;
    setPreview(false);
  });
  window.addEventListener('resize', () => {
    if (state.img) fitCanvas();
  });
  // Dropped files reach the page only through the shell's drop event.
  window.addEventListener('dragover', (e) => e.preventDefault());
  window.addEventListener('drop', (e) => e.preventDefault());

  listen('tray://capture', () => captureScreenshot());
  listen('tray://paste', () => pasteImage());
  listen('tray://open', () => openImageDialog());
  listen('open-file', (e) => {
    const path = e && e.payload;
    if (typeof path === 'string' && path !== '') openPath(path);
    else reportUnopened(path);
  });
  listen('drag-drop', (e) => {
    const paths = e && e.payload && e.payload.paths;
    if (Array.isArray(paths) && paths.length > 0 && typeof paths[0] === 'string') openPath(paths[0]);
    else reportUnopened(e && e.payload);
  });

  // The bar's width follows the window and the panels; the hint comes with the first image and
  // changes with the language.
  new ResizeObserver(fitStatusBar).observe($('status-bar'));
  new MutationObserver(fitStatusBar).observe($('key-hint'),
      {attributes: true, attributeFilter: ['hidden'], childList: true, characterData: true, subtree: true});
}

// A file the shell could not hand over (a name that is not UTF-8 text): the user learns why
// nothing opened, unless a load or an export is under way, which would have refused it anyway.
// A notice that arrives while the page starts is shown after the start's own status texts.
async function reportUnopened(payload) {
  if (!payload || typeof payload.error !== 'string') return;
  try {
    await startup;
  } catch (error) {
    // A start that failed has said so; the notice still follows.
  }
  if (state.loading || state.exporting) return;
  setStatus(tError(payload.error));
}

async function start() {
  applyTheme(currentTheme());
  await loadLanguage(storedLanguage());
  if (!bridge) {
    setStatus(NO_BRIDGE);
    return;
  }
  let pending = null;
  try {
    pending = await invoke('take_pending_open');
  } catch (error) {
    pending = null;
  }
  if (typeof pending === 'string' && pending !== '') {
    openPath(pending);
    return;
  }
  let ready = false;
  try {
    ready = (await invoke('ocr_ready')) === true;
  } catch (error) {
    ready = false;
  }
  if (!ready) setStatus(t('OCR models missing — Detect will not work.'));
}

restorePanels();
attachHandlers();
startup = start();
