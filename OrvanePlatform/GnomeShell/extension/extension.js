// Orvane's part inside GNOME Shell. GNOME gives an ordinary client no way to
// watch the held modifiers, move another application's window or draw above
// every window, so the Orvane app asks this extension over the session bus:
// one interface, app.orvane.Shell at /app/orvane/Shell, that answers only the
// Orvane binary this copy was installed for (its path is the metadata's
// "orvane-binary", written at install time).
import Clutter from 'gi://Clutter';
import Gio from 'gi://Gio';
import GLib from 'gi://GLib';
import Meta from 'gi://Meta';
import St from 'gi://St';

import * as Config from 'resource:///org/gnome/shell/misc/config.js';
import * as Main from 'resource:///org/gnome/shell/ui/main.js';
import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';

import {OrvaneTray} from './tray.js';

const BUS_NAME = 'app.orvane.Shell';
const OBJECT_PATH = '/app/orvane/Shell';
const INTERFACE_NAME = 'app.orvane.Shell';
const INTERFACE_VERSION = 1;
const ERROR_ACCESS_DENIED = `${INTERFACE_NAME}.Error.AccessDenied`;
const ERROR_FAILED = `${INTERFACE_NAME}.Error.Failed`;

// How the held modifiers are followed while Orvane watches them. The stage's
// captured-event does not see keys while an application has the focus, so
// the seat's state is read instead: whenever the seat's keymap says its
// state changed (Mutter's keymap does, for every modifier, whatever has the
// focus), and by a slow poll that catches a change it did not tell. While a
// chord is held, the pointer is read whenever the cursor moves and by a fast
// poll. A fast poll all the time cost the Shell more than 1 % of a core.
const SLOW_POLL_MS = 250;
const FAST_POLL_MS = 10;

// How long the keys of a new virtual keyboard wait for the clients to take it.
const NEW_KEYBOARD_SETTLE_MS = 200;

// One window: id, title, wm_class, pid, frame x y width height, workspace
// (-1 on every workspace), flags (WindowFlag).
const WINDOW = '(tssuiiiiiu)';

// The bits of a window's flags.
const WindowFlag = {
    minimized: 1 << 0,
    above: 1 << 1,
    maximized: 1 << 2, // both ways
    fullscreen: 1 << 3,
    focused: 1 << 4,
    showing: 1 << 5, // shown by the Shell, on the active workspace and not minimised
    movable: 1 << 6,
    resizable: 1 << 7,
};

// The modifiers handed on: Shift, Control, Alt (Mod1), Super (Mod4 and the
// virtual Super bit), Hyper.
const MODIFIER_MASK = Clutter.ModifierType.SHIFT_MASK | Clutter.ModifierType.CONTROL_MASK |
    Clutter.ModifierType.MOD1_MASK | Clutter.ModifierType.MOD4_MASK | Clutter.ModifierType.SUPER_MASK |
    Clutter.ModifierType.HYPER_MASK;

const MANAGED_TYPES = new Set([Meta.WindowType.NORMAL, Meta.WindowType.DIALOG, Meta.WindowType.MODAL_DIALOG,
    Meta.WindowType.UTILITY]);

