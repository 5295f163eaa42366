// What grew between two JS heap snapshots of the same page: object counts
// and sizes by constructor, and for the groups that grew most, who holds them.
// Usage: node bench/heap_diff.mjs before.heapsnapshot after.heapsnapshot [groups]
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
  for (let i = 0; i < count; i++) {
    const g = group(i);
    const e = groups.get(g) ?? { n: 0, size: 0 };
    e.n += 1;
    e.size += nodes[i * nf + nSize];
    groups.set(g, e);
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
  return { groups, holders, total: count };
}

const [a, b, shown = '30'] = process.argv.slice(2);
const before = load(a);
const after = load(b);
const rows = [];
for (const [g, e] of after.groups) {
  const o = before.groups.get(g) ?? { n: 0, size: 0 };
  if (e.n !== o.n || e.size !== o.size) rows.push({ g, dn: e.n - o.n, ds: e.size - o.size, n: e.n });
}
for (const [g, o] of before.groups) if (!after.groups.has(g)) rows.push({ g, dn: -o.n, ds: -o.size, n: 0 });
rows.sort((x, y) => y.ds - x.ds);
console.log(`nodes ${before.total} -> ${after.total}`);
console.log('   +bytes   +count    count  group');
const top = rows.slice(0, Number(shown));
for (const r of top) console.log(`${String(r.ds).padStart(9)} ${String(r.dn).padStart(8)} ${String(r.n).padStart(8)}  ${r.g}`);
const wanted = new Set(top.filter((r) => r.dn > 0).slice(0, 12).map((r) => r.g));
const heldBefore = before.holders(wanted);
const heldAfter = after.holders(wanted);
for (const g of wanted) {
  const now = heldAfter.get(g) ?? new Map();
  const then = heldBefore.get(g) ?? new Map();
  const grown = [...now].map(([k, n]) => [k, n - (then.get(k) ?? 0)]).filter(([, d]) => d > 0);
  grown.sort((x, y) => y[1] - x[1]);
  console.log(`\n${g} held more by:`);
  for (const [k, d] of grown.slice(0, 6)) console.log(`  +${d}  ${k}`);
}
