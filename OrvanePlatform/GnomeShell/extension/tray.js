// Orvane's icon and menu in the top bar. GNOME has no tray: Orvane's Qt tray
// icon is a StatusNotifierItem, which registers with whoever owns
// org.kde.StatusNotifierWatcher. While the Orvane app asks for it and no
// other tray owns that name, this watcher takes Orvane's item (and only
// Orvane's: other programs are told to look for another tray) and shows it
// as a panel button whose menu is the item's own (com.canonical.dbusmenu).
import Gio from 'gi://Gio';
import GLib from 'gi://GLib';
import GdkPixbuf from 'gi://GdkPixbuf';
import St from 'gi://St';

import * as Main from 'resource:///org/gnome/shell/ui/main.js';
import * as PanelMenu from 'resource:///org/gnome/shell/ui/panelMenu.js';
import * as PopupMenu from 'resource:///org/gnome/shell/ui/popupMenu.js';

const WATCHER_NAME = 'org.kde.StatusNotifierWatcher';
const WATCHER_PATH = '/StatusNotifierWatcher';
const ITEM_INTERFACE = 'org.kde.StatusNotifierItem';
const MENU_INTERFACE = 'com.canonical.dbusmenu';
export const ERROR_NOT_ORVANE = 'app.orvane.Shell.Error.NotOrvane';

const WATCHER_XML = `<node>
  <interface name="${WATCHER_NAME}">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in" name="service"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in" name="service"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>`;

// "_Settings…" → "Settings…"; "__" stays one underscore.
function plainLabel(label) {
    return (label ?? '').replace(/__/g, '\u0000').replace(/_/g, '').replace(/\u0000/g, '_');
}

// An a(iiay) pixmap list (ARGB32, network order): the largest, as a pixbuf.
function pixbufOf(pixmaps) {
    if (!pixmaps || pixmaps.length === 0)
        return null;
    const [width, height, argb] = pixmaps.reduce((a, b) => (b[0] * b[1] > a[0] * a[1] ? b : a));
    if (width <= 0 || height <= 0 || argb.length < width * height * 4)
        return null;
    const rgba = new Uint8Array(width * height * 4);
    for (let i = 0; i < width * height * 4; i += 4) {
        rgba[i] = argb[i + 1];
        rgba[i + 1] = argb[i + 2];
        rgba[i + 2] = argb[i + 3];
        rgba[i + 3] = argb[i];
    }
    return GdkPixbuf.Pixbuf.new_from_bytes(new GLib.Bytes(rgba), GdkPixbuf.Colorspace.RGB, true, 8, width, height,
        width * 4);
}

// One registered item: its properties, its panel button, its menu.
class TrayItem {
    constructor(busName, objectPath, onGone) {
        this._busName = busName;
        this._objectPath = objectPath;
        this._signals = [];
        this._button = new PanelMenu.Button(0.0, 'Orvane', false);
        this._icon = new St.Icon({style_class: 'system-status-icon'});
        this._button.add_child(this._icon);
        this._button.menu.connect('open-state-changed', (_menu, open) => {
            if (open)
                this._aboutToShow();
        });
        Main.panel.addToStatusArea('orvane-tray', this._button);
        this._nameWatch = Gio.bus_watch_name_on_connection(Gio.DBus.session, busName, Gio.BusNameWatcherFlags.NONE,
            null, () => onGone());
        const listen = (iface, path, handler) => this._signals.push(Gio.DBus.session.signal_subscribe(busName, iface,
            null, path, null, Gio.DBusSignalFlags.NONE, handler));
        listen(ITEM_INTERFACE, objectPath, () => this._readItem());
        this._readItem();
    }

    destroy() {
        this._signals.forEach(id => Gio.DBus.session.signal_unsubscribe(id));
        this._signals = [];
        Gio.bus_unwatch_name(this._nameWatch);
        this._button.destroy();
        this._button = null;
    }

    // What tests and the Shell's own checks can read: the button's frame and,
    // while the menu is open, its items' labels and frames.
    describe() {
        const box = actor => {
            const [x, y] = actor.get_transformed_position();
            const [width, height] = actor.get_transformed_size();
            return [Math.round(x), Math.round(y), Math.round(width), Math.round(height)];
        };
        const items = this._button.menu.isOpen
            ? this._button.menu._getMenuItems().filter(i => i.label?.text).map(i => [i.label.text, ...box(i)]) : [];
        return {title: this._title ?? '', button: box(this._button), items};
    }

    _call(path, iface, method, parameters, replyType, callback) {
        Gio.DBus.session.call(this._busName, path, iface, method, parameters,
            replyType ? new GLib.VariantType(replyType) : null, Gio.DBusCallFlags.NONE, 2000, null, (c, result) => {
                try {
                    const reply = c.call_finish(result);
                    callback?.(reply);
                } catch (e) {
                    console.warn(`Orvane tray: ${method} failed: ${e.message}`);
                }
            });
    }

