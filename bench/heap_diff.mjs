// What grew between JS heap snapshots of the same page: object counts and
// sizes by kind of node (code, strings, closures, ...) and by constructor in
// each snapshot, and for the groups that grew most from the first to the
// last, who holds them. With three or more snapshots, what grew between the
// first two and stopped plateaus; what keeps growing grows with the events.
// Usage: node bench/heap_diff.mjs first.heapsnapshot second.heapsnapshot [more.heapsnapshot ...] [groups]
import { readFileSync } from 'node:fs';

function load(path) {
  const snap = JSON.parse(readFileSync(path, 'utf8'));
  const meta = snap.snapshot.meta;
  const nf = meta.node_fields.length;
  const ef = meta.edge_fields.length;
  const types = meta.node_types[0];
  const edgeTypes = meta.edge_types[0];
  const at = (fields, name) => fields.indexOf(name);
  const [nType, nName, nSize, nEdges] = ['type', 'name', 'self_size', 'edge_count'].map((f) => at(meta.node_fields, f));
  const [eType, eName, eTo] = ['type', 'name_or_index', 'to_node'].map((f) => at(meta.edge_fields, f));
  const { nodes, edges, strings } = snap;
  const count = nodes.length / nf;
  const group = (i) => `${types[nodes[i * nf + nType]]}:${strings[nodes[i * nf + nName]]}`.slice(0, 90);
  const groups = new Map();
  const kinds = new Map();
  const add = (map, key, size) => {
    const e = map.get(key) ?? { n: 0, size: 0 };
    e.n += 1;
    e.size += size;
    map.set(key, e);
  };
  for (let i = 0; i < count; i++) {
    const size = nodes[i * nf + nSize];
    add(groups, group(i), size);
    add(kinds, types[nodes[i * nf + nType]], size);
  }
  // Who holds each node: the first few retainers by group and edge.
  const holders = (wanted) => {
    const out = new Map();
    let edge = 0;
    for (let i = 0; i < count; i++) {
      const from = group(i);
      for (let k = 0; k < nodes[i * nf + nEdges]; k++, edge++) {
        const type = edgeTypes[edges[edge * ef + eType]];
        if (type === 'weak') continue;
        const to = edges[edge * ef + eTo] / nf;
        const g = group(to);
        if (!wanted.has(g)) continue;
        const raw = edges[edge * ef + eName];
        const name = type === 'element' || type === 'hidden' ? `[${type}]` : strings[raw];
        const key = `${from} .${name}`.slice(0, 110);
        const m = out.get(g) ?? new Map();
        m.set(key, (m.get(key) ?? 0) + 1);
        out.set(g, m);
      }
    }
    return out;
  };
  return { groups, kinds, holders, total: count };
}

const args = process.argv.slice(2);
const shown = args.length > 2 && /^\d+$/.test(args[args.length - 1]) ? Number(args.pop()) : 30;
if (args.length < 2) {
  console.error('usage: node bench/heap_diff.mjs first.heapsnapshot second.heapsnapshot [more ...] [groups]');
  process.exit(2);
}
const snaps = args.map(load);
const first = snaps[0];
const last = snaps[snaps.length - 1];
const none = { n: 0, size: 0 };

// Rows of every key in any snapshot, sorted by what the last holds more than the first.
function rows(of) {
  const keys = new Set(snaps.flatMap((s) => [...s[of].keys()]));
  const out = [...keys].map((g) => ({ g, per: snaps.map((s) => s[of].get(g) ?? none) }));
  for (const r of out) r.ds = r.per[r.per.length - 1].size - r.per[0].size;
  return out.filter((r) => r.per.some((e) => e.n !== r.per[0].n || e.size !== r.per[0].size)).sort((x, y) => y.ds - x.ds);
}
const kib = (bytes) => (bytes / 1024).toFixed(1).padStart(9);
const table = (title, list) => {
  console.log(`\n${title}: KiB / count in each snapshot, then last - first`);
  for (const r of list) {
    const cells = r.per.map((e) => `${kib(e.size)} ${String(e.n).padStart(7)}`).join(' |');
    const dn = r.per[r.per.length - 1].n - r.per[0].n;
    console.log(`${cells} | ${kib(r.ds)} ${String(dn).padStart(7)}  ${r.g}`);
  }
};
console.log(`nodes ${snaps.map((s) => s.total).join(' -> ')}`);
table('by kind of node', rows('kinds'));
const top = rows('groups').slice(0, shown);
table('by constructor', top);

const wanted = new Set(
  top
    .filter((r) => r.per[r.per.length - 1].n > r.per[0].n)
    .slice(0, 12)
    .map((r) => r.g),
);
const heldBefore = first.holders(wanted);
const heldAfter = last.holders(wanted);
for (const g of wanted) {
  const now = heldAfter.get(g) ?? new Map();
  const then = heldBefore.get(g) ?? new Map();
  const grown = [...now].map(([k, n]) => [k, n - (then.get(k) ?? 0)]).filter(([, d]) => d > 0);
  grown.sort((x, y) => y[1] - x[1]);
  console.log(`\n${g} held more by (last against first):`);
  for (const [k, d] of grown.slice(0, 6)) console.log(`  +${d}  ${k}`);
}
