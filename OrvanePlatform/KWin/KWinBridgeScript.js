// Orvane's bridge inside KWin. It reports the windows, the screens' work
// areas and, while Orvane asks for it (a chord is held), the pointer to
// Orvane's D-Bus object with callDBus, and runs the commands Orvane sends
// back in the replies: to its reports, and to a standing poll for commands
// that come between them. Orvane writes this file with its own bus name in
// place of the markers below, loads it while it runs and unloads it at stop.
const service = "@ORVANE_SERVICE@";
const path = "@ORVANE_PATH@";
const iface = "org.orvane.KWinBridge";

let watchingCursor = false;
// Windows by internalId, with the places asked for windows not mapped yet.
const known = new Map();
const placements = [];

function rectOf(g) {
  return {x: g.x, y: g.y, w: g.width, h: g.height};
}

function idOf(w) {
  return w.internalId.toString();
}

function onCurrentDesktop(w) {
  if (w.onAllDesktops) return true;
  const current = workspace.currentDesktop;
  const desktops = w.desktops || [];
  for (let i = 0; i < desktops.length; i++) {
    if (desktops[i] === current || (current && desktops[i].id === current.id)) return true;
  }
  return desktops.length === 0;
}

function maximized(w) {
  // MaximizeFull: both ways.
  return w.maximizeMode === 3;
}

function describe(w) {
  return {
    id: idOf(w), caption: String(w.caption), class: String(w.resourceClass), pid: w.pid,
    frame: rectOf(w.frameGeometry), normal: !!w.normalWindow, dialog: !!w.dialog, minimized: !!w.minimized,
    fullScreen: !!w.fullScreen, maximized: maximized(w), onCurrentDesktop: onCurrentDesktop(w),
    moveable: !!w.moveable, resizeable: !!w.resizeable
  };
}

function tracked(w) {
  return !w.deleted && (w.normalWindow || w.dialog);
}

function stacking() {
  const order = workspace.stackingOrder || workspace.windowList();
  const ids = [];
  for (let i = 0; i < order.length; i++) {
    if (tracked(order[i])) ids.push(idOf(order[i]));
  }
  return ids;
}

function screens() {
  return workspace.screens.map(function (s) {
    return {name: String(s.name), geometry: rectOf(s.geometry),
            area: rectOf(workspace.clientArea(KWin.MaximizeArea, s, workspace.currentDesktop))};
  });
}

function cursor() {
  return {x: workspace.cursorPos.x, y: workspace.cursorPos.y};
}

function everything() {
  const windows = [];
  workspace.windowList().forEach(function (w) {
    if (tracked(w)) windows.push(describe(w));
  });
  const active = workspace.activeWindow;
  return {reset: true, windows: windows, stacking: stacking(), screens: screens(), cursor: cursor(),
          active: active ? idOf(active) : ""};
}

function send(report) {
  callDBus(service, path, iface, "Report", JSON.stringify(report), run);
}

function poll() {
  callDBus(service, path, iface, "Poll", function (reply) {
    run(reply);
    poll();
  });
}

function run(reply) {
  let commands;
  try {
    commands = JSON.parse(reply);
  } catch (e) {
    return;
  }
  if (!Array.isArray(commands)) return;
  for (let i = 0; i < commands.length; i++) perform(commands[i]);
}

function perform(c) {
  if (c.op === "cursor") {
    watchingCursor = !!c.watch;
    if (watchingCursor) send({cursor: cursor()});
    return;
  }
  if (c.op === "refresh") {
    send(everything());
    return;
  }
  if (c.op === "place") {
    // One place per window title; a few at most wait for their window.
    for (let i = placements.length - 1; i >= 0; i--) {
      if (placements[i].caption === c.caption) placements.splice(i, 1);
    }
    placements.push(c);
    if (placements.length > 16) placements.shift();
    workspace.windowList().forEach(placeIfAsked);
    return;
  }
  const w = known.get(c.id);
  if (!w) return;
  if (c.op === "frame") {
    const g = w.frameGeometry;
    w.frameGeometry = {x: c.x, y: c.y, width: c.w === undefined ? g.width : c.w,
                       height: c.h === undefined ? g.height : c.h};
  } else if (c.op === "activate") {
    if (w.minimized) w.minimized = false;
    workspace.activeWindow = w;
  } else if (c.op === "restore") {
    w.setMaximize(false, false);
  } else if (c.op === "maximize") {
    w.setMaximize(true, true);
  }
}

// Orvane's own windows go where it asked, once they map.
function placeIfAsked(w) {
  for (let i = 0; i < placements.length; i++) {
    const p = placements[i];
    // A client in another pid namespace shows pid 0 to KWin.
    if ((w.pid !== p.pid && w.pid !== 0) || p.caption !== String(w.caption)) continue;
    const g = w.frameGeometry;
    w.frameGeometry = {x: p.x, y: p.y, width: g.width, height: g.height};
    placements.splice(i, 1);
    return;
  }
}

function changed(w) {
  if (known.has(idOf(w))) send({windows: [describe(w)]});
}

function track(w) {
  if (!tracked(w) || known.has(idOf(w))) return;
  known.set(idOf(w), w);
  const report = function () { changed(w); };
  w.frameGeometryChanged.connect(report);
  w.captionChanged.connect(report);
  if (w.minimizedChanged) w.minimizedChanged.connect(report);
  if (w.fullScreenChanged) w.fullScreenChanged.connect(report);
  if (w.maximizedChanged) w.maximizedChanged.connect(report);
  if (w.desktopsChanged) w.desktopsChanged.connect(report);
}

workspace.windowAdded.connect(function (w) {
  placeIfAsked(w);
  track(w);
  if (known.has(idOf(w))) send({windows: [describe(w)], stacking: stacking()});
});
workspace.windowRemoved.connect(function (w) {
  const id = idOf(w);
  if (!known.delete(id)) return;
  send({removed: [id]});
});
// Activating raises: the order goes with it (not every KWin tells scripts
// of stacking changes).
workspace.windowActivated.connect(function (w) {
  send({active: w ? idOf(w) : "", stacking: stacking()});
});
if (workspace.stackingOrderChanged) {
  workspace.stackingOrderChanged.connect(function () { send({stacking: stacking()}); });
}
workspace.screensChanged.connect(function () { send({screens: screens()}); });
if (workspace.virtualScreenGeometryChanged) {
  workspace.virtualScreenGeometryChanged.connect(function () { send({screens: screens()}); });
}
workspace.currentDesktopChanged.connect(function () { send(everything()); });
workspace.cursorPosChanged.connect(function () {
  if (watchingCursor) send({cursor: cursor()});
});

workspace.windowList().forEach(track);
send(everything());
poll();