const INTERFACE_XML = `<node>
  <interface name="${INTERFACE_NAME}">
    <method name="Status"><arg type="a{sv}" direction="out" name="status"/></method>
    <method name="Windows"><arg type="a${WINDOW}" direction="out" name="windows"/></method>
    <method name="Window">
      <arg type="t" direction="in" name="id"/><arg type="a${WINDOW}" direction="out" name="window"/>
    </method>
    <method name="MoveResize">
      <arg type="t" direction="in" name="id"/>
      <arg type="i" direction="in" name="x"/><arg type="i" direction="in" name="y"/>
      <arg type="i" direction="in" name="width"/><arg type="i" direction="in" name="height"/>
      <arg type="b" direction="out" name="done"/>
    </method>
    <method name="Move">
      <arg type="t" direction="in" name="id"/>
      <arg type="i" direction="in" name="x"/><arg type="i" direction="in" name="y"/>
      <arg type="b" direction="out" name="done"/>
    </method>
    <method name="Activate"><arg type="t" direction="in" name="id"/><arg type="b" direction="out" name="done"/></method>
    <method name="Maximize"><arg type="t" direction="in" name="id"/><arg type="b" direction="out" name="done"/></method>
    <method name="Unmaximize"><arg type="t" direction="in" name="id"/><arg type="b" direction="out" name="done"/></method>
    <method name="Minimize"><arg type="t" direction="in" name="id"/><arg type="b" direction="out" name="done"/></method>
    <method name="Monitors"><arg type="a(iiiiiiiib)" direction="out" name="monitors"/></method>
    <method name="Pointer">
      <arg type="i" direction="out" name="x"/><arg type="i" direction="out" name="y"/>
      <arg type="u" direction="out" name="modifiers"/>
    </method>
    <method name="Watch">
      <arg type="b" direction="in" name="modifiers"/><arg type="b" direction="in" name="windows"/>
      <arg type="au" direction="in" name="chords"/>
    </method>
    <method name="ShowPreview">
      <arg type="i" direction="in" name="x"/><arg type="i" direction="in" name="y"/>
      <arg type="i" direction="in" name="width"/><arg type="i" direction="in" name="height"/>
    </method>
    <method name="HidePreview"/>
    <method name="ShowTray"><arg type="b" direction="in" name="shown"/></method>
    <method name="PointerMoveTo">
      <arg type="d" direction="in" name="x"/><arg type="d" direction="in" name="y"/>
    </method>
    <method name="PointerButton">
      <arg type="u" direction="in" name="button"/><arg type="b" direction="in" name="pressed"/>
    </method>
    <method name="Key">
      <arg type="u" direction="in" name="keyval"/><arg type="b" direction="in" name="pressed"/>
    </method>
    <method name="TypeText"><arg type="s" direction="in" name="text"/></method>
    <method name="ClipboardText">
      <arg type="b" direction="out" name="has"/><arg type="s" direction="out" name="text"/>
    </method>
    <method name="SetClipboardText"><arg type="s" direction="in" name="text"/></method>
    <signal name="ModifiersChanged">
      <arg type="u" name="modifiers"/><arg type="i" name="x"/><arg type="i" name="y"/>
    </signal>
    <signal name="PointerMoved"><arg type="i" name="x"/><arg type="i" name="y"/></signal>
    <signal name="WindowAdded"><arg type="${WINDOW}" name="window"/></signal>
    <signal name="WindowRemoved"><arg type="t" name="id"/></signal>
    <signal name="WindowMoved">
      <arg type="t" name="id"/><arg type="i" name="x"/><arg type="i" name="y"/>
      <arg type="i" name="width"/><arg type="i" name="height"/>
    </signal>
    <signal name="WindowRetitled"><arg type="t" name="id"/><arg type="s" name="title"/></signal>
    <signal name="WindowFocused"><arg type="t" name="id"/></signal>
    <signal name="MonitorsChanged"/>
  </interface>
</node>`;

function isMaximized(window) {
    return window.maximized_horizontally && window.maximized_vertically;
}

// Mutter 49 dropped the flags argument of maximize and unmaximize.
function setMaximized(window, maximized) {
    const takesFlags = !Meta.Window.prototype.set_maximize_flags;
    if (maximized)
        takesFlags ? window.maximize(Meta.MaximizeFlags.BOTH) : window.maximize();
    else
        takesFlags ? window.unmaximize(Meta.MaximizeFlags.BOTH) : window.unmaximize();
}

function isManaged(window) {
    return window && !window.is_override_redirect() && MANAGED_TYPES.has(window.get_window_type());
}

function managedWindows() {
    return global.display.sort_windows_by_stacking(global.display.list_all_windows()).filter(isManaged);
}

function findWindow(id) {
    return managedWindows().find(w => w.get_id() === id) ?? null;
}

