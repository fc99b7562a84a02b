/*
 * Builds the station and floor pages as HTML strings when the program starts, beside a shared
 * stylesheet and script, and serves them by path. Page fills one template by replacing its marks;
 * the body's data-page attribute tells the script which view to draw. The script opens an
 * EventSource on /api/events, listens for "state" or "floor" messages, and redraws the tiles and
 * the units table from each JSON message. The element ids written here (title, totals, link, csv,
 * station, floor, units, broker) are the ones the script looks up, so the HTML and the script must
 * change together.
 */
#include "floor/DashboardPage.h"

#include <utility>

namespace irdload::floor {

namespace {

// A page's own part: the header's links and the main part; the rest every page shares.
std::string Page(std::string_view kind, std::string_view links, std::string_view main) {
  // KIND appears three times (the title, the body's data-page attribute and the heading), LINKS
  // once at the end of the header, MAIN once inside main.
  std::string html = R"page(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>irdload KIND</title>
<link rel="stylesheet" href="/dashboard.css">
<script src="/dashboard.js" defer></script>
</head>
<body data-page="KIND">
<header>
  <h1 id="title">irdload KIND</h1>
  <span id="totals"></span>
LINKS</header>
<main>
MAIN</main>
</body>
</html>
)page";
  // Marks are replaced in this order, so a mark inside an earlier text is filled by a later pass:
  // links containing "MAIN" would receive the main text.
  for (const auto& [mark, text] :
       {std::pair{std::string_view("KIND"), kind}, std::pair{std::string_view("LINKS"), links},
        std::pair{std::string_view("MAIN"), main}}) {
    // Each search starts again from the beginning, so every occurrence is replaced; a text must
    // not contain its own mark, or the search would keep finding it.
    for (std::size_t at; (at = html.find(mark)) != std::string::npos;) {
      html.replace(at, mark.size(), text);
    }
  }
  return html;
}

}  // namespace

// The station view: a live badge, links to the CSV and the raw snapshot, a section the script
// fills with port tiles, and a six-column units table matching the cells unitRow writes without a
// station.
const std::string kStationPage =
    Page("station", R"page(  <span id="link" class="link down">connecting</span>
  <nav><a id="csv" href="/units.csv">units.csv</a> <a href="/api/snapshot">snapshot</a></nav>
)page",
         R"page(  <section id="station"></section>
  <h2>Latest units</h2>
  <table id="units">
    <thead><tr><th>ended</th><th>port</th><th>unit</th><th>unit id</th><th>result</th><th>record</th></tr></thead>
    <tbody></tbody>
  </table>
)page");

// The floor view adds a broker badge and a station column, seven in all; unitRow adds that cell
// when given a station, and the section is filled with one row of tiles per station.
const std::string kFloorPage =
    Page("floor", R"page(  <span id="broker" class="link down">broker?</span>
  <span id="link" class="link down">connecting</span>
  <nav><a id="csv" href="/units.csv">units.csv</a> <a href="/api/state">state</a></nav>
)page",
         R"page(  <section id="floor"></section>
  <h2>Latest units</h2>
  <table id="units">
    <thead><tr><th>ended</th><th>station</th><th>port</th><th>unit</th><th>unit id</th><th>result</th><th>record</th></tr></thead>
    <tbody></tbody>
  </table>
)page");

