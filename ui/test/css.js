// A small reader for the app's own style sheet: rules with their selectors, declarations
// and enclosing at-rule, and the key-frame blocks. Enough for plain CSS without nesting.
import { readFileSync } from "node:fs";

function matchingBrace(text, open) {
  let depth = 0;
  let quote = null;
  for (let i = open; i < text.length; i++) {
    const c = text[i];
    if (quote) {
      if (c === "\\") i++;
      else if (c === quote) quote = null;
    } else if (c === '"' || c === "'") quote = c;
    else if (c === "{") depth++;
    else if (c === "}" && --depth === 0) return i;
  }
  throw new Error(`unbalanced braces from offset ${open}`);
}

// Splits on `separator` outside parentheses and quotes.
function splitTopLevel(text, separator) {
  const parts = [];
  let depth = 0;
  let quote = null;
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quote) {
      if (c === "\\") i++;
      else if (c === quote) quote = null;
    } else if (c === '"' || c === "'") quote = c;
    else if (c === "(" || c === "[") depth++;
    else if (c === ")" || c === "]") depth--;
    else if (c === separator && depth === 0) {
      parts.push(text.slice(start, i));
      start = i + 1;
    }
  }
  parts.push(text.slice(start));
  return parts.map((p) => p.trim()).filter(Boolean);
}

// One spelling per value: single blanks, none inside brackets or around commas and slashes.
export function normalizeValue(value) {
  return value
    .trim()
    .replace(/\s+/g, " ")
    .replace(/\s*([(),/])\s*/g, "$1")
    .replace(/(^|[^\d.])0\.(\d)/g, "$1.$2")
    .toLowerCase();
}

export function normalizeSelector(selector) {
  return selector.trim().replace(/\s+/g, " ").replace(/'/g, '"');
}

function parseDeclarations(body) {
  const declarations = [];
  for (const part of splitTopLevel(body, ";")) {
    const colon = part.indexOf(":");
    if (colon < 0) throw new Error(`not a declaration: ${part}`);
    const property = part.slice(0, colon).trim().toLowerCase();
    let value = part.slice(colon + 1).trim();
    const important = /!important$/i.test(value);
    if (important) value = value.replace(/\s*!important$/i, "");
    declarations.push({ property, value, important });
  }
  return declarations;
}

function parseBlock(text, atRule, out) {
  let i = 0;
  while (i < text.length) {
    const open = text.indexOf("{", i);
    if (open < 0) {
      if (text.slice(i).trim()) throw new Error(`stray text: ${text.slice(i).trim()}`);
      return;
    }
    const prelude = text.slice(i, open).trim();
    const close = matchingBrace(text, open);
    const body = text.slice(open + 1, close);
    if (prelude.startsWith("@keyframes")) {
      const name = prelude.slice("@keyframes".length).trim();
      const frames = [];
      parseBlock(body, prelude, frames);
      out.keyframes?.set(name, frames);
    } else if (prelude.startsWith("@")) {
      parseBlock(body, prelude.replace(/\s+/g, " "), out);
    } else {
      out.push({
        selectors: splitTopLevel(prelude, ",").map(normalizeSelector),
        declarations: parseDeclarations(body),
        atRule,
      });
    }
    i = close + 1;
  }
}

export function parseCss(source) {
  const rules = [];
  rules.keyframes = new Map();
  parseBlock(source.replace(/\/\*[\s\S]*?\*\//g, ""), null, rules);
  return { rules, keyframes: rules.keyframes };
}

const IMPORT = /^\s*@import\s+"([^"]+)"\s*;\s*$/gm;

// The sheet with its imports inlined in place, as the page build does, and the files read in
// that order; each file once.
export function readSheet(url, files = []) {
  const key = String(url);
  if (files.includes(key)) throw new Error(`${key} imported twice`);
  files.push(key);
  const text = readFileSync(url, "utf8").replace(IMPORT, (_, target) => readSheet(new URL(target, url), files).source);
  return { source: text, files };
}
