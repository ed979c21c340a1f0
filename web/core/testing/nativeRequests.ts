// Test helper: models how the native side decodes a page request, learnt from the
// shared fixture of request cases (src/bridge/tests/fixtures/requests.json). A member the
// native decoder does not read for an operation is silently ignored there, so a request
// carrying one is a page bug: decodeAsNative throws on it, and on a member whose JSON
// type the fixture never shows.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

export interface RequestCase {
  readonly name: string;
  readonly request: Record<string, unknown>;
  readonly expect: Record<string, unknown>;
}

type JsonType = 'string' | 'number' | 'boolean' | 'null' | 'object' | 'array';

interface Shape {
  readonly types: Set<JsonType>;
  readonly members: Map<string, Shape>;
}

// A path, not a URL: under jsdom the global URL is not the one node:fs accepts.
const fixturePath = join(import.meta.dirname, '../../../src/bridge/tests/fixtures/requests.json');

let cached: readonly RequestCase[] | undefined;

export function requestCases(): readonly RequestCase[] {
  cached ??= JSON.parse(readFileSync(fixturePath, 'utf8')) as RequestCase[];
  return cached;
}

function typeOf(value: unknown): JsonType {
  if (value === null) return 'null';
  if (Array.isArray(value)) return 'array';
  return typeof value as JsonType;
}

function learn(shape: Shape, value: unknown): void {
  shape.types.add(typeOf(value));
  if (typeOf(value) !== 'object') return;
  for (const [key, child] of Object.entries(value as Record<string, unknown>)) {
    let inner = shape.members.get(key);
    if (inner === undefined) {
      inner = { types: new Set(), members: new Map() };
      shape.members.set(key, inner);
    }
    learn(inner, child);
  }
}

let shapes: Map<string, Shape> | undefined;

function shapeOf(op: string): Shape | undefined {
  if (shapes === undefined) {
    shapes = new Map();
    for (const entry of requestCases()) {
      const key = String(entry.expect.op);
      let shape = shapes.get(key);
      if (shape === undefined) {
        shape = { types: new Set(), members: new Map() };
        shapes.set(key, shape);
      }
      learn(shape, entry.expect);
    }
  }
  return shapes.get(op);
}

function check(shape: Shape, value: unknown, path: string): void {
  const type = typeOf(value);
  // Optional members are absent-or-null on the native side.
  if (type === 'null' && path.split('.').length === 2) return;
  if (!shape.types.has(type)) {
    throw new Error(`${path}: ${type} where the native side reads ${[...shape.types].join(' or ')}`);
  }
  if (type !== 'object') return;
  for (const [key, child] of Object.entries(value as Record<string, unknown>)) {
    const inner = shape.members.get(key);
    if (inner === undefined) throw new Error(`${path}.${key}: not a member the native side reads`);
    check(inner, child, `${path}.${key}`);
  }
}

function fill(shape: Shape, value: unknown): unknown {
  if (typeOf(value) !== 'object') return value;
  const given = value as Record<string, unknown>;
  const decoded: Record<string, unknown> = { ...given };
  for (const [key, inner] of shape.members) {
    if (given[key] === undefined && inner.types.has('null')) decoded[key] = null;
    else if (given[key] !== undefined) decoded[key] = fill(inner, given[key]);
  }
  return decoded;
}

// The members the native side decodes from the request: every member it reads for the
// operation, absent optional ones as null and snapshot as false.
export function decodeAsNative(request: Record<string, unknown>): Record<string, unknown> {
  const op = request.op;
  const shape = typeof op === 'string' ? shapeOf(op) : undefined;
  if (shape === undefined) throw new Error(`unknown operation ${JSON.stringify(op)}`);
  check(shape, request, String(op));
  const decoded: Record<string, unknown> = {};
  for (const [key, inner] of shape.members) {
    const value = request[key];
    decoded[key] = value === undefined || value === null ? (key === 'snapshot' ? false : null) : fill(inner, value);
  }
  return decoded;
}