function windowFlags(window) {
    const active = global.workspace_manager.get_active_workspace();
    const onActive = window.is_on_all_workspaces() || window.get_workspace() === active;
    let flags = 0;
    if (window.minimized) flags |= WindowFlag.minimized;
    if (window.is_above()) flags |= WindowFlag.above;
    if (isMaximized(window)) flags |= WindowFlag.maximized;
    if (window.is_fullscreen()) flags |= WindowFlag.fullscreen;
    if (window.has_focus()) flags |= WindowFlag.focused;
    // A new window is hidden until the Shell first shows it, where it places
    // it: its frame until then is not where it will be drawn.
    if (onActive && !window.minimized && window.showing_on_its_workspace() && !window.is_hidden())
        flags |= WindowFlag.showing;
    if (window.allows_move()) flags |= WindowFlag.movable;
    if (window.allows_resize()) flags |= WindowFlag.resizable;
    return flags;
}

function windowTuple(window) {
    const r = window.get_frame_rect();
    const workspace = window.is_on_all_workspaces() ? -1 : (window.get_workspace()?.index() ?? -1);
    return [window.get_id(), window.get_title() ?? '', window.get_wm_class() ?? '', Math.max(window.get_pid(), 0),
        r.x, r.y, r.width, r.height, workspace, windowFlags(window)];
}

// Asks a window for a frame: all of it, or its position alone.
function applyFrame(window, frame) {
    if (frame.width === undefined)
        window.move_frame(true, frame.x, frame.y);
    else
        window.move_resize_frame(true, frame.x, frame.y, frame.width, frame.height);
}

// Mutter places a new window as it first shows it. A frame asked between
// the window's creation and then keeps its size but, in some versions (48),
// loses its position to the placement. Each window is followed from its
// creation until it first shows, and what was asked meanwhile is asked again
// then, the last position with the last size.
class FirstPlacements {
    constructor() {
        this._unshown = new Map();
        this._createdId = global.display.connect('window-created', (_display, window) => this._follow(window));
    }

    destroy() {
        global.display.disconnect(this._createdId);
        for (const window of [...this._unshown.keys()])
            this._forget(window);
    }

    request(window, frame) {
        const pending = this._unshown.get(window);
        if (pending)
            pending.frame = {...pending.frame, ...frame};
        applyFrame(window, frame);
    }

    _follow(window) {
        const pending = {frame: null, signals: []};
        pending.signals = [
            window.connect('shown', () => {
                this._forget(window);
                if (pending.frame && !window.is_fullscreen())
                    applyFrame(window, pending.frame);
            }),
            window.connect('unmanaging', () => this._forget(window)),
        ];
        this._unshown.set(window, pending);
    }

    _forget(window) {
        this._unshown.get(window)?.signals.forEach(id => window.disconnect(id));
        this._unshown.delete(window);
    }
}

// Whether a caller is the Orvane binary this copy was installed for: its pid
// through the bus, then /proc/PID/exe. A connection's pid never changes, so
// it is asked once per unique name; the executable is read on every call, as
// a process may exec another program and keep the connection.
class CallerGate {
    constructor(binary) {
        this._binary = binary;
        this._pids = new Map();
        this._refused = new Set();
    }

    // Calls back with null when `sender` may call, else the reason it may not.
    check(sender, callback) {
        if (!this._binary) {
            callback('this copy of the extension names no Orvane binary; install it with Orvane\'s `make install`');
            return;
        }
        const known = this._pids.get(sender);
        if (known !== undefined) {
            callback(this._verdict(known));
            return;
        }
        Gio.DBus.session.call('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
            'GetConnectionUnixProcessID', new GLib.Variant('(s)', [sender]), new GLib.VariantType('(u)'),
            Gio.DBusCallFlags.NONE, -1, null, (connection, result) => {
                let pid = 0;
                try {
                    [pid] = connection.call_finish(result).deepUnpack();
                } catch (e) {
                    callback(`the bus does not tell the caller's process (${e.message})`);
                    return;
                }
                // Unique names are never reused; the map stays small all the same.
                if (this._pids.size > 256)
                    this._pids.clear();
                this._pids.set(sender, pid);
                callback(this._verdict(pid));
            });
    }

