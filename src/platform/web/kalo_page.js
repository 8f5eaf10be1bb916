// The page around the game: the canvas and its sharp scaling, the text screen, the keys,
// Web Audio, the player's files in the browser's storage, and the line under the screen.
// window.kalo shows the page's state to whoever drives it (the tests do).
'use strict';

var Module = (function () {
  var params = new URLSearchParams(location.search);
  // The page's test hooks, read from its address here and nowhere else: ?speed=N runs the
  // machine clock N times as fast as the page's (a whole number, 1 unless given), and
  // ?hold=MICROS starts the machine held at that machine time (kalo.hold(T) moves the hold
  // on; the hold is the pacer's limit).
  var testHooks = {
    speed: Math.max(1, Math.floor(Number(params.get('speed'))) || 1),
    hold: params.has('hold') ? Number(params.get('hold')) : null,
  };
  var stage = document.getElementById('stage');
  var view = document.getElementById('view');
  var textBox = document.getElementById('text');
  var statusLine = document.getElementById('status');
  var soundButton = document.getElementById('sound');

  // The picture as the machine shows it, 320x200, then pre-scaled by whole numbers with
  // nearest neighbour, then scaled smoothly into its 4:3 place in the view.
  var screen = document.createElement('canvas');
  screen.width = 320;
  screen.height = 200;
  var screenContext = screen.getContext('2d');
  var image = screenContext.createImageData(320, 200);
  var prescaled = document.createElement('canvas');
  var prescaledContext = prescaled.getContext('2d');
  var viewContext = view.getContext('2d');

  var page = {
    speed: testHooks.speed,
    state: 'loading',
    graphics: false,
    events: [],
    // The keys the machine took: { micros, codes } (the bytes ReadKey gives).
    keys: [],
    pictures: 0,
    firstPictureMs: null,
    firstTextMs: null,
    heldAt: null,
    holds: 0,
    endedStatus: null,
    audio: { state: 'none', rate: 0, frames: 0, loudFrames: 0, recording: null },
    storage: { busy: false, again: false, saves: 0, errors: [] },
    backend: null,
    screen: screen,
  };
  var fit = null;

  function setStatus(text) { statusLine.textContent = text; }
  page.statusText = function () { return statusLine.textContent; };

  // --- time of day ---

  page.startOfDayMicros = function () {
    var given = /^(\d{1,2}):(\d{2}):(\d{2})$/.exec(params.get('start') || '');
    if (given) return ((Number(given[1]) * 60 + Number(given[2])) * 60 + Number(given[3])) * 1e6;
    var now = new Date();
    return (((now.getHours() * 60 + now.getMinutes()) * 60 + now.getSeconds()) * 1000 + now.getMilliseconds()) * 1000;
  };

  // --- the picture and the text screen ---

  function drawView() {
    var ratio = window.devicePixelRatio || 1;
    var width = Math.max(1, Math.round(stage.clientWidth * ratio));
    var height = Math.max(1, Math.round(stage.clientHeight * ratio));
    if (view.width !== width || view.height !== height || !fit) {
      if (!page.backend) return;
      view.width = width;
      view.height = height;
      fit = page.backend.fit(width, height);
      prescaled.width = 320 * fit.preX;
      prescaled.height = 200 * fit.preY;
    }
    prescaledContext.imageSmoothingEnabled = false;
    prescaledContext.drawImage(screen, 0, 0, prescaled.width, prescaled.height);
    viewContext.fillStyle = '#000';
    viewContext.fillRect(0, 0, view.width, view.height);
    viewContext.imageSmoothingEnabled = true;
    viewContext.imageSmoothingQuality = 'low';
    viewContext.drawImage(prescaled, fit.x, fit.y, fit.w, fit.h);
  }

  // 80 columns by 25 rows in the picture's 4:3 place.
  function fitText() {
    var width = stage.clientWidth, height = stage.clientHeight;
    var boxWidth = Math.min(width, height * 4 / 3), boxHeight = boxWidth * 3 / 4;
    textBox.style.width = boxWidth + 'px';
    textBox.style.height = boxHeight + 'px';
    textBox.style.left = (width - boxWidth) / 2 + 'px';
    textBox.style.top = (height - boxHeight) / 2 + 'px';
    textBox.style.fontSize = Math.min(boxWidth / 48.5, boxHeight / 25 / 1.2) + 'px';
  }

  page.showPicture = function (rgba) {
    image.data.set(rgba);
    screenContext.putImageData(image, 0, 0);
    page.pictures++;
    if (page.firstPictureMs === null) page.firstPictureMs = performance.now();
    drawView();
  };
  page.showText = function (html) {
    textBox.innerHTML = html;
    if (page.firstTextMs === null) page.firstTextMs = performance.now();
  };
  page.setMode = function (graphics) {
    page.graphics = graphics;
    view.hidden = !graphics;
    textBox.hidden = graphics;
  };
  window.addEventListener('resize', function () {
    fit = null;
    fitText();
    if (page.graphics) drawView();
  });
  fitText();

  page.fitNow = function () { return fit; };

  page.toggleFullScreen = function () {
    if (document.fullscreenElement) document.exitFullscreen();
    else if (stage.requestFullscreen) stage.requestFullscreen().catch(function () {});
  };

  // --- keys and sound ---

  function startAudio() {
    if (page.audio.state !== 'none') return;
    var Context = window.AudioContext || window.webkitAudioContext;
    if (!Context) {
      page.audio.state = 'missing';
      return;
    }
    var context = new Context();
    var node = context.createScriptProcessor(2048, 0, 1);
    node.onaudioprocess = function (e) {
      var out = e.outputBuffer.getChannelData(0);
      if (page.backend) page.backend.pull(out, context.sampleRate);
      else out.fill(0);
      var loud = 0;
      for (var i = 0; i < out.length; i++) if (out[i] !== 0) loud++;
      page.audio.frames += out.length;
      page.audio.loudFrames += loud;
      if (page.audio.recording && page.audio.recording.length < 10 * context.sampleRate) {
        page.audio.recording.push.apply(page.audio.recording, out);
      }
    };
    node.connect(context.destination);
    page.audio.state = 'starting';
    page.audio.rate = context.sampleRate;
    // From here the card's output waits for Web Audio instead of playing to nobody.
    if (page.backend) page.backend.audioStarting();
    context.resume().then(function () { page.audio.state = context.state; });
    if (page.state === 'running') setStatus('');
  }

  document.addEventListener('keydown', function (e) {
    startAudio();
    if (!page.backend) return;
    var flags = (e.ctrlKey ? 1 : 0) | (e.altKey ? 2 : 0) | (e.metaKey ? 4 : 0) |
      (e.getModifierState && e.getModifierState('NumLock') ? 8 : 0) | (e.repeat ? 16 : 0);
    if (page.backend.key(e.key, e.code, flags)) e.preventDefault();
  });
  document.addEventListener('pointerdown', startAudio);

  // --- the player's files ---

  // The player's files live in memory under /player while the page runs and in IndexedDB
  // between runs, in the layout emscripten's IDBFS keeps them in (database "/player", store
  // "FILE_DATA", one record per path: timestamp, mode, contents), so what earlier pages
  // stored still loads. Each write the game makes stores that one file, in one
  // transaction, and nothing is ever deleted: a tab holding older copies of the other
  // files cannot take back what another tab saved. A record also counts its versions;
  // after each save the tab tells the others (BroadcastChannel), which put the file in
  // their memory before the game reads it again.
  var kPlayerFolder = '/player';
  var kSoundSwitch = kPlayerFolder + '/system/sound.txt';
  var kDatabase = kPlayerFolder, kDatabaseVersion = 21, kStore = 'FILE_DATA';
  var kFolderMode = 16877; // a folder, rwxr-xr-x
  var database = null;
  var channel = typeof BroadcastChannel === 'function' ? new BroadcastChannel('vornix-player-files') : null;
  // Per path: the version this tab's memory holds, its own saves still running, and the
  // newest record another tab saved meanwhile.
  var files = {};

  function fileState(key) {
    if (!files[key]) files[key] = { version: 0, running: 0, latest: null, waiting: null };
    return files[key];
  }
  function isFolder(mode) { return (mode & 61440) === 16384; }
  function putInMemory(key, record) {
    var FS = Module.FS;
    if (isFolder(record.mode)) {
      FS.mkdirTree(key);
      return;
    }
    FS.mkdirTree(key.substring(0, key.lastIndexOf('/')));
    FS.writeFile(key, record.contents);
  }
  // A record saved (by this tab or another) goes into memory when it is newer than what the
  // memory holds and no save of this tab's own is still on its way.
  function take(key, record) {
    var state = fileState(key);
    var version = record.version || 0;
    if (state.running > 0) {
      if (!state.waiting || version > (state.waiting.version || 0)) state.waiting = record;
      return;
    }
    if (version < state.version) return;
    state.version = version;
    putInMemory(key, record);
    if (key === kSoundSwitch) showSoundSwitch(false);
  }

  // The best score of a level file's text: its second item, as the game reads it (an item
  // ends at a comma or line end, a number also at a blank; the value is its numeric start).
  function bestScoreOf(bytes) {
    var text = new TextDecoder('latin1').decode(bytes);
    var items = text.split(/,|\r\n|\r|\n/);
    if (items.length < 2) return -Infinity;
    var value = parseFloat(items[1].replace(/^[ \t]+/, '').split(/[ \t]/)[0].replace(/[dD]/, 'e'));
    return isNaN(value) ? 0 : value;
  }
  function isLevelFile(key) { return /\/system\/level\d\d\.txt$/.test(key); }

  function storageFailed(error) {
    page.storage.errors.push(String(error));
    setStatus('Your records could not be kept in this browser\u2019s storage.');
  }

  // Stores the file the game (or the sound button) wrote at path, in the player's folder.
  // A copy from the shipped set is stored only where no record is; a level file only when
  // its best score is not below the stored one. Either way, what the store holds afterwards
  // is what this tab's memory holds.
  page.storeFile = function (path, seeded) {
    var FS = Module.FS;
    var key = kPlayerFolder + '/' + path;
    var record;
    try {
      record = { timestamp: new Date(), mode: FS.stat(key).mode, contents: FS.readFile(key) };
    } catch (e) {
      return;
    }
    if (!database) return;
    var storage = page.storage;
    var state = fileState(key);
    state.running++;
    state.latest = record;
    storage.busy = true;
    var kept = null, failed = null;
    var transaction;
    try {
      transaction = database.transaction([kStore], 'readwrite');
    } catch (e) {
      state.running--;
      storage.busy = Object.keys(files).some(function (k) { return files[k].running > 0; });
      storageFailed(e);
      return;
    }
    var store = transaction.objectStore(kStore);
    // The folders above the file, as IDBFS needs them to load it.
    for (var at = key.indexOf('/', kPlayerFolder.length + 1); at > 0; at = key.indexOf('/', at + 1)) {
      (function (folder) {
        store.get(folder).onsuccess = function (e) {
          if (!e.target.result) store.put({ timestamp: new Date(), mode: kFolderMode }, folder);
        };
      })(key.substring(0, at));
    }
    store.get(key).onsuccess = function (e) {
      var stored = e.target.result;
      if (stored && (seeded || (isLevelFile(key) && bestScoreOf(stored.contents) > bestScoreOf(record.contents)))) {
        kept = stored;
        return;
      }
      record.version = (stored && stored.version || 0) + 1;
      store.put(record, key);
      kept = record;
    };
    function done() {
      state.running--;
      storage.busy = Object.keys(files).some(function (k) { return files[k].running > 0; });
      var waiting = state.running === 0 ? state.waiting : null;
      if (waiting) state.waiting = null;
      if (kept) {
        // Another save of this tab's own on its way replaces this one anyway.
        if (state.latest === record || kept !== record) take(key, kept);
        else state.version = Math.max(state.version, kept.version || 0);
        if (kept === record && channel) channel.postMessage({ key: key, record: record });
      }
      if (waiting) take(key, waiting);
    }
    transaction.oncomplete = function () {
      storage.saves++;
      done();
    };
    transaction.onabort = function () {
      failed = transaction.error || 'aborted';
      kept = null;
      storageFailed(failed);
      done();
    };
  };
  // Another tab's saves that come before this tab's memory is there (the game still loading)
  // wait for it: the stored records go in first, then these, each taken if newer.
  var memoryReady = false;
  var early = [];
  if (channel) {
    channel.onmessage = function (e) {
      if (!(e.data && typeof e.data.key === 'string' && e.data.key.indexOf(kPlayerFolder + '/') === 0 && e.data.record))
        return;
      if (memoryReady) take(e.data.key, e.data.record);
      else early.push(e.data);
    };
  }

  // Puts every stored record into memory before the game starts.
  function loadStorage(done) {
    var request;
    try {
      request = indexedDB.open(kDatabase, kDatabaseVersion);
    } catch (e) {
      return done(e);
    }
    request.onupgradeneeded = function (e) {
      var db = e.target.result;
      var store = db.objectStoreNames.contains(kStore) ? e.target.transaction.objectStore(kStore)
        : db.createObjectStore(kStore);
      if (!store.indexNames.contains('timestamp')) store.createIndex('timestamp', 'timestamp', { unique: false });
    };
    request.onerror = function (e) {
      e.preventDefault();
      done(request.error || 'IndexedDB cannot be opened');
    };
    request.onsuccess = function () {
      var db = request.result;
      var records = {};
      var transaction = db.transaction([kStore], 'readonly');
      transaction.objectStore(kStore).openCursor().onsuccess = function (e) {
        var cursor = e.target.result;
        if (!cursor) return;
        records[cursor.key] = cursor.value;
        cursor.continue();
      };
      transaction.oncomplete = function () {
        try {
          // Folders sort before the files in them.
          Object.keys(records).sort().forEach(function (key) {
            if (key.indexOf(kPlayerFolder + '/') !== 0) return;
            var state = fileState(key);
            state.version = records[key].version || 0;
            putInMemory(key, records[key]);
          });
        } catch (error) {
          return done(error);
        }
        database = db;
        db.onversionchange = function () { db.close(); };
        done(null);
      };
      transaction.onabort = function () { done(transaction.error || 'the stored records cannot be read'); };
    };
  }
  page.readFile = function (path) {
    try { return Module.FS.readFile(path, { encoding: 'utf8' }); } catch (e) { return null; }
  };

  // The sound switch is a file, as on the PC: the button writes it (whole, as the game
  // writes its files) for the next start.
  function soundSwitch() {
    var text = page.readFile(kSoundSwitch);
    if (text === null) return null;
    var value = parseFloat(text.split(',')[0].split('\r')[0].replace(/[ \t]/g, '')) || 0;
    // Halves round to the even neighbour, as the game rounds the switch.
    var rounded = Math.abs(value % 1) === 0.5 ? 2 * Math.round(value / 2) : Math.round(value);
    return rounded === 1;
  }
  function showSoundSwitch(note) {
    var on = soundSwitch();
    soundButton.hidden = on === null;
    soundButton.textContent = 'Sound: ' + (on ? 'on' : 'off') + (note ? ' (from the next start)' : '');
  }
  soundButton.addEventListener('click', function () {
    var on = soundSwitch();
    if (on === null) return;
    Module.FS.writeFile(kSoundSwitch, on ? '0\r\n' : '1\r\n');
    page.storeFile('system/sound.txt', false);
    showSoundSwitch(true);
    soundButton.blur();
  });

  // --- the program's life ---

  page.attach = function (backend) {
    page.backend = backend;
    // Tests start the machine held at a time (?hold=MICROS) and move the hold from there.
    if (testHooks.hold !== null) backend.hold(testHooks.hold);
    page.state = 'running';
    setStatus(page.audio.state === 'none' ? 'The sound starts with your first key.' : '');
    showSoundSwitch(false);
    view.focus();
  };
  page.detach = function () { page.backend = null; };
  page.event = function (text, micros) {
    page.events.push({ micros: micros, text: text });
    // The game may copy the player's files from the shipped set when it first reads them.
    if (soundButton.hidden) showSoundSwitch(false);
    if (params.has('log')) console.log((micros / 1e6).toFixed(3) + ' ' + text);
  };
  page.keyTaken = function (codes, micros) { page.keys.push({ micros: micros, codes: codes }); };
  page.held = function (micros) {
    page.heldAt = micros;
    page.holds++;
  };
  page.hold = function (micros) {
    page.heldAt = null;
    if (page.backend) page.backend.hold(micros);
  };
  page.now = function () { return page.backend ? page.backend.now() : null; };
  // The pacer's figures since the last call (the benchmarks read them).
  page.pacing = function () { return page.backend ? page.backend.pacing() : null; };
  page.ended = function (status) {
    page.backend = null;
    page.state = 'ended';
    page.endedStatus = status;
    page.setMode(false);
    setStatus('Vornix has ended \u2014 reload to play again');
  };

  window.kalo = page;
  var module = {
    kaloPage: page,
    preRun: [function () {
      Module.FS.mkdir(kPlayerFolder);
      Module.addRunDependency('player-files');
      loadStorage(function (error) {
        if (error) {
          page.storage.errors.push(String(error));
          setStatus('This browser keeps no records: best scores and keys last until the page is closed.');
        }
        memoryReady = true;
        early.forEach(function (message) { take(message.key, message.record); });
        early = [];
        Module.removeRunDependency('player-files');
      });
    }],
    print: function (text) { console.log(text); },
    printErr: function (text) { console.warn(text); },
    onAbort: function (what) {
      page.state = 'failed';
      page.backend = null;
      setStatus('Vornix stopped: ' + what);
    },
  };
  page.Module = module;
  return module;
})();
