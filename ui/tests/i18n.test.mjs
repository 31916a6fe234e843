// Checks the translation dictionaries of the editor page (ui/i18n/*.json)
// against the list of English source texts in i18n_keys.mjs.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { KEYS } from "./i18n_keys.mjs";

const I18N_DIR = new URL("../i18n/", import.meta.url);
const CODES = ["de-DE", "es-MX", "fr-FR", "it", "ja", "ko", "nl-NL", "pt-BR", "zh-Hant"];

// Exact translations that the page relies on.
const FIXED = {
  "de-DE": {
    "Remove all {group}": "Alle {group} entfernen",
    "{n} detections · {profile}": "{n} Funde · {profile}",
    "Add “{value}” to allowlist": "„{value}“ zur Zulassungsliste hinzufügen",
    "Exported {name} · copied to clipboard": "{name} exportiert · in die Zwischenablage kopiert",
    "Show Veilmark": "Veilmark anzeigen",
    "Paste a screenshot to begin  (Ctrl+V)": "Setzen Sie einen Screenshot ein, um zu beginnen  (Ctrl+V)",
    "[space] preview   [1-4] style   [Alt] protect": "[Leertaste] Vorschau   [1-4] Stil   [Alt] schützen",
    "BURN": "BURN",
  },
  "ja": {
    "Remove all {group}": "{group} をすべて削除",
    "{n} detections · {profile}": "{n} 件の検出 · {profile}",
    "Add “{value}” to allowlist": "「{value}」を許可リストに追加",
    "Exported {name} · copied to clipboard": "{name} を書き出しました · クリップボードにコピー済み",
    "Show Veilmark": "Veilmarkを表示",
    "Paste a screenshot to begin  (Ctrl+V)": "スクリーンショットをペーストして開始  (Ctrl+V)",
    "[space] preview   [1-4] style   [Alt] protect": "[スペース] プレビュー   [1-4] スタイル   [Alt] 保護",
    "BURN": "BURN",
  },
  "zh-Hant": {
    "Remove all {group}": "移除所有 {group}",
    "{n} detections · {profile}": "{n} 項偵測 · {profile}",
    "Add “{value}” to allowlist": "將「{value}」加入允許清單",
    "Exported {name} · copied to clipboard": "已匯出 {name} · 已拷貝到剪貼簿",
    "Show Veilmark": "顯示 Veilmark",
    "Paste a screenshot to begin  (Ctrl+V)": "貼上截圖以開始  (Ctrl+V)",
    "[space] preview   [1-4] style   [Alt] protect": "[空白鍵] 預覽   [1-4] 樣式   [Alt] 保護",
    "BURN": "BURN",
  },
  "fr-FR": {
    "No image loaded": "Aucune image chargée",
  },
};

// Pieces of a key that every translation carries unchanged.
const KEPT = [
  ["placeholders", /\{[a-z]+\}/g],
  ["runs of two or more spaces", / {2,}/g],
  ["key combinations", /Ctrl\+[A-Za-z0-9+]+/g],
  ["middle dots", /·/g],
  ["screenshot programs", /grim\+slurp \(Wayland\)|spectacle|gnome-screenshot|flameshot|maim|scrot/g],
  ["product name", /Veilmark/g],
  ["English-only words", /\bBURN\b|\bREGIONS\b/g],
];

const sorted = (text, re) => (text.match(re) ?? []).sort();

const MEMBER_LINE = /^\s*("(?:[^"\\]|\\.)*")\s*:\s*("(?:[^"\\]|\\.)*")\s*,?\s*$/;

function load(code) {
  const raw = readFileSync(new URL(`${code}.json`, I18N_DIR), "utf8");
  const dict = JSON.parse(raw);
  const lines = raw.split("\n").map((l) => l.replace(/\r$/, "")).filter((l) => l.trim() !== "");
  assert.equal(lines[0].trim(), "{", `${code}: the object opens on its own line`);
  assert.equal(lines[lines.length - 1].trim(), "}", `${code}: the object closes on its own line`);
  const lineKeys = lines.slice(1, -1).map((line) => {
    const m = MEMBER_LINE.exec(line);
    assert.ok(m, `${code}: not one member on its own line: ${line}`);
    return JSON.parse(m[1]);
  });
  return { dict, lineKeys };
}

test("the key list holds 117 distinct texts", () => {
  assert.equal(KEYS.length, 117);
  assert.equal(new Set(KEYS).size, KEYS.length);
});

for (const code of CODES) {
  test(`${code}: one member per line, the listed keys in list order, no duplicates`, () => {
    const { dict, lineKeys } = load(code);
    const seen = new Set();
    for (const key of lineKeys) {
      assert.ok(!seen.has(key), `${code}: duplicate key ${JSON.stringify(key)}`);
      seen.add(key);
    }
    assert.deepEqual(lineKeys, KEYS);
    assert.deepEqual(Object.keys(dict), KEYS);
  });

  test(`${code}: every value is a non-empty text keeping its key's fixed pieces`, () => {
    const { dict } = load(code);
    for (const key of KEYS) {
      const value = dict[key];
      assert.equal(typeof value, "string", `${code}: ${JSON.stringify(key)}`);
      assert.notEqual(value.trim(), "", `${code}: empty value for ${JSON.stringify(key)}`);
      for (const [what, re] of KEPT) {
        assert.deepEqual(sorted(value, re), sorted(key, re),
          `${code}: ${what} differ in ${JSON.stringify(key)} → ${JSON.stringify(value)}`);
      }
      if (key.endsWith("…")) {
        assert.ok(value.endsWith("…"), `${code}: ${JSON.stringify(value)} lost its ellipsis`);
      }
    }
  });

  if (FIXED[code]) {
    test(`${code}: fixed translations`, () => {
      const { dict } = load(code);
      for (const [key, value] of Object.entries(FIXED[code])) {
        assert.equal(dict[key], value, `${code}: ${JSON.stringify(key)}`);
      }
    });
  }
}