    _readItem() {
        this._call(this._objectPath, 'org.freedesktop.DBus.Properties', 'GetAll',
            new GLib.Variant('(s)', [ITEM_INTERFACE]), '(a{sv})', reply => {
                const [props] = reply.recursiveUnpack();
                this._title = props.Title ?? '';
                this._menuPath = props.Menu ?? null;
                const pixbuf = pixbufOf(props.IconPixmap);
                if (pixbuf)
                    this._icon.gicon = pixbuf;
                else if (props.IconName)
                    this._icon.gicon = new Gio.ThemedIcon({name: props.IconName});
                const tooltip = props.ToolTip ? props.ToolTip[2] : '';
                this._button.accessible_name = tooltip || this._title;
                // The menu is read once here and again when it changes or
                // opens; a new icon or tooltip says nothing of it. (The app
                // may change its icon as its menu is about to show, so
                // asking for the menu on each item signal would never end.)
                if (this._menuPath && !this._menuSignal) {
                    this._menuSignal = Gio.DBus.session.signal_subscribe(this._busName, MENU_INTERFACE, null,
                        this._menuPath, null, Gio.DBusSignalFlags.NONE, () => this._readMenu());
                    this._signals.push(this._menuSignal);
                    this._aboutToShow();
                }
            });
    }

    _aboutToShow() {
        if (!this._menuPath)
            return;
        // The layout is read again as the menu opens: changes sent before
        // this watcher listened are not lost.
        this._call(this._menuPath, MENU_INTERFACE, 'AboutToShow', new GLib.Variant('(i)', [0]), '(b)',
            () => this._readMenu(true));
    }

    _readMenu(opening = false) {
        if (!this._menuPath)
            return;
        this._call(this._menuPath, MENU_INTERFACE, 'GetLayout', new GLib.Variant('(iias)', [0, -1, []]),
            '(u(ia{sv}av))', reply => {
                const [, layout] = reply.recursiveUnpack();
                const menu = this._button.menu;
                // An open menu keeps its items under the pointer, unless it is opening.
                if (menu.isOpen && this._built && !opening)
                    return;
                menu.removeAll();
                this._fill(menu, layout[2]);
                // An empty menu does not open, and an item may fill its menu
                // only when asked as it opens: until then it holds its title.
                if (menu.isEmpty()) {
                    const placeholder = new PopupMenu.PopupMenuItem(this._title || 'Orvane');
                    placeholder.setSensitive(false);
                    menu.addMenuItem(placeholder);
                }
                this._built = true;
            });
    }

    _fill(menu, children) {
        for (const [id, props, grandChildren] of children) {
            if (props.visible === false)
                continue;
            if (props.type === 'separator') {
                menu.addMenuItem(new PopupMenu.PopupSeparatorMenuItem());
                continue;
            }
            const label = plainLabel(props.label);
            let item;
            if (props['children-display'] === 'submenu' && grandChildren.length > 0) {
                item = new PopupMenu.PopupSubMenuMenuItem(label);
                this._fill(item.menu, grandChildren);
            } else if (props['toggle-type'] === 'checkmark' || props['toggle-type'] === 'radio') {
                item = new PopupMenu.PopupSwitchMenuItem(label, props['toggle-state'] === 1);
                item.connect('toggled', () => this._clicked(id));
            } else {
                item = new PopupMenu.PopupMenuItem(label);
                item.connect('activate', () => this._clicked(id));
            }
            item.setSensitive(props.enabled !== false);
            menu.addMenuItem(item);
        }
    }

    _clicked(id) {
        this._call(this._menuPath, MENU_INTERFACE, 'Event',
            new GLib.Variant('(isvu)', [id, 'clicked', new GLib.Variant('s', ''), global.get_current_time()]), null);
    }
}

// The watcher, owned while Orvane asks for its icon and no other tray has the name.
export class OrvaneTray {
    constructor(gate) {
        this._gate = gate;
        this._item = null;
        const watcher = {
            RegisterStatusNotifierItemAsync: ([service], invocation) => this._register(service, invocation),
            RegisterStatusNotifierHostAsync: (_parameters, invocation) => invocation.return_value(null),
            get RegisteredStatusNotifierItems() {
                return [];
            },
            IsStatusNotifierHostRegistered: true,
            ProtocolVersion: 0,
        };
        this._watcher = Gio.DBusExportedObject.wrapJSObject(WATCHER_XML, watcher);
        this._itemService = null;
        this._watcher.export(Gio.DBus.session, WATCHER_PATH);
        this._nameId = Gio.bus_own_name_on_connection(Gio.DBus.session, WATCHER_NAME,
            Gio.BusNameOwnerFlags.ALLOW_REPLACEMENT, null,
            () => console.log('Orvane: another tray owns the status notifier watcher; Orvane\'s icon goes there'));
    }

    destroy() {
        this._item?.destroy();
        this._item = null;
        Gio.bus_unown_name(this._nameId);
        this._watcher.unexport();
    }

    describe() {
        return this._item?.describe() ?? null;
    }

    _register(service, invocation) {
        const sender = invocation.get_sender();
        this._gate.check(sender, refusal => {
            if (refusal) {
                this._gate.logRefusal(sender, 'RegisterStatusNotifierItem', refusal);
                invocation.return_dbus_error(ERROR_NOT_ORVANE,
                    'this status notifier watcher shows only Orvane\'s icon; no tray for other programs runs here');
                return;
            }
            // A bus name, or an object path on the caller's own connection.
            const busName = service.startsWith('/') ? sender : service;
            const objectPath = service.startsWith('/') ? service : '/StatusNotifierItem';
            this._item?.destroy();
            this._item = new TrayItem(busName, objectPath, () => {
                this._item?.destroy();
                this._item = null;
            });
            this._itemService = service;
            invocation.return_value(null);
            this._watcher.emit_signal('StatusNotifierItemRegistered', new GLib.Variant('(s)', [service]));
        });
    }
}