    forget(sender) {
        this._pids.delete(sender);
    }

    _verdict(pid) {
        // A caller in another pid namespace shows pid 0.
        if (!pid)
            return 'the caller\'s process is not visible to the Shell';
        let executable;
        try {
            executable = GLib.file_read_link(`/proc/${pid}/exe`);
        } catch (e) {
            return `the caller's executable cannot be read (${e.message})`;
        }
        return executable === this._binary ? null : `${executable} is not ${this._binary}`;
    }

    // Logs a refusal once per caller and reason.
    logRefusal(sender, method, reason) {
        const key = `${sender} ${reason}`;
        if (this._refused.has(key))
            return;
        if (this._refused.size > 256)
            this._refused.clear();
        this._refused.add(key);
        console.warn(`Orvane: refused ${method} from ${sender}: ${reason}`);
    }
}

export default class OrvaneExtension extends Extension {
    enable() {
        this._gate = new CallerGate(this.metadata['orvane-binary'] ?? '');
        // Per caller: what it watches, and the bus watch that ends it when the caller goes.
        this._watchers = new Map();
        this._pollId = 0;
        this._fastPollId = 0;
        this._keymapId = 0;
        this._lastModifiers = -1;
        this._lastPointer = null;
        this._chordHeld = false;
        this._cursorMovedId = 0;
        this._windowSignals = new Map();
        this._displaySignals = [];
        this._preview = null;
        this._pointerDevice = null;
        this._keyboardDevice = null;
        this._keyboardReady = null;
        this._tray = null;
        this._placements = new FirstPlacements();

        const service = {};
        for (const [name, handler] of Object.entries(this._methods())) {
            service[`${name}Async`] = (parameters, invocation) =>
                this._dispatch(name, handler, parameters, invocation);
        }
        this._service = Gio.DBusExportedObject.wrapJSObject(INTERFACE_XML, service);
        this._service.export(Gio.DBus.session, OBJECT_PATH);
        this._nameId = Gio.bus_own_name_on_connection(Gio.DBus.session, BUS_NAME, Gio.BusNameOwnerFlags.NONE,
            null, () => console.warn(`Orvane: the bus name ${BUS_NAME} is taken by another process`));
    }

    disable() {
        for (const watcher of this._watchers.values())
            Gio.bus_unwatch_name(watcher.busWatch);
        this._watchers.clear();
        this._updateWatching();
        if (this._nameId)
            Gio.bus_unown_name(this._nameId);
        this._nameId = 0;
        this._service?.unexport();
        this._service = null;
        this._preview?.destroy();
        this._preview = null;
        this._pointerDevice = null;
        this._keyboardDevice = null;
        this._placements?.destroy();
        this._placements = null;
        this._gate = null;
    }

