// The page's modules import one way: main, then flows, then ui, store and api,
// then wire and format. No circles, and no import of a file that is not there.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { init, parse } from 'es-module-lexer';

const SRC = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'src');

// What each part may import. The order: main, then flows, then ui, store
// and api (ui renders from store; neither calls the other way), then wire
// and format. A folder's modules may import their neighbours.
const PARTS = ['main.js', 'flows/', 'ui/', 'store.js', 'api.js', 'wire.js', 'format.js'];
const MAY_IMPORT = {
  'main.js': ['flows/', 'ui/', 'store.js', 'api.js', 'wire.js', 'format.js'],
  'flows/': ['flows/', 'ui/', 'store.js', 'api.js', 'wire.js', 'format.js'],
  'ui/': ['ui/', 'store.js', 'wire.js', 'format.js'],
  'store.js': [],
  'api.js': ['wire.js'],
  'wire.js': [],
  'format.js': [],
};

function partOf(module) {
  const part = PARTS.find((name) => (name.endsWith('/') ? module.startsWith(name) : module === name));
  assert.ok(part, `${module} belongs to no part of the page`);
  return part;
}

function modules(dir = SRC) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) return modules(full);
    return entry.name.endsWith('.js') ? [path.relative(SRC, full).split(path.sep).join('/')] : [];
  });
}

// module -> the modules it imports, as paths under src/.
async function importGraph() {
  await init;
  const graph = new Map();
  for (const module of modules()) {
    const source = fs.readFileSync(path.join(SRC, module), 'utf8');
    const [imports] = parse(source, module);
    graph.set(module, imports.map((entry) => {
      assert.equal(entry.type, 'static', `${module}: only static imports (${entry.specifier})`);
      assert.match(entry.specifier, /^\.\.?\//, `${module}: imports only page files (${entry.specifier})`);
      return path.posix.normalize(path.posix.join(path.posix.dirname(module), entry.specifier));
    }));
  }
  return graph;
}

// The arrows against the order and the circles of a graph, as text.
function faults(graph) {
  const found = [];
  for (const [from, targets] of graph) {
    for (const to of targets) {
      if (!graph.has(to)) {
        found.push(`${from} imports ${to}, which is not there`);
        continue;
      }
      if (!MAY_IMPORT[partOf(from)].includes(partOf(to))) found.push(`${from} -> ${to} runs against the order`);
    }
  }
  const state = new Map(); // module -> 'open' while on the path, 'done' after
  const visit = (module, trail) => {
    if (state.get(module) === 'done' || !graph.has(module)) return;
    if (state.get(module) === 'open') {
      found.push(`circle: ${[...trail.slice(trail.indexOf(module)), module].join(' -> ')}`);
      return;
    }
    state.set(module, 'open');
    for (const next of graph.get(module)) visit(next, [...trail, module]);
    state.set(module, 'done');
  };
  for (const module of graph.keys()) visit(module, []);
  return found;
}

test('the rule itself finds a circle and an arrow against the order', () => {
  const graph = new Map([
    ['main.js', ['flows/a.js']],
    ['flows/a.js', ['flows/b.js', 'wire.js']],
    ['flows/b.js', ['flows/a.js']],
    ['wire.js', ['ui/dom.js']],
    ['ui/dom.js', []],
  ]);
  assert.deepEqual(faults(graph), [
    'wire.js -> ui/dom.js runs against the order',
    'circle: flows/a.js -> flows/b.js -> flows/a.js',
  ]);
  assert.deepEqual(faults(new Map([['api.js', ['store.js']], ['store.js', []]])), ['api.js -> store.js runs against the order']);
  assert.deepEqual(faults(new Map([['ui/a.js', ['api.js']], ['api.js', []]])), ['ui/a.js -> api.js runs against the order']);
  assert.deepEqual(faults(new Map([['main.js', ['gone.js']]])), ['main.js imports gone.js, which is not there']);
});

test('the page\'s modules import one way, with no circles', async () => {
  const graph = await importGraph();
  assert.ok(graph.has('main.js'));
  assert.deepEqual(faults(graph), []);
  // Every module is loaded: none lies unused beside the rest.
  const reached = new Set();
  const reach = (module) => {
    if (reached.has(module)) return;
    reached.add(module);
    for (const next of graph.get(module) ?? []) reach(next);
  };
  reach('main.js');
  assert.deepEqual([...graph.keys()].filter((module) => !reached.has(module)), []);
});

test('index.html loads main.js as a module and hints every module for preloading', async () => {
  const html = fs.readFileSync(path.join(SRC, 'index.html'), 'utf8');
  assert.deepEqual([...html.matchAll(/<script\b[^>]*>/g)].map((m) => m[0]), ['<script type="module" src="main.js">']);
  const hinted = [...html.matchAll(/<link rel="modulepreload" href="([^"]+)">/g)].map((m) => m[1]);
  assert.deepEqual([...hinted].sort(), [...(await importGraph()).keys()].sort());
});