// The class names here are the ones the script sets: busy, wait, good, bad and suspect on tiles
// and result cells, up and down on the link badges, and offline on the body or a station row,
// which dims it. A tile's border colour follows its one look class.
const std::string_view kPageStyle = R"css(
:root { --bg: #f4f5f7; --tile: #fff; --ink: #1d2430; --mute: #667085; --ok: #1a7f37;
        --bad: #c62828; --busy: #1f6feb; --wait: #9a6700; --suspect: #a2357a; }
* { box-sizing: border-box; }
body { margin: 0; font: 14px/1.4 system-ui, sans-serif; background: var(--bg); color: var(--ink); }
header { display: flex; gap: 16px; align-items: baseline; padding: 10px 16px; background: #1d2430;
         color: #fff; flex-wrap: wrap; }
header h1 { font-size: 18px; margin: 0; }
header nav { margin-left: auto; } header a { color: #9cc3ff; margin-left: 10px; }
.link { padding: 1px 8px; border-radius: 10px; font-size: 12px; }
.link.up { background: var(--ok); } .link.down { background: var(--bad); }
main { padding: 12px 16px; }
h2 { font-size: 15px; margin: 18px 0 6px; }
.tiles { display: grid; grid-template-columns: repeat(auto-fill, minmax(210px, 1fr)); gap: 10px; }
.tile { background: var(--tile); border-radius: 8px; padding: 10px 12px; border-left: 6px solid var(--mute);
        box-shadow: 0 1px 2px rgba(0,0,0,.08); }
.tile.busy { border-left-color: var(--busy); } .tile.wait { border-left-color: var(--wait); }
.tile.good { border-left-color: var(--ok); } .tile.bad { border-left-color: var(--bad); }
.tile .name { font-weight: 600; display: flex; justify-content: space-between; }
.tile .state { font-size: 12px; color: var(--mute); }
.tile .id { font-family: ui-monospace, monospace; font-size: 12px; min-height: 1.4em; }
.bar { height: 8px; background: #e4e7ec; border-radius: 4px; overflow: hidden; margin: 6px 0 4px; }
.bar div { height: 100%; background: var(--busy); width: 0; }
.tile .pace, .tile .counts, .tile .last { font-size: 12px; color: var(--mute); }
.tile .last.good { color: var(--ok); } .tile .last.bad { color: var(--bad); }
table { border-collapse: collapse; width: 100%; background: var(--tile); font-size: 13px; }
th, td { text-align: left; padding: 4px 8px; border-bottom: 1px solid #e4e7ec; }
td.good { color: var(--ok); } td.bad { color: var(--bad); }
.tile.suspect { border-left-color: var(--suspect); } .tile .last.suspect, td.suspect { color: var(--suspect); font-weight: bold; }
.station { margin-bottom: 14px; }
.station h2 { display: flex; gap: 10px; align-items: baseline; margin: 6px 0; }
.station .sum { font-weight: normal; font-size: 13px; color: var(--mute); }
.station.offline .tiles { opacity: .55; }
body.offline main { opacity: .55; }
)css";

// Each message replaces the whole view. A tile is busy or waiting by its port's state name, and
// bad when halted; its bar and rate show only while busy, and its last result colours it only when
// not busy. Rates print in KiB below 1048576 and in MiB from there, so 1572864 gives "1.5 MiB";
// times left are minutes and seconds, so 125.4 gives "02:05 left". After an error, only a source
// that ended CLOSED is reopened, two seconds later.
const std::string_view kPageScript = R"js('use strict';
const busy = ['calling', 'sending-header', 'transferring', 'terminating'];
const waiting = ['waiting-for-adapter', 'waiting-for-next-unit', 'waiting-for-unit-id'];

function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}
function bytes(n) {
  return n >= 1048576 ? (n / 1048576).toFixed(1) + ' MiB' : (n / 1024).toFixed(1) + ' KiB';
}
function duration(s) {
  if (s === null || s === undefined) return '';
  s = Math.round(s);
  // As the dialog and the command line write times: at least two digits of minutes.
  return String(Math.floor(s / 60)).padStart(2, '0') + ':' + String(s % 60).padStart(2, '0') + ' left';
}
function tile(p) {
  const t = el('div', 'tile');
  t.dataset.port = p.port;
  if (busy.includes(p.state)) t.classList.add('busy');
  else if (waiting.includes(p.state)) t.classList.add('wait');
  if (p.state === 'halted') t.classList.add('bad');
  const name = el('div', 'name');
  name.append(el('span', '', p.port), el('span', 'state', p.state.replace(/-/g, ' ')));
  t.append(name);
  t.append(el('div', 'id', p.unit ? 'unit ' + p.unit + (p.unitId ? ' · ' + p.unitId : '') : ''));
  const bar = el('div', 'bar'), fill = el('div');
  const share = p.bytes > 0 ? p.bytesDone / p.bytes : 0;
  fill.style.width = (busy.includes(p.state) ? Math.round(share * 100) : 0) + '%';
  bar.append(fill);
  t.append(bar);
  const pace = busy.includes(p.state)
    ? Math.round(share * 100) + '% · ' + bytes(p.bytesPerSecond) + '/s ' + duration(p.secondsLeft)
    : (p.status || p.detail || '');
  t.append(el('div', 'pace', pace));
  if (p.last) {
    const good = p.last.loaded, suspect = p.last.outcome === 'suspect';
    const look = good ? 'good' : suspect ? 'suspect' : 'bad';
    t.append(el('div', 'last ' + look,
                'last: unit ' + p.last.unit + ' ' + (good ? 'loaded' : suspect
                  ? 'loaded, suspect (risk ' + p.last.risk + ')' : p.last.outcome)));
    if (!busy.includes(p.state)) t.classList.add(look);
  } else {
    t.append(el('div', 'last', 'last: none yet'));
  }
  t.append(el('div', 'counts', 'loaded ' + p.ok + (p.suspect ? ' · suspect ' + p.suspect : '') +
                              ' · failed ' + p.failed + ' · stopped ' + (p.stopped || 0)));
  return t;
}
function tiles(snapshot) {
  const box = el('div', 'tiles');
  snapshot.ports.forEach(p => box.append(tile(p)));
  return box;
}
function unitRow(u, station) {
  const tr = el('tr');
  tr.append(el('td', '', (u.time || '').replace('T', ' ').replace('Z', '')));
  if (station !== undefined) tr.append(el('td', '', station));
  tr.append(el('td', '', u.port), el('td', '', String(u.unit)), el('td', '', u.unitId));
  const suspect = u.outcome === 'suspect';
  tr.append(el('td', u.loaded ? 'good' : suspect ? 'suspect' : 'bad',
               u.loaded ? 'loaded' : suspect ? 'loaded, suspect (risk ' + u.risk + ')'
                        : u.outcome + ' (' + u.reason + ')'));
  const rec = el('td');
  if (u.record) {
    const a = el('a', '', u.record);
    a.href = '/records/' + encodeURIComponent(u.record);
    rec.append(a);
  }
  tr.append(rec);
  return tr;
}
function showStation(state) {
  const s = state.snapshot;
  if (state.title) { document.getElementById('title').textContent = state.title; document.title = state.title; }
  document.getElementById('totals').textContent =
    s.ok + ' loaded · ' + (s.suspect ? s.suspect + ' suspect · ' : '') + s.failed + ' failed' +
    (s.stopping ? ' · stopping' : '') +
    (s.finished ? ' · finished' : '');
  document.getElementById('csv').hidden = !state.records;
  document.getElementById('station').replaceChildren(tiles(s));
  document.querySelector('#units tbody').replaceChildren(...state.units.map(u => unitRow(u)));
}
function stationRow(st) {
  const offline = st.status !== 'online';
  const row = el('div', 'station' + (offline ? ' offline' : ''));
  row.dataset.station = st.name;
  const head = el('h2', '', st.name);
  head.append(el('span', 'link ' + (offline ? 'down' : 'up'), st.status || 'unknown'));
  const s = st.snapshot;
  if (s) {
    head.append(el('span', 'sum', s.ok + ' loaded · ' + (s.suspect ? s.suspect + ' suspect · ' : '') +
                   s.failed + ' failed' +
                   (s.finished ? ' · finished' : '')));
  }
  row.append(head);
  if (s) row.append(tiles(s));
  return row;
}
function showFloor(state) {
  let ok = 0, failed = 0, suspect = 0;
  state.stations.forEach(st => {
    if (st.snapshot) { ok += st.snapshot.ok; failed += st.snapshot.failed; suspect += st.snapshot.suspect || 0; }
  });
  document.getElementById('totals').textContent = state.stations.length + ' stations · ' + ok +
    ' loaded · ' + (suspect ? suspect + ' suspect · ' : '') + failed + ' failed';
  const broker = document.getElementById('broker');
  broker.textContent = state.broker ? 'broker' : 'no broker';
  broker.className = 'link ' + (state.broker ? 'up' : 'down');
  document.getElementById('csv').hidden = !state.records;
  document.getElementById('floor').replaceChildren(...state.stations.map(stationRow));
  document.querySelector('#units tbody').replaceChildren(...state.units.map(u => unitRow(u, u.station)));
}
function connect() {
  const floor = document.body.dataset.page === 'floor';
  const show = floor ? showFloor : showStation;
  const link = document.getElementById('link');
  const events = new EventSource('/api/events');
  events.addEventListener(floor ? 'floor' : 'state', e => {
    show(JSON.parse(e.data));
    link.textContent = 'live'; link.className = 'link up';
    document.body.classList.remove('offline');
  });
  // The server went (a restart, the PC asleep): said at once, and tried again until it is back.
  // The browser tries again by itself after a lost connection, not after a refused answer.
  events.onerror = () => {
    link.textContent = 'offline'; link.className = 'link down';
    document.body.classList.add('offline');
    if (events.readyState === EventSource.CLOSED) setTimeout(connect, 2000);
  };
}
connect();
)js";

// The page is served for "/" only; both pages load /dashboard.css and /dashboard.js, which are
// served here for either one.
std::optional<HttpReply> ServePage(const std::string& path, std::string_view page) {
  if (path == "/") return HttpReply{200, "text/html; charset=utf-8", std::string(page), {}};
  if (path == "/dashboard.css") {
    return HttpReply{200, "text/css; charset=utf-8", std::string(kPageStyle), {}};
  }
  if (path == "/dashboard.js") {
    return HttpReply{200, "text/javascript; charset=utf-8", std::string(kPageScript), {}};
  }
  // An empty result lets the caller try its own routes.
  return std::nullopt;
}

}  // namespace irdload::floor