    // Each method, called with the caller's unique name and the call's
    // arguments; returns the reply's GLib.Variant or nothing.
    _methods() {
        const done = value => new GLib.Variant('(b)', [value]);
        const withWindow = action => (_sender, id) => {
            const window = findWindow(id);
            if (!window)
                return done(false);
            action(window);
            return done(true);
        };
        return {
            Status: () => {
                const status = {
                    'shell-version': new GLib.Variant('s', Config.PACKAGE_VERSION),
                    'interface-version': new GLib.Variant('u', INTERFACE_VERSION),
                    'overview': new GLib.Variant('b', Main.overview.visible),
                    // The Shell's start, its startup animation included, is not over:
                    // the overview it opens at the start may still be on its way.
                    'starting-up': new GLib.Variant('b', Boolean(Main.layoutManager._startingUp)),
                    'watching': new GLib.Variant('b', this._pollId !== 0),
                    // Whether the focused client takes text from the input method (TypeText).
                    'text-input': new GLib.Variant('b', Boolean(Main.inputMethod?.currentFocus)),
                };
                const tray = this._tray?.describe();
                if (tray) {
                    status['tray'] = new GLib.Variant('(s(iiii)a(siiii))', [tray.title, tray.button, tray.items]);
                }
                if (this._preview?.visible) {
                    const p = this._preview;
                    status['preview'] = new GLib.Variant('(iiii)', [p.x, p.y, p.width, p.height]);
                }
                return new GLib.Variant('(a{sv})', [status]);
            },
            Windows: () => new GLib.Variant(`(a${WINDOW})`, [managedWindows().map(windowTuple)]),
            Window: (_sender, id) => {
                const window = findWindow(id);
                return new GLib.Variant(`(a${WINDOW})`, [window ? [windowTuple(window)] : []]);
            },
            // move_resize_frame asks the client for the size; the window's
            // position-changed and size-changed tell when it is there.
            // A window the Shell has yet to show gets the frame again once it shows.
            MoveResize: (_sender, id, x, y, width, height) => {
                const window = findWindow(id);
                if (!window || window.is_fullscreen())
                    return done(false);
                if (isMaximized(window))
                    setMaximized(window, false);
                this._placements.request(window, {x, y, width, height});
                return done(true);
            },
            Move: (_sender, id, x, y) => {
                const window = findWindow(id);
                if (!window || window.is_fullscreen())
                    return done(false);
                if (isMaximized(window))
                    setMaximized(window, false);
                this._placements.request(window, {x, y});
                return done(true);
            },
            // Main.activateWindow also leaves the overview and switches workspace.
            Activate: withWindow(window => Main.activateWindow(window)),
            Maximize: withWindow(window => setMaximized(window, true)),
            Unmaximize: withWindow(window => setMaximized(window, false)),
            Minimize: withWindow(window => window.minimize()),
            Monitors: () => new GLib.Variant('(a(iiiiiiiib))', [this._monitors()]),
            Pointer: () => {
                const [x, y, modifiers] = global.get_pointer();
                return new GLib.Variant('(iiu)', [x, y, modifiers & MODIFIER_MASK]);
            },
            Watch: (sender, modifiers, windows, chords) => {
                this._setWatch(sender, {modifiers, windows, chords});
                return null;
            },
            // Orvane's tray icon in the top bar while this caller wants it.
            ShowTray: (sender, shown) => {
                this._setWatch(sender, {tray: shown});
                return null;
            },
            ShowPreview: (_sender, x, y, width, height) => {
                this._showPreview(x, y, width, height);
                return null;
            },
            HidePreview: () => {
                this._preview?.hide();
                return null;
            },
            // An absolute motion can land short: the Shell's pointer
            // barriers (the hot corner's at the screen's edge) hold the first
            // one that leaves them. So the pointer is read back and the
            // motion sent again until it is there (three times at most).
            PointerMoveTo: (_sender, x, y) => {
                this._pointerDevice ??= this._seat().create_virtual_device(Clutter.InputDeviceType.POINTER_DEVICE);
                const device = this._pointerDevice;
                const target = [Math.round(x), Math.round(y)];
                return new Promise(resolve => {
                    let tries = 0;
                    const send = () => {
                        device.notify_absolute_motion(GLib.get_monotonic_time(), x, y);
                        tries++;
                        GLib.timeout_add(GLib.PRIORITY_DEFAULT, 4, () => {
                            const [px, py] = global.get_pointer();
                            if ((px === target[0] && py === target[1]) || tries >= 3)
                                resolve(null);
                            else
                                send();
                            return GLib.SOURCE_REMOVE;
                        });
                    };
                    send();
                });
            },
            PointerButton: (_sender, button, pressed) => {
                this._pointerDevice ??= this._seat().create_virtual_device(Clutter.InputDeviceType.POINTER_DEVICE);
                this._pointerDevice.notify_button(GLib.get_monotonic_time(), button,
                    pressed ? Clutter.ButtonState.PRESSED : Clutter.ButtonState.RELEASED);
                return null;
            },
            // A key by its keysym, through the seat's layout: Mutter finds
            // the key and level that give it.
            Key: (_sender, keyval, pressed) => this._withKeyboard(device => this._key(device, keyval, pressed)),
            // The text as the focused client's input method would commit
            // it (the route of the Shell's own on-screen keyboard), any
            // language alike. A client that takes no text input gets each
            // character pressed and released by its keysym, which Mutter types
            // only when the seat's layout has it.
            TypeText: (_sender, text) => {
                if (Main.inputMethod?.currentFocus) {
                    Main.inputMethod.commit(text);
                    return null;
                }
                return this._withKeyboard(device => {
                    for (const character of text) {
                        const keyval = Clutter.unicode_to_keysym(character.codePointAt(0));
                        this._key(device, keyval, true);
                        this._key(device, keyval, false);
                    }
                });
            },
            // The clipboard as plain text; has is false when it holds no text.
            ClipboardText: () => new Promise(resolve => {
                St.Clipboard.get_default().get_text(St.ClipboardType.CLIPBOARD, (_clipboard, text) =>
                    resolve(new GLib.Variant('(bs)', [text !== null, text ?? ''])));
            }),
            SetClipboardText: (_sender, text) => {
                St.Clipboard.get_default().set_text(St.ClipboardType.CLIPBOARD, text);
                return null;
            },
        };
    }

