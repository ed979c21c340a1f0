// A stand-in StatusNotifierWatcher on the session bus, and ways to talk to the tray item
// that registers with it, as a desktop's tray host would.

import dbus from 'dbus-next';

const { Interface } = dbus.interface;
const WATCHER = 'org.kde.StatusNotifierWatcher';
const ITEM = 'org.kde.StatusNotifierItem';

class Watcher extends Interface {
  constructor() {
    super(WATCHER);
    this.items = [];
    this.listeners = [];
  }
  RegisterStatusNotifierItem(service) {
    if (!this.items.includes(service)) this.items.push(service);
    for (const listener of this.listeners.splice(0)) listener(service);
  }
  RegisterStatusNotifierHost() {}
  get RegisteredStatusNotifierItems() {
    return this.items;
  }
  get IsStatusNotifierHostRegistered() {
    return true;
  }
  get ProtocolVersion() {
    return 0;
  }
}
Watcher.configureMembers({
  methods: {
    RegisterStatusNotifierItem: { inSignature: 's', outSignature: '' },
    RegisterStatusNotifierHost: { inSignature: 's', outSignature: '' },
  },
  properties: {
    RegisteredStatusNotifierItems: { signature: 'as', access: 'read' },
    IsStatusNotifierHostRegistered: { signature: 'b', access: 'read' },
    ProtocolVersion: { signature: 'i', access: 'read' },
  },
});

export async function startWatcher() {
  const bus = dbus.sessionBus();
  const watcher = new Watcher();
  bus.export('/StatusNotifierWatcher', watcher);
  await bus.requestName(WATCHER, 0);
  return {
    bus,
    // Forgets the items registered so far.
    reset() {
      watcher.items = [];
    },
    // The bus name of the first item registered since the last reset.
    registered(ms = 20000) {
      if (watcher.items.length) return Promise.resolve(watcher.items[0]);
      return new Promise((done, fail) => {
        const timer = setTimeout(() => fail(new Error('no tray item registered')), ms);
        watcher.listeners.push((service) => {
          clearTimeout(timer);
          done(service);
        });
      });
    },
    async close() {
      try {
        await bus.releaseName(WATCHER);
      } catch {
        // Gone with the bus.
      }
      bus.disconnect();
    },
  };
}

export async function trayItem(bus, service) {
  const object = await bus.getProxyObject(service, '/StatusNotifierItem');
  const item = object.getInterface(ITEM);
  const properties = object.getInterface('org.freedesktop.DBus.Properties');
  const menuPath = (await properties.Get(ITEM, 'Menu')).value;
  const menuObject = await bus.getProxyObject(service, menuPath);
  const menu = menuObject.getInterface('com.canonical.dbusmenu');
  // The change signals received so far, by name.
  const signals = [];
  for (const name of ['NewIcon', 'NewTitle', 'NewToolTip', 'XAyatanaNewLabel'])
    item.on(name, () => signals.push(name));
  return {
    signals,
    activate: () => item.Activate(0, 0),
    property: async (name) => (await properties.Get(ITEM, name)).value,
    // The menu's items as {id, label}.
    async menuItems() {
      const [, layout] = await menu.GetLayout(0, -1, []);
      const children = layout[2] ?? [];
      return children.map((child) => {
        const [id, props] = child.value;
        return { id, label: props.label?.value };
      });
    },
    async click(label) {
      const entry = (await this.menuItems()).find((i) => i.label === label);
      if (!entry) throw new Error(`no menu item ${label}`);
      await menu.Event(entry.id, 'clicked', new dbus.Variant('s', ''), 0);
    },
  };
}

// The program's application id, which is also its bus name while it runs.
export const APP_ID = 'com.varnstead.tolvi';

// Whether a bus name has an owner.
export async function nameHasOwner(bus, name) {
  const object = await bus.getProxyObject('org.freedesktop.DBus', '/org/freedesktop/DBus');
  return object.getInterface('org.freedesktop.DBus').NameHasOwner(name);
}

// Waits until the program that owns `name` has ended. WebKitWebDriver ends the program it
// started when its session closes, but not when it is stopped first: then end it here.
export async function programEnded(bus, name, eventually) {
  try {
    await eventually(async () => !(await nameHasOwner(bus, name)), `${name} to end`);
  } catch {
    const daemon = (await bus.getProxyObject('org.freedesktop.DBus', '/org/freedesktop/DBus'))
      .getInterface('org.freedesktop.DBus');
    try {
      process.kill(await daemon.GetConnectionUnixProcessID(name), 'SIGTERM');
    } catch {
      // Gone meanwhile.
    }
    await eventually(async () => !(await nameHasOwner(bus, name)), `${name} to end`);
  }
}

// Waits until the program has left the bus after its window closed: one instance per bus,
// so a program started next must not find this one still running.
export async function tolviEnded(bus, eventually) {
  await eventually(async () => !(await nameHasOwner(bus, APP_ID)), 'tolvi to end');
}

// Ends what a test file started, whichever parts of it did start.
export async function endFile({ window, bus, runtime, home }, { eventually, stop }) {
  await window?.close();
  if (bus) {
    await tolviEnded(bus, eventually);
    bus.disconnect();
  }
  await stop(runtime?.child);
  home?.remove();
}
