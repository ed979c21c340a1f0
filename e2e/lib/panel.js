// A real tray host: Debian's xfce4-panel with its status tray (which runs its own
// StatusNotifierWatcher), configured through a private xfconf store, and screenshots of
// the screen read from xwd and written as PNG.

import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { deflateSync } from 'node:zlib';

import { eventually, stop } from './harness.js';

const XFCONFD = '/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd';
export const PANEL_HEIGHT = 32;

// One panel along the top of the screen holding only the status tray.
function panelConfig() {
  return `<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="${PANEL_HEIGHT}"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
`;
}

// Starts xfconfd and xfce4-panel with the configuration in `home`'s XDG_CONFIG_HOME and
// waits until the panel's watcher reports a host. `dark` gives the panel the dark variant
// of the theme, as a desktop with a dark panel has.
export async function startPanel(home, bus, { dark = false } = {}) {
  const channels = join(home.env.XDG_CONFIG_HOME, 'xfce4', 'xfconf', 'xfce-perchannel-xml');
  mkdirSync(channels, { recursive: true });
  writeFileSync(join(channels, 'xfce4-panel.xml'), panelConfig());
  // Started here rather than activated by the bus, so that it reads this home.
  const xfconfd = spawn(XFCONFD, [], { env: home.env, stdio: 'ignore' });
  await eventually(() => nameHasOwner(bus, 'org.xfce.Xfconf'), 'xfconfd');
  const env = dark ? { ...home.env, GTK_THEME: 'Adwaita:dark' } : home.env;
  const panel = spawn('xfce4-panel', ['--disable-wm-check'], { env, stdio: 'ignore' });
  await eventually(async () => {
    if (panel.exitCode !== null) throw new Error(`xfce4-panel ended with ${panel.exitCode}`);
    if (!(await nameHasOwner(bus, 'org.kde.StatusNotifierWatcher'))) return false;
    const object = await bus.getProxyObject('org.kde.StatusNotifierWatcher', '/StatusNotifierWatcher');
    const properties = object.getInterface('org.freedesktop.DBus.Properties');
    const host = await properties.Get('org.kde.StatusNotifierWatcher', 'IsStatusNotifierHostRegistered');
    return host.value === true;
  }, 'the panel tray host');
  return {
    panel,
    // The bus names of the items registered with the panel's watcher.
    async items() {
      const object = await bus.getProxyObject('org.kde.StatusNotifierWatcher', '/StatusNotifierWatcher');
      const properties = object.getInterface('org.freedesktop.DBus.Properties');
      return (await properties.Get('org.kde.StatusNotifierWatcher', 'RegisteredStatusNotifierItems'))
        .value;
    },
    async stop() {
      try {
        execFileSync('xfce4-panel', ['--quit'], { env: home.env, stdio: 'ignore', timeout: 10000 });
      } catch {
        // Ended already.
      }
      await stop(panel);
      await stop(xfconfd);
      await eventually(async () => !(await nameHasOwner(bus, 'org.kde.StatusNotifierWatcher')),
        'the panel watcher to go');
    },
  };
}

async function nameHasOwner(bus, name) {
  const object = await bus.getProxyObject('org.freedesktop.DBus', '/org/freedesktop/DBus');
  return object.getInterface('org.freedesktop.DBus').NameHasOwner(name);
}

// The screen as {width, height, rgb(x, y)} from xwd (TrueColor, 24 or 32 bits a pixel).
export function screenshot() {
  const data = execFileSync('xwd', ['-root', '-silent'], { maxBuffer: 64 * 1024 * 1024 });
  const field = (i) => data.readUInt32BE(i * 4);
  const headerSize = field(0);
  const [width, height] = [field(4), field(5)];
  const byteOrder = field(7);
  const bitsPerPixel = field(11);
  const bytesPerLine = field(12);
  const colours = field(19);
  if (bitsPerPixel !== 32 && bitsPerPixel !== 24) throw new Error(`xwd: ${bitsPerPixel} bits a pixel`);
  const bytes = bitsPerPixel / 8;
  const start = headerSize + colours * 12;
  const rgb = (x, y) => {
    const i = start + y * bytesPerLine + x * bytes;
    const value = byteOrder === 0 ? data.readUIntLE(i, bytes) : data.readUIntBE(i, bytes);
    return [(value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff];
  };
  return { width, height, rgb };
}

// Writes the part {x, y, width, height} of a screenshot as an RGB PNG, each pixel `scale`
// times over.
export function savePng(shot, path, area = { x: 0, y: 0, width: shot.width, height: shot.height }) {
  const scale = area.scale ?? 1;
  const rows = [];
  for (let y = 0; y < area.height * scale; y += 1) {
    const row = Buffer.alloc(1 + area.width * scale * 3);
    for (let x = 0; x < area.width * scale; x += 1) {
      const [r, g, b] = shot.rgb(area.x + Math.floor(x / scale), area.y + Math.floor(y / scale));
      row[1 + x * 3] = r;
      row[2 + x * 3] = g;
      row[3 + x * 3] = b;
    }
    rows.push(row);
  }
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (bytes) => {
    let c = 0xffffffff;
    for (const byte of bytes) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, body) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(body.length, 0);
    head.write(type, 4, 'ascii');
    const tail = Buffer.alloc(4);
    tail.writeUInt32BE(crc(Buffer.concat([head.subarray(4), body])), 0);
    return Buffer.concat([head, body, tail]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(area.width * scale, 0);
  header.writeUInt32BE(area.height * scale, 4);
  header[8] = 8; // bit depth
  header[9] = 2; // RGB
  writeFileSync(
    path,
    Buffer.concat([
      Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
      chunk('IHDR', header),
      chunk('IDAT', deflateSync(Buffer.concat(rows))),
      chunk('IEND', Buffer.alloc(0)),
    ]),
  );
}

// The bounding box of the pixels in the panel strip for which `match([r, g, b])` holds, or
// null when there are none.
export function findInPanel(shot, match) {
  let box = null;
  for (let y = 0; y < PANEL_HEIGHT; y += 1) {
    for (let x = 0; x < shot.width; x += 1) {
      if (!match(shot.rgb(x, y))) continue;
      box = box ?? { left: x, top: y, right: x, bottom: y, count: 0 };
      box.left = Math.min(box.left, x);
      box.right = Math.max(box.right, x);
      box.top = Math.min(box.top, y);
      box.bottom = Math.max(box.bottom, y);
      box.count += 1;
    }
  }
  return box;
}

// The tray icon's own colours: the blue disc and the red count badge.
export const isDisc = ([r, g, b]) => b > 180 && r < 90 && g > 60 && g < 140;
export const isBadge = ([r, g, b]) => r > 180 && g < 90 && b < 90;