    _dispatch(name, handler, parameters, invocation) {
        const sender = invocation.get_sender();
        this._gate.check(sender, refusal => {
            if (refusal) {
                this._gate.logRefusal(sender, name, refusal);
                invocation.return_dbus_error(ERROR_ACCESS_DENIED, `Orvane's Shell interface refuses this caller: ${refusal}`);
                return;
            }
            const failed = e => {
                console.warn(`Orvane: ${name} failed: ${e.message}`);
                invocation.return_dbus_error(ERROR_FAILED, `${name}: ${e.message}`);
            };
            try {
                const reply = handler(sender, ...parameters);
                if (reply instanceof Promise)
                    reply.then(value => invocation.return_value(value), failed);
                else
                    invocation.return_value(reply);
            } catch (e) {
                failed(e);
            }
        });
    }

    _seat() {
        return Clutter.get_default_backend().get_default_seat();
    }

    // Sends keys through the virtual keyboard. The clients take a new
    // keyboard of the seat as they hear of it, and keys sent before are lost:
    // what comes in the first moments of a new device waits, in order.
    _withKeyboard(send) {
        if (!this._keyboardDevice) {
            this._keyboardDevice = this._seat().create_virtual_device(Clutter.InputDeviceType.KEYBOARD_DEVICE);
            this._keyboardReady = new Promise(resolve => {
                GLib.timeout_add(GLib.PRIORITY_DEFAULT, NEW_KEYBOARD_SETTLE_MS, () => {
                    this._keyboardReady = null;
                    resolve();
                    return GLib.SOURCE_REMOVE;
                });
            });
        }
        const device = this._keyboardDevice;
        if (!this._keyboardReady) {
            send(device);
            return null;
        }
        return this._keyboardReady.then(() => {
            send(device);
            return null;
        });
    }

    _key(device, keyval, pressed) {
        device.notify_keyval(GLib.get_monotonic_time(), keyval,
            pressed ? Clutter.KeyState.PRESSED : Clutter.KeyState.RELEASED);
    }

    // The primary monitor first: work area, then the monitor's frame.
    _monitors() {
        const workspace = global.workspace_manager.get_active_workspace();
        const primary = global.display.get_primary_monitor();
        const monitors = [];
        for (let i = 0; i < global.display.get_n_monitors(); i++) {
            const work = workspace.get_work_area_for_monitor(i);
            const frame = global.display.get_monitor_geometry(i);
            monitors.push([work.x, work.y, work.width, work.height, frame.x, frame.y, frame.width, frame.height,
                i === primary]);
        }
        monitors.sort((a, b) => Number(b[8]) - Number(a[8]));
        return monitors;
    }

