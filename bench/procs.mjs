// What the benchmarks read about processes: trees, memory and CPU time from /proc.

import { readFileSync, readdirSync } from 'node:fs';

function childrenOf() {
  const map = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!map.has(ppid)) map.set(ppid, []);
      map.get(ppid).push(Number(entry));
    } catch {
      // Gone meanwhile.
    }
  }
  return map;
}

// The process and all its descendants.
export function tree(pid) {
  const map = childrenOf();
  const out = [];
  const walk = (p) => {
    out.push(p);
    for (const c of map.get(p) ?? []) walk(c);
  };
  walk(pid);
  return out;
}

export function commandName(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return undefined;
  }
}

// PSS and USS (private clean + private dirty) of the process tree in MB, and each process's
// "name PSS/USS".
export function memory(pid) {
  let pss = 0;
  let uss = 0;
  const each = [];
  for (const p of tree(pid)) {
    try {
      const text = readFileSync(`/proc/${p}/smaps_rollup`, 'utf8');
      const kb = (key) => Number(new RegExp(`^${key}:\\s+(\\d+)`, 'm').exec(text)?.[1] ?? 0);
      const own = kb('Private_Clean') + kb('Private_Dirty');
      pss += kb('Pss');
      uss += own;
      each.push(`${commandName(p)} ${Math.round(kb('Pss') / 1024)}/${Math.round(own / 1024)}`);
    } catch {
      // A process without a readable map (gone, or a kernel thread).
    }
  }
  return { pss: pss / 1024, uss: uss / 1024, each };
}

// What a process holds privately (private clean + private dirty, MB), by kind of mapping:
// unnamed read-write mappings (the script engine's heaps and WebKit's allocator), the C
// library's heap, unnamed executable mappings (compiled script code), and files (libraries,
// fonts).
export function privateKinds(pid) {
  const kinds = { anon: 0, heap: 0, code: 0, files: 0 };
  let kind;
  for (const line of readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
    const head = /^[0-9a-f]+-[0-9a-f]+ (\S+) \S+ \S+ \S+\s*(.*)$/.exec(line);
    if (head) {
      const [, perms, name] = head;
      if (name === '[heap]') kind = 'heap';
      else if (name === '') kind = perms.includes('x') ? 'code' : 'anon';
      else kind = name.startsWith('/') ? 'files' : undefined;
      continue;
    }
    const m = /^Private_(?:Clean|Dirty):\s+(\d+)/.exec(line);
    if (m && kind) kinds[kind] += Number(m[1]) / 1024;
  }
  return kinds;
}

const ticksPerSecond = 100;
export function cpuSeconds(pids) {
  let ticks = 0;
  for (const p of pids) {
    try {
      const stat = readFileSync(`/proc/${p}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      ticks += Number(fields[11]) + Number(fields[12]);
    } catch {
      // Gone meanwhile.
    }
  }
  return ticks / ticksPerSecond;
}

// Voluntary and involuntary switches of every thread of the process so far.
export function contextSwitches(pid) {
  let total = 0;
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    try {
      const text = readFileSync(`/proc/${pid}/task/${task}/status`, 'utf8');
      for (const m of text.matchAll(/^(?:non)?voluntary_ctxt_switches:\s+(\d+)/gm)) total += Number(m[1]);
    } catch {
      // Ended meanwhile.
    }
  }
  return total;
}
