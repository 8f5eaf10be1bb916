// The page around the game: the loading of its files (with their check and a progress bar),
// the picture and the text screen, the keys, controllers and touch buttons, Web Audio, the
// player's files in the browser's storage, and the lines under the picture.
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
  var progress = document.getElementById('progress');
  var soundButton = document.getElementById('sound');
  var againButton = document.getElementById('again');
  var touchPad = document.getElementById('touch');

  // The picture as the machine shows it: the canvas holds the 320x200 pixels and the browser
  // scales it into its 4:3 place, pixels kept sharp, in one step. The canvas draws apart from
  // the page's own frames (desynchronized), which costs the browser least.
  var viewContext = view.getContext('2d', { alpha: false, desynchronized: true });
  var image = viewContext.createImageData(320, 200);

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
    // Whether the page is shown (not hidden, not frozen), since when; where the machine held
    // while it was hidden, and how often.
    shown: true,
    shownSinceMs: 0,
    hiddenHeldAt: null,
    hiddenHolds: 0,
    endedStatus: null,
    // What went wrong while loading: missing, unreachable, stalled, damaged, file, start.
    failure: null,
    loaded: 0,
    total: 0,
    audio: { state: 'none', kind: null, rate: 0, frames: 0, loudFrames: 0, recording: null, rests: 0, wakes: 0 },
    storage: { busy: false, again: false, saves: 0, errors: [] },
    backend: null,
    screen: view,
    // The game's waits so far (each one a wake of the page's thread), and what ends one early.
    sleeps: 0,
    wakeGame: null,
  };
  var fit = null;

  // The line under the picture: a notice (storage that keeps nothing) stands until the first
  // key has been seen; the status (the sound's first key, the end) after it.
  var notice = '', statusText = 'Loading\u2026', keySeen = false;
  function showLine() {
    statusLine.textContent = keySeen ? statusText || notice : [notice, statusText].filter(Boolean).join(' ');
  }
  function setStatus(text) {
    statusText = text;
    showLine();
  }
  function setNotice(text) {
    notice = text;
    showLine();
  }
  page.statusText = function () { return statusLine.textContent; };
  // The game's own line (a match's news); empty clears it.
  page.notice = function (line) {
    page.noticeText = line;
    setNotice(line);
  };

  // --- time of day ---

  page.startOfDayMicros = function () {
    var given = /^(\d{1,2}):(\d{2}):(\d{2})$/.exec(params.get('start') || '');
    if (given) return ((Number(given[1]) * 60 + Number(given[2])) * 60 + Number(given[3])) * 1e6;
    var now = new Date();
    return (((now.getHours() * 60 + now.getMinutes()) * 60 + now.getSeconds()) * 1000 + now.getMilliseconds()) * 1000;
  };

  // --- the computer's players ---

  // ?computer=2 or ?computer=2:hard (given again for the other player): the computer plays
  // that player at easy, normal (the default) or hard. 0 for a person; a setting that is
  // not of that form is left out and said so on the console.
  page.computerSeat = function (player) {
    var seats = ['person', 'easy', 'normal', 'hard'];
    var seat = 0;
    params.getAll('computer').forEach(function (value) {
      var given = /^([12])(?::(easy|normal|hard))?$/.exec(value);
      if (!given) {
        console.warn('Vornix: computer=' + value + ' is not 1 or 2, with :easy, :normal or :hard: left out');
        return;
      }
      if (Number(given[1]) === player) seat = seats.indexOf(given[2] || 'normal');
    });
    return seat;
  };

  // --- the picture and the text screen ---

  // The picture's place in the stage, in the stage's device pixels as the window's backend
  // fits it (so it lands on whole pixels), set again at every change of the stage's size.
  function fitView() {
    if (!page.backend) return;
    var ratio = window.devicePixelRatio || 1;
    var width = Math.max(1, Math.round(stage.clientWidth * ratio));
    var height = Math.max(1, Math.round(stage.clientHeight * ratio));
    fit = page.backend.fit(width, height);
    fit.view = [width, height];
    fit.ratio = ratio;
    view.style.left = fit.x / ratio + 'px';
    view.style.top = fit.y / ratio + 'px';
    view.style.width = fit.w / ratio + 'px';
    view.style.height = fit.h / ratio + 'px';
    page.fits++;
  }
  page.fits = 0;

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
  function refit() {
    fitView();
    fitText();
  }
  // Every change of the stage's size (the window's, full screen on or off, the bar's) and of
  // the screen's pixel ratio (zoom, another monitor).
  if (typeof ResizeObserver === 'function') new ResizeObserver(refit).observe(stage);
  else window.addEventListener('resize', refit);
  (function watchRatio() {
    if (!window.matchMedia) return;
    var query = window.matchMedia('(resolution: ' + (window.devicePixelRatio || 1) + 'dppx)');
    var again = function () {
      refit();
      watchRatio();
    };
    if (query.addEventListener) query.addEventListener('change', again, { once: true });
  })();
  document.addEventListener('fullscreenchange', refit);
  fitText();

  // The picture changed: the machine only shows it when it did.
  page.showPicture = function (rgba) {
    image.data.set(rgba);
    viewContext.putImageData(image, 0, 0);
    page.pictures++;
    if (page.firstPictureMs === null) page.firstPictureMs = performance.now();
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

  page.fitNow = function () { return fit; };

  page.toggleFullScreen = function () {
    if (document.fullscreenElement) document.exitFullscreen();
    else if (stage.requestFullscreen) stage.requestFullscreen().catch(function () {});
  };

  // --- the page hidden or frozen ---

  // A hidden or frozen page holds the machine's clock where it stands; shown again, the game
  // goes on from there.
  var frozen = false;
  function tellShown() {
    var shown = !document.hidden && !frozen;
    if (shown !== page.shown) page.shownSinceMs = performance.now();
    page.shown = shown;
    // The sound rests with the game.
    if (audioAllowed && !shown) audioContext.suspend().then(noteAudioState);
    else if (audioAllowed) page.cardSounding(cardSounds);
    if (!page.backend) return;
    page.backend.shown(shown);
    if (page.wakeGame) page.wakeGame();
  }
  document.addEventListener('visibilitychange', tellShown);
  document.addEventListener('freeze', function () {
    frozen = true;
    tellShown();
  });
  document.addEventListener('resume', function () {
    frozen = false;
    tellShown();
  });

  // --- keys and sound ---

  // Web Audio may start only from a player's gesture: every key, click and tap tries until
  // the audio runs (a touch's pointerdown is no such gesture, its touchend and click are).
  // Once running, it rests while the card is silent and wakes when the card sounds.
  var audioContext = null, audioAllowed = false, restTimer = 0, cardSounds = false;
  var kRestAfterMs = 500;

  function recordPulled(out) {
    var loud = 0;
    for (var i = 0; i < out.length; i++) if (out[i] !== 0) loud++;
    page.audio.frames += out.length;
    page.audio.loudFrames += loud;
    var recording = page.audio.recording;
    if (recording && recording.length < 10 * page.audio.rate) {
      for (var j = 0; j < out.length; j++) recording.push(out[j]);
    }
  }

  function pull(out) {
    if (page.backend) page.backend.pull(out, audioContext.sampleRate);
    else out.fill(0);
    recordPulled(out);
  }

  // Where the page is cross-origin isolated, an AudioWorklet plays what the page pulls into a
  // ring they share; elsewhere a ScriptProcessor pulls on the page's thread.
  function connectWorklet(context) {
    var kRing = 16384;
    var shared = new SharedArrayBuffer(kRing * 4 + 8);
    var ring = new Float32Array(shared, 8, kRing), counts = new Int32Array(shared, 0, 2);
    var block = new Float32Array(2048);
    function fill() {
      // Up to about 90 ms ahead.
      var target = Math.min(kRing - 128, Math.round(context.sampleRate * 0.09));
      var ahead = Atomics.load(counts, 0) - Atomics.load(counts, 1);
      while (ahead < target) {
        var n = Math.min(block.length, target - ahead);
        var part = block.subarray(0, n);
        pull(part);
        var at = Atomics.load(counts, 0);
        for (var i = 0; i < n; i++) ring[(at + i) % kRing] = part[i];
        Atomics.store(counts, 0, at + n);
        ahead += n;
      }
    }
    return context.audioWorklet.addModule('kalo_audio.js').then(function () {
      var node = new AudioWorkletNode(context, 'kalo-card', { numberOfInputs: 0, outputChannelCount: [1],
                                                             processorOptions: { shared: shared } });
      node.port.onmessage = fill;
      fill();
      node.connect(context.destination);
      page.audio.kind = 'worklet';
    });
  }
  function connectScriptProcessor(context) {
    var node = context.createScriptProcessor(2048, 0, 1);
    node.onaudioprocess = function (e) { pull(e.outputBuffer.getChannelData(0)); };
    node.connect(context.destination);
    page.audio.kind = 'script-processor';
  }

  function noteAudioState() {
    page.audio.state = audioContext.state;
    if (audioContext.state !== 'running' || audioAllowed) return;
    audioAllowed = true;
    if (page.state === 'running') setStatus('');
    if (!cardSounds) restSoon();
  }

  function startAudio() {
    if (audioAllowed || page.audio.state === 'missing') return;
    if (!audioContext) {
      var Context = window.AudioContext || window.webkitAudioContext;
      if (!Context) {
        page.audio.state = 'missing';
        return;
      }
      audioContext = new Context();
      page.audio.rate = audioContext.sampleRate;
      audioContext.onstatechange = noteAudioState;
      if (window.crossOriginIsolated && window.AudioWorkletNode && audioContext.audioWorklet) {
        connectWorklet(audioContext).catch(function () { connectScriptProcessor(audioContext); });
      } else {
        connectScriptProcessor(audioContext);
      }
      // From here the card's output waits for Web Audio instead of playing to nobody.
      if (page.backend) page.backend.audioStarting();
    }
    page.audio.state = audioContext.state;
    audioContext.resume().then(noteAudioState, function () {});
  }

  function restSoon() {
    clearTimeout(restTimer);
    restTimer = setTimeout(function () {
      if (cardSounds || !audioAllowed || audioContext.state !== 'running') return;
      page.audio.rests++;
      audioContext.suspend().then(noteAudioState);
    }, kRestAfterMs);
  }
  page.cardSounding = function (sounding) {
    cardSounds = sounding;
    if (!audioAllowed) return;
    if (!sounding) {
      restSoon();
      return;
    }
    clearTimeout(restTimer);
    if (audioContext.state !== 'running') {
      page.audio.wakes++;
      audioContext.resume().then(noteAudioState);
    }
  };

  function firstKey() {
    if (keySeen) return;
    keySeen = true;
    showLine();
  }

  ['pointerup', 'touchend', 'click'].forEach(function (type) {
    window.addEventListener(type, startAudio, true);
  });
  document.addEventListener('keydown', function (e) {
    startAudio();
    // Typing into the room panel's fields is the panel's.
    if (e.target && e.target.tagName === 'INPUT') return;
    if (!page.backend) return;
    firstKey();
    var flags = (e.ctrlKey ? 1 : 0) | (e.altKey ? 2 : 0) | (e.metaKey ? 4 : 0) |
      (e.getModifierState && e.getModifierState('NumLock') ? 8 : 0) | (e.repeat ? 16 : 0);
    if (page.backend.key(e.key, e.code, flags)) e.preventDefault();
    if (page.wakeGame) page.wakeGame();
  });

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

  // --- controllers and the touch buttons ---

  // The Gamepad API is polled, and only while a controller is connected: the page hands the
  // game each controller's buttons and stick, and the backend turns them into keys by the
  // same rules as the window's. On a touch screen, player 1's arrows, Enter and Esc are
  // buttons on the screen, one more controller of player 1's.
  var kPadButtons = 17; // the standard mapping's buttons
  var padTimer = 0, touchButtons = 0;

  function padsNow() {
    var pads = navigator.getGamepads ? navigator.getGamepads() : [];
    var now = [];
    for (var i = 0; i < pads.length; i++) {
      var pad = pads[i];
      if (!pad || !pad.connected || pad.mapping !== 'standard') continue;
      var buttons = 0;
      for (var b = 0; b < Math.min(kPadButtons, pad.buttons.length); b++) if (pad.buttons[b].pressed) buttons |= 1 << b;
      now.push({ index: pad.index, id: pad.id, buttons: buttons, x: pad.axes[0] || 0, y: pad.axes[1] || 0 });
    }
    return now;
  }
  function pollPads() {
    padTimer = 0;
    if (!page.backend) return;
    var pads = padsNow();
    var wanted = page.backend.pads(pads, touchButtons);
    if (wanted && page.wakeGame) page.wakeGame();
    // Every 16 ms while a controller is there or a touch button is held (for its repeat).
    if (pads.length > 0 || touchButtons) padTimer = setTimeout(pollPads, 16);
  }
  function watchPads() {
    if (!padTimer) padTimer = setTimeout(pollPads, 0);
  }
  window.addEventListener('gamepadconnected', watchPads);
  window.addEventListener('gamepaddisconnected', watchPads);

  // The touch buttons give the standard mapping's D-pad, South (Enter) and East (Esc).
  var kTouchBits = { up: 1 << 12, down: 1 << 13, left: 1 << 14, right: 1 << 15, enter: 1 << 0, esc: 1 << 1 };
  function showTouch() {
    if (!touchPad.hidden) return;
    touchPad.hidden = false;
  }
  if (navigator.maxTouchPoints > 0) showTouch();
  window.addEventListener('touchstart', showTouch, { capture: true, passive: true });
  Array.prototype.forEach.call(touchPad.querySelectorAll('button'), function (button) {
    var bit = kTouchBits[button.getAttribute('data-pad')];
    var press = function (e) {
      e.preventDefault();
      startAudio();
      firstKey();
      touchButtons |= bit;
      button.classList.add('down');
      pollPads();
    };
    var release = function (e) {
      e.preventDefault();
      if (!(touchButtons & bit)) return;
      touchButtons &= ~bit;
      button.classList.remove('down');
      pollPads();
    };
    button.addEventListener('pointerdown', press);
    button.addEventListener('pointerup', release);
    button.addEventListener('pointercancel', release);
    button.addEventListener('pointerleave', release);
    button.addEventListener('contextmenu', function (e) { e.preventDefault(); });
  });

  // --- the program's life ---

  page.attach = function (backend) {
    page.backend = backend;
    // Tests start the machine held at a time (?hold=MICROS) and move the hold from there.
    if (testHooks.hold !== null) backend.hold(testHooks.hold);
    page.state = 'running';
    progress.hidden = true;
    setStatus(page.audio.state === 'none' ? 'The sound starts with your first key.' : '');
    showSoundSwitch(false);
    refit();
    tellShown();
    watchPads();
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
  page.held = function (micros, hidden) {
    if (hidden) {
      page.hiddenHeldAt = micros;
      page.hiddenHolds++;
      return;
    }
    page.heldAt = micros;
    page.holds++;
  };
  page.hold = function (micros) {
    page.heldAt = null;
    if (page.backend) page.backend.hold(micros);
    if (page.wakeGame) page.wakeGame();
  };
  page.now = function () { return page.backend ? page.backend.now() : null; };
  // The pacer's figures since the last call (the benchmarks read them).
  page.pacing = function () { return page.backend ? page.backend.pacing() : null; };
  page.ended = function (status) {
    page.backend = null;
    page.state = 'ended';
    page.endedStatus = status;
    page.setMode(false);
    touchPad.hidden = true;
    // The quit box ends the game; anything else was the error report, whose text stands.
    setStatus(status === 0 ? 'Vornix has ended.' :
      'Vornix stopped with the error above. Play again; if the error comes back, a file of your records ' +
      'may be damaged: clearing this site\u2019s data in the browser starts them afresh.');
    againButton.hidden = false;
    againButton.focus();
  };
  againButton.addEventListener('click', function () { location.reload(); });

  function fail(kind, text) {
    if (page.state === 'failed') return;
    page.state = 'failed';
    page.failure = kind;
    page.backend = null;
    progress.hidden = true;
    statusLine.className = 'failed';
    setNotice('');
    setStatus(text);
    if (kind !== 'file') againButton.hidden = false;
  }


  // --- a room on a relay: the panel, the links, the WebSocket ---

  // ?relay=ADDRESS&room=CODE joins a friend's room (the link the host's page shows),
  // ?relay=ADDRESS&watch=CODE watches it, ?relay=ADDRESS&host=1 hosts one; without them the
  // page plays alone and its panel offers the same. A relay given without ws:// or wss:// is
  // HOST[:PORT][/PATH] (the relay's own port, 7086, unless given; wss:// on an https page).
  var kRelayPort = 7086;
  // What one message of the relay may hold, and what the page keeps waiting for the game.
  var kMaxMessageBytes = 64 * 1024, kMaxWaitingBytes = 4 * 1024 * 1024, kMaxUnsentBytes = 1024 * 1024;
  var roomPanel = document.getElementById('room');
  var roomButton = document.getElementById('friend');
  var relayField = document.getElementById('relay');
  var codeField = document.getElementById('code');
  var roomInfo = document.getElementById('room-info');
  var leaveButton = document.getElementById('leave');
  var saveLink = document.getElementById('save');

  page.relayUrl = function (text) {
    text = String(text || '').trim();
    var given = /^(wss?):\/\/(.*)$/i.exec(text);
    var scheme = given ? given[1].toLowerCase() : (location.protocol === 'https:' ? 'wss' : 'ws');
    var rest = given ? given[2] : text;
    if (!rest || /[\s?#@\\]/.test(rest)) return null;
    var url;
    try { url = new URL(scheme + '://' + rest); } catch (e) { return null; }
    if (!given && !url.port) url.port = String(kRelayPort);
    return url.href;
  };
  function defaultRelay() {
    return params.get('relay') || location.host + '/kalo/';
  }
  function roomLink(kind, code) {
    var link = new URL(location.href);
    ['room', 'watch', 'host', 'hold', 'speed', 'start'].forEach(function (name) { link.searchParams.delete(name); });
    link.searchParams.set('relay', params.get('relay') || defaultRelay());
    link.searchParams.set(kind, code);
    return link.href;
  }

  page.room = { want: null, code: null, state: 'none', line: '', watchers: 0, recording: null };
  page.roomRequest = function () {
    var want = params.has('room') ? 'join' : params.has('watch') ? 'watch' : params.has('host') ? 'host' : null;
    if (!want) return null;
    // An address that is none goes to the game empty: it says so and plays nothing.
    var url = page.relayUrl(defaultRelay()) || '';
    var code = want === 'join' ? params.get('room') : want === 'watch' ? params.get('watch') : '';
    page.room.want = want;
    page.room.state = 'lobby';
    page.room.code = code ? code.trim().toUpperCase() : null;
    showRoom();
    return { want: want, url: url, code: code || '' };
  };
  page.roomNews = function (kind, text) {
    var room = page.room;
    if (kind === 'room') room.code = text;
    else if (kind === 'watchers') room.watchers = Number(text);
    else if (kind === 'recording') room.recording = text;
    else if (kind === 'begun') room.state = 'playing';
    else if (kind === 'over') {
      room.state = 'over';
      // A match the program did not end itself (the players stopped, the machines disagreed)
      // ends the page's game here.
      if (page.state === 'running') {
        page.ended(0);
        setStatus(Number(text) === 5 ? 'The two machines disagreed: the match stopped.' : 'The match is over.');
      }
    }
    else if (kind === 'failed') {
      room.state = 'failed';
      room.line = text;
      fail('room', text);
    }
    showRoom();
  };
  page.recording = function () { return page.room.recording ? page.readFile(page.room.recording) : null; };
  // Leaves the match: this page's game stops where it is, as a closed window's does, and the
  // others hear of it.
  page.leave = function () {
    if (page.backend) page.backend.leave();
    if (page.wakeGame) page.wakeGame();
  };

  function showRoom() {
    var room = page.room;
    roomButton.hidden = room.state !== 'none';
    leaveButton.hidden = !(room.state === 'playing' && page.backend);
    // Built of text nodes: the code comes from the address or the relay, never as markup.
    var parts = [];
    function text(t) { return document.createTextNode(t); }
    function element(tag, content, attributes) {
      var e = document.createElement(tag);
      e.textContent = content;
      Object.keys(attributes || {}).forEach(function (name) { e.setAttribute(name, attributes[name]); });
      return e;
    }
    if (room.want === 'host' && room.code) {
      parts.push(text('Room '), element('b', room.code), text('. Send a friend this link: '),
        element('a', 'join', { id: 'join-link', href: roomLink('room', room.code) }), text('; others may '),
        element('a', 'watch', { id: 'watch-link', href: roomLink('watch', room.code) }),
        text('. In a window: kalo --join-room RELAY/' + room.code + '.'));
    } else if (room.want === 'join' && room.code) {
      parts.push(text('Room ' + room.code));
    } else if (room.want === 'watch' && room.code) {
      parts.push(text('Watching room ' + room.code));
    }
    if (room.watchers > 0) {
      if (parts.length) parts.push(text(' \u00b7 '));
      parts.push(text(room.watchers + (room.watchers === 1 ? ' spectator' : ' spectators')));
    }
    roomInfo.textContent = '';
    parts.forEach(function (part) { roomInfo.appendChild(part); });
    roomInfo.hidden = parts.length === 0;
    var text = room.state === 'over' ? page.recording() : null;
    if (text) {
      if (saveLink.href) URL.revokeObjectURL(saveLink.href);
      saveLink.href = URL.createObjectURL(new Blob([text], { type: 'application/octet-stream' }));
      saveLink.download = 'vornix-' + (room.code || 'match') + '.vrp';
    }
    saveLink.hidden = !text;
  }

  roomButton.addEventListener('click', function () {
    roomPanel.hidden = !roomPanel.hidden;
    if (!roomPanel.hidden) {
      relayField.value = defaultRelay();
      codeField.focus();
    }
  });
  function goToRoom(kind, code) {
    var relay = relayField.value.trim();
    if (!page.relayUrl(relay)) {
      document.getElementById('room-error').textContent = 'That is no relay address.';
      return;
    }
    var link = new URL(location.href);
    ['room', 'watch', 'host', 'hold'].forEach(function (name) { link.searchParams.delete(name); });
    link.searchParams.set('relay', relay);
    link.searchParams.set(kind, code);
    location.href = link.href;
  }
  document.getElementById('host-room').addEventListener('click', function () { goToRoom('host', '1'); });
  document.getElementById('join-room').addEventListener('click', function () {
    var code = codeField.value.trim().toUpperCase();
    if (!/^[A-Z]{6,8}$/.test(code)) {
      document.getElementById('room-error').textContent = 'A room code is six letters, as your friend\u2019s page shows it.';
      return;
    }
    goToRoom('room', code);
  });
  document.getElementById('watch-room').addEventListener('click', function () {
    var code = codeField.value.trim().toUpperCase();
    if (!/^[A-Z]{6,8}$/.test(code)) {
      document.getElementById('room-error').textContent = 'A room code is six letters, as the host\u2019s page shows it.';
      return;
    }
    goToRoom('watch', code);
  });
  leaveButton.addEventListener('click', function () { page.leave(); leaveButton.blur(); });

  // The connection to the relay: binary messages only, each bounded, what waits for the game
  // bounded too; what the game sends before it opens goes out once it does.
  page.socket = (function () {
    var ws = null, status = 0, why = '', inbox = [], waiting = 0, outbox = [];
    function wake() { if (page.wakeGame) page.wakeGame(); }
    function shut(line) {
      if (status === 2) return;
      status = 2;
      why = why || line;
      if (ws) { try { ws.close(1000); } catch (e) { /* closing already */ } }
      wake();
    }
    return {
      open: function (url) {
        try {
          ws = new WebSocket(url);
        } catch (e) {
          shut('cannot reach the relay at ' + url);
          return;
        }
        ws.binaryType = 'arraybuffer';
        ws.onopen = function () {
          if (status === 2) return;
          status = 1;
          outbox.forEach(function (bytes) { ws.send(bytes); });
          outbox = [];
          wake();
        };
        ws.onmessage = function (e) {
          if (status === 2) return;
          if (typeof e.data === 'string') return shut('the relay sent a text message');
          var bytes = new Uint8Array(e.data);
          if (bytes.length > kMaxMessageBytes) return shut('the relay sent a message too long');
          if (waiting + bytes.length > kMaxWaitingBytes) return shut('the relay sent more than the page takes in');
          inbox.push(bytes);
          waiting += bytes.length;
          wake();
        };
        ws.onerror = function () {
          if (!why) why = status === 0 ? 'cannot reach the relay at ' + url : 'the connection to the relay failed';
        };
        ws.onclose = function (e) {
          shut(e.code === 1000 ? 'the relay closed the connection' :
            'the connection to the relay closed (' + e.code + (e.reason ? ': ' + e.reason : '') + ')');
        };
      },
      send: function (bytes) {
        if (status === 2) return false;
        if (status === 0) {
          outbox.push(bytes);
          return true;
        }
        if (ws.bufferedAmount > kMaxUnsentBytes) {
          shut('the relay does not take what the page sends');
          return false;
        }
        ws.send(bytes);
        return true;
      },
      nextLength: function () { return inbox.length ? inbox[0].length : -1; },
      take: function () {
        var bytes = inbox.shift();
        if (bytes) waiting -= bytes.length;
        return bytes || null;
      },
      state: function () { return status; },
      reason: function () { return why || 'the connection to the relay closed'; },
      close: function () { shut('the page closed the connection'); },
    };
  })();

  window.kalo = page;
  var module = {
    kaloPage: page,
    preRun: [function () {
      Module.FS.mkdir(kPlayerFolder);
      Module.addRunDependency('player-files');
      loadStorage(function (error) {
        if (error) {
          page.storage.errors.push(String(error));
          setNotice(typeof indexedDB === 'undefined' || !indexedDB ?
            'This browser keeps no records (it has no IndexedDB): best scores and keys last until the page is ' +
            'closed.' :
            'This browser keeps no records here (its storage is blocked): best scores and keys last until the ' +
            'page is closed.');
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
      fail('start', 'Vornix could not run in this browser (' + what + '). Reload the page to try again.');
    },
    // The loader below has fetched and checked the data set and the wasm already.
    getPreloadedPackage: function (name, size) {
      var data = loaded['index.data'];
      if (data.byteLength !== size) {
        fail('damaged', 'This site\u2019s files do not belong together (index.data is not the one index.js ' +
          'expects): reload the page; if this comes back, the site is incomplete.');
        // Nothing of the game runs.
        throw new Error('index.data does not belong to index.js');
      }
      return data;
    },
    locateFile: function (path) { return path; },
  };
  page.Module = module;

  // --- loading the game ---

  // The game's three files, fetched here with a progress bar and checked against the site's
  // list (site.json: the size and SHA-256 of each), so that a missing, unreachable or damaged
  // file says so under the picture instead of leaving the page loading for ever.
  var kStallMs = 6000;
  var kFiles = ['index.wasm', 'index.data', 'index.js'];
  var loaded = {};

  function fetchFile(name, onBytes) {
    var controller = typeof AbortController === 'function' ? new AbortController() : null;
    var stalled = false, timer = 0;
    function watch() {
      clearTimeout(timer);
      timer = setTimeout(function () {
        stalled = true;
        if (controller) controller.abort();
      }, kStallMs);
    }
    watch();
    function failed(kind, error) {
      clearTimeout(timer);
      var e = new Error(String(error));
      e.kind = stalled ? 'stalled' : kind;
      e.file = name;
      throw e;
    }
    return fetch(name, { cache: 'no-cache', signal: controller ? controller.signal : undefined })
      .catch(function (error) { failed('unreachable', error); })
      .then(function (response) {
        if (response.status === 404 || response.status === 410) failed('missing', response.status);
        if (!response.ok) failed('answer', response.status);
        if (!response.body || !response.body.getReader) {
          return response.arrayBuffer().then(function (buffer) {
            onBytes(buffer.byteLength);
            return buffer;
          });
        }
        var reader = response.body.getReader(), parts = [], length = 0;
        function next() {
          return reader.read().then(function (chunk) {
            if (chunk.done) return;
            watch();
            parts.push(chunk.value);
            length += chunk.value.length;
            onBytes(chunk.value.length);
            return next();
          });
        }
        return next().catch(function (error) { failed('unreachable', error); }).then(function () {
          clearTimeout(timer);
          var bytes = new Uint8Array(length);
          var at = 0;
          parts.forEach(function (part) {
            bytes.set(part, at);
            at += part.length;
          });
          return bytes.buffer;
        });
      });
  }

  function hex(buffer) {
    return Array.prototype.map.call(new Uint8Array(buffer), function (b) { return (b + 256).toString(16).slice(1); })
      .join('');
  }
  // SHA-256 by the browser where it offers it (secure contexts), else by sha256 below.
  function digest(buffer) {
    if (window.crypto && crypto.subtle && crypto.subtle.digest) return crypto.subtle.digest('SHA-256', buffer).then(hex);
    return Promise.resolve(page.sha256(new Uint8Array(buffer)));
  }

  // SHA-256 (FIPS 180-4), for pages served where the browser keeps its own to itself.
  page.sha256 = function (bytes) {
    var k = [], h = [], i, j;
    for (var n = 2, found = 0; found < 64; n++) {
      for (j = 2; j * j <= n && n % j; j++) {}
      if (j * j <= n) continue;
      if (found < 8) h[found] = (Math.pow(n, 1 / 2) % 1) * 4294967296 | 0;
      k[found++] = (Math.pow(n, 1 / 3) % 1) * 4294967296 | 0;
    }
    var length = bytes.length, blocks = ((length + 8) >> 6) + 1;
    var words = new Int32Array(blocks * 16);
    for (i = 0; i < length; i++) words[i >> 2] |= bytes[i] << (24 - (i % 4) * 8);
    words[length >> 2] |= 0x80 << (24 - (length % 4) * 8);
    words[blocks * 16 - 1] = length * 8;
    words[blocks * 16 - 2] = Math.floor(length / 536870912);
    var w = new Int32Array(64);
    function ror(x, s) { return (x >>> s) | (x << (32 - s)); }
    for (var block = 0; block < blocks; block++) {
      for (i = 0; i < 16; i++) w[i] = words[block * 16 + i];
      for (i = 16; i < 64; i++) {
        var s0 = ror(w[i - 15], 7) ^ ror(w[i - 15], 18) ^ (w[i - 15] >>> 3);
        var s1 = ror(w[i - 2], 17) ^ ror(w[i - 2], 19) ^ (w[i - 2] >>> 10);
        w[i] = (w[i - 16] + s0 + w[i - 7] + s1) | 0;
      }
      var a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
      for (i = 0; i < 64; i++) {
        var t1 = (hh + (ror(e, 6) ^ ror(e, 11) ^ ror(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i]) | 0;
        var t2 = ((ror(a, 2) ^ ror(a, 13) ^ ror(a, 22)) + ((a & b) ^ (a & c) ^ (b & c))) | 0;
        hh = g; g = f; f = e; e = (d + t1) | 0; d = c; c = b; b = a; a = (t1 + t2) | 0;
      }
      h[0] = (h[0] + a) | 0; h[1] = (h[1] + b) | 0; h[2] = (h[2] + c) | 0; h[3] = (h[3] + d) | 0;
      h[4] = (h[4] + e) | 0; h[5] = (h[5] + f) | 0; h[6] = (h[6] + g) | 0; h[7] = (h[7] + hh) | 0;
    }
    return h.map(function (x) { return ((x >>> 0) + 4294967296).toString(16).slice(1); }).join('');
  };

  function loadFailed(error) {
    var name = error.file || 'the site\u2019s list of files';
    var texts = {
      missing: name + ' is missing from this site, so the game cannot start: the site is incomplete (make web ' +
        'writes all of it).',
      unreachable: 'The server cannot be reached, so the game could not be loaded (' + name + '). Check the ' +
        'connection and reload the page.',
      stalled: 'The server stopped sending the game (nothing came of ' + name + ' for ' + kStallMs / 1000 +
        ' seconds). Check the connection and reload the page.',
      damaged: name + ' arrived damaged (it is not what the site lists). Reload the page to fetch it again; if ' +
        'this comes back, the site\u2019s copy is damaged.',
      answer: 'The server refused ' + name + ' (HTTP ' + error.message + '). Reload the page to try again.',
    };
    fail(error.kind || 'damaged', texts[error.kind] || texts.damaged);
  }

  function load() {
    if (location.protocol === 'file:') {
      fail('file', 'Vornix cannot start from a file on disk: it needs a web server (make serve-web, then open ' +
        'http://127.0.0.1:8000/).');
      return;
    }
    setStatus('Loading\u2026');
    fetchFile('site.json', function () {})
      .then(function (buffer) {
        var list;
        try {
          list = JSON.parse(new TextDecoder().decode(buffer)).files;
        } catch (e) {
          list = null;
        }
        if (!list || !kFiles.every(function (name) { return list[name] && list[name].size >= 0; })) {
          var error = new Error('site.json');
          error.kind = 'damaged';
          error.file = 'site.json';
          throw error;
        }
        page.total = kFiles.reduce(function (sum, name) { return sum + list[name].size; }, 0);
        progress.max = page.total;
        var counted = function (bytes) {
          if (page.state === 'failed') return;
          page.loaded += bytes;
          progress.value = page.loaded;
          setStatus('Loading\u2026 ' + Math.floor(100 * page.loaded / page.total) + '%');
        };
        return Promise.all(kFiles.map(function (name) {
          return fetchFile(name, counted).then(function (buffer) {
            return (buffer.byteLength === list[name].size ? digest(buffer) : Promise.resolve('')).then(function (sum) {
              if (sum !== list[name].sha256) {
                var error = new Error(name);
                error.kind = 'damaged';
                error.file = name;
                throw error;
              }
              loaded[name] = buffer;
            });
          });
        }));
      })
      .then(function () {
        module.wasmBinary = loaded['index.wasm'];
        setStatus('Starting\u2026');
        var script = document.createElement('script');
        script.src = URL.createObjectURL(new Blob([loaded['index.js']], { type: 'text/javascript' }));
        document.body.appendChild(script);
      })
      .catch(loadFailed);
  }
  load();
  return module;
})();