    _showPreview(x, y, width, height) {
        if (!this._preview) {
            this._preview = new St.Widget({
                name: 'orvane-snap-preview',
                reactive: false,
                style: 'background-color: rgba(53, 132, 228, 0.3); border: 2px solid rgba(53, 132, 228, 0.9);' +
                    ' border-radius: 8px;',
            });
            // The Shell destroys its actors as it quits, before the extension is disabled.
            this._preview.connect('destroy', () => {
                this._preview = null;
            });
            Main.layoutManager.uiGroup.add_child(this._preview);
        }
        // Above the windows and the Shell's own chrome.
        Main.layoutManager.uiGroup.set_child_above_sibling(this._preview, null);
        this._preview.set_position(x, y);
        this._preview.set_size(width, height);
        this._preview.show();
    }

    // -- What each caller watches

    _setWatch(sender, watch) {
        let watcher = this._watchers.get(sender);
        const next = {modifiers: false, windows: false, chords: [], tray: false, ...watcher, ...watch};
        const wanted = next.modifiers || next.windows || next.chords.length > 0 || next.tray;
        if (!wanted) {
            if (watcher)
                this._dropWatcher(sender);
            return;
        }
        if (!watcher) {
            watcher = {
                busWatch: Gio.bus_watch_name_on_connection(Gio.DBus.session, sender, Gio.BusNameWatcherFlags.NONE,
                    null, () => this._dropWatcher(sender)),
            };
            this._watchers.set(sender, watcher);
        }
        Object.assign(watcher, next, {busWatch: watcher.busWatch});
        this._updateWatching();
        // The new watcher hears the modifiers held now.
        if (this._pollId) {
            this._lastModifiers = -1;
            this._poll();
        }
    }

    // A caller that left (or crashed) watches nothing any more, and its preview goes.
    _dropWatcher(sender) {
        const watcher = this._watchers.get(sender);
        if (!watcher)
            return;
        Gio.bus_unwatch_name(watcher.busWatch);
        this._watchers.delete(sender);
        this._gate?.forget(sender);
        this._preview?.hide();
        this._updateWatching();
    }

    _emit(filter, name, parameters) {
        for (const [sender, watcher] of this._watchers) {
            if (!filter(watcher))
                continue;
            // Sent to the watching caller only, never broadcast: the held
            // modifiers and the windows are no other process's business.
            Gio.DBus.session.emit_signal(sender, OBJECT_PATH, INTERFACE_NAME, name, parameters);
        }
    }

    _updateWatching() {
        const watchers = [...this._watchers.values()];
        const polling = watchers.some(w => w.modifiers || w.chords.length > 0);
        if (polling && !this._pollId) {
            const keymap = this._seat().get_keymap();
            this._keymapId = keymap.connect('state-changed', () => this._poll());
            this._pollId = GLib.timeout_add(GLib.PRIORITY_DEFAULT, SLOW_POLL_MS, () => {
                this._poll();
                return GLib.SOURCE_CONTINUE;
            });
            this._poll();
        } else if (!polling && this._pollId) {
            this._seat().get_keymap().disconnect(this._keymapId);
            this._keymapId = 0;
            GLib.source_remove(this._pollId);
            this._pollId = 0;
            this._setChordHeld(false);
        }
        this._trackWindows(watchers.some(w => w.windows));
        const tray = watchers.some(w => w.tray);
        if (tray && !this._tray) {
            this._tray = new OrvaneTray(this._gate);
        } else if (!tray && this._tray) {
            this._tray.destroy();
            this._tray = null;
        }
    }

    _poll() {
        const [x, y, raw] = global.get_pointer();
        const modifiers = raw & MODIFIER_MASK;
        if (modifiers !== this._lastModifiers) {
            this._lastModifiers = modifiers;
            this._lastPointer = [x, y];
            this._emit(w => w.modifiers || w.chords.length > 0, 'ModifiersChanged',
                new GLib.Variant('(uii)', [modifiers, x, y]));
            this._setChordHeld([...this._watchers.values()].some(w => w.chords.some(c => this._holds(modifiers, c))));
            return;
        }
        if (this._chordHeld)
            this._pointerMoved();
    }

    // A chord is its modifiers exactly. Super and Hyper share Mod4 in the
    // usual keymaps and may also set their virtual bits, so any of the three
    // stands for all.
    _holds(modifiers, chord) {
        const mod4Bits = Clutter.ModifierType.MOD4_MASK | Clutter.ModifierType.SUPER_MASK |
            Clutter.ModifierType.HYPER_MASK;
        const normal = m => (m & mod4Bits ? m | mod4Bits : m);
        return chord !== 0 && normal(modifiers) === normal(chord);
    }

    // While a chord is held, every pointer move is handed on as the cursor
    // tracker reports it, and the fast poll catches any it did not.
    _setChordHeld(held) {
        if (held === this._chordHeld)
            return;
        this._chordHeld = held;
        const tracker = global.backend.get_cursor_tracker();
        if (held) {
            this._cursorMovedId = tracker.connect('position-invalidated', () => this._pointerMoved());
            this._fastPollId = GLib.timeout_add(GLib.PRIORITY_DEFAULT, FAST_POLL_MS, () => {
                this._poll();
                return GLib.SOURCE_CONTINUE;
            });
        } else {
            if (this._cursorMovedId)
                tracker.disconnect(this._cursorMovedId);
            this._cursorMovedId = 0;
            if (this._fastPollId)
                GLib.source_remove(this._fastPollId);
            this._fastPollId = 0;
        }
    }

    _pointerMoved() {
        const [x, y] = global.get_pointer();
        if (this._lastPointer && this._lastPointer[0] === x && this._lastPointer[1] === y)
            return;
        this._lastPointer = [x, y];
        this._emit(w => w.chords.length > 0, 'PointerMoved', new GLib.Variant('(ii)', [x, y]));
    }

    // -- The windows' signals, connected only while a caller watches them

    _trackWindows(on) {
        if (on === this._displaySignals.length > 0)
            return;
        if (!on) {
            for (const [object, id] of this._displaySignals)
                object.disconnect(id);
            this._displaySignals = [];
            for (const [window, ids] of this._windowSignals)
                ids.forEach(id => window.disconnect(id));
            this._windowSignals.clear();
            return;
        }
        const display = global.display;
        this._displaySignals = [
            [display, display.connect('window-created', (_d, window) => this._windowCreated(window))],
            [display, display.connect('notify::focus-window', () => {
                const focused = display.focus_window;
                if (isManaged(focused))
                    this._emit(w => w.windows, 'WindowFocused', new GLib.Variant('(t)', [focused.get_id()]));
            })],
            [display, display.connect('workareas-changed', () => this._emit(w => w.windows, 'MonitorsChanged', null))],
            [Main.layoutManager, Main.layoutManager.connect('monitors-changed',
                () => this._emit(w => w.windows, 'MonitorsChanged', null))],
        ];
        for (const window of global.display.list_all_windows())
            this._connectWindow(window);
    }

    _windowCreated(window) {
        this._connectWindow(window);
        if (isManaged(window))
            this._emit(w => w.windows, 'WindowAdded', new GLib.Variant(`(${WINDOW})`, [windowTuple(window)]));
    }

    _connectWindow(window) {
        if (this._windowSignals.has(window) || !isManaged(window))
            return;
        const id = window.get_id();
        const moved = () => {
            const r = window.get_frame_rect();
            this._emit(w => w.windows, 'WindowMoved', new GLib.Variant('(tiiii)', [id, r.x, r.y, r.width, r.height]));
        };
        this._windowSignals.set(window, [
            window.connect('position-changed', moved),
            window.connect('size-changed', moved),
            window.connect('notify::title', () =>
                this._emit(w => w.windows, 'WindowRetitled', new GLib.Variant('(ts)', [id, window.get_title() ?? '']))),
            window.connect('unmanaging', () => {
                this._windowSignals.get(window)?.forEach(signal => window.disconnect(signal));
                this._windowSignals.delete(window);
                this._emit(w => w.windows, 'WindowRemoved', new GLib.Variant('(t)', [id]));
            }),
        ]);
    }
}
