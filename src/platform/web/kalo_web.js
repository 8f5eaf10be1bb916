// The web backend's calls into the page (kalo_page.js holds the page itself): each one hands
// its arguments over as the page takes them.
mergeInto(LibraryManager.library, {
  kalo_web_start_of_day: function () {
    return Module.kaloPage.startOfDayMicros();
  },
  kalo_web_speed: function () {
    return Module.kaloPage.speed;
  },
  kalo_web_computer: function (player) {
    return Module.kaloPage.computerSeat(player);
  },
  kalo_web_attach: function (backend) {
    var page = Module.kaloPage;
    var audioBuffer = 0, audioFrames = 0;
    page.attach({
      key: function (key, code, flags) {
        // Not ccall: while the game sleeps, ccall would take the call for an asynchronous one.
        var top = stackSave();
        var taken = _kalo_web_key(backend, allocateUTF8OnStack(key), allocateUTF8OnStack(code), flags);
        stackRestore(top);
        return taken !== 0;
      },
      pull: function (out, rate) {
        if (audioFrames < out.length) {
          if (audioBuffer) _free(audioBuffer);
          audioBuffer = _malloc(out.length * 4);
          audioFrames = out.length;
        }
        _kalo_web_pull(backend, audioBuffer, out.length, rate);
        out.set(HEAPF32.subarray(audioBuffer >> 2, (audioBuffer >> 2) + out.length));
      },
      pads: function (pads, touchButtons) {
        var numbers = _malloc(Math.max(1, pads.length) * 4 * 8);
        var ids = pads.map(function (pad) { return pad.id; }).join('\0') + '\0';
        var idBytes = lengthBytesUTF8(ids) + 1, text = _malloc(idBytes);
        stringToUTF8(ids, text, idBytes);
        pads.forEach(function (pad, i) {
          HEAPF64.set([pad.index, pad.buttons, pad.x, pad.y], (numbers >> 3) + i * 4);
        });
        var sent = _kalo_web_pads(backend, pads.length, numbers, text, touchButtons);
        _free(text);
        _free(numbers);
        return sent !== 0;
      },
      hold: function (micros) { _kalo_web_hold(backend, micros); },
      leave: function () { _kalo_web_leave(backend); },
      shown: function (shown) { _kalo_web_shown(backend, shown ? 1 : 0); },
      audioStarting: function () { _kalo_web_audio_starting(backend); },
      now: function () { return _kalo_web_now(backend); },
      pacing: function () {
        var out = _malloc(3 * 8);
        _kalo_web_pacing(backend, out);
        var figures = { worstLagMicros: HEAPF64[out >> 3], worstTickLagMicros: HEAPF64[(out >> 3) + 1],
                        lateTicks: HEAPF64[(out >> 3) + 2] };
        _free(out);
        return figures;
      },
      fit: function (width, height) {
        var out = _malloc(6 * 4);
        _kalo_web_fit(width, height, out);
        var fit = Array.from(HEAP32.subarray(out >> 2, (out >> 2) + 6));
        _free(out);
        return { x: fit[0], y: fit[1], w: fit[2], h: fit[3], preX: fit[4], preY: fit[5] };
      },
    });
  },
  kalo_web_detach: function () {
    Module.kaloPage.detach();
  },
  kalo_web_show_picture: function (rgba) {
    Module.kaloPage.showPicture(HEAPU8.subarray(rgba, rgba + 320 * 200 * 4));
  },
  kalo_web_show_text: function (html) {
    Module.kaloPage.showText(UTF8ToString(html));
  },
  kalo_web_mode: function (graphics) {
    Module.kaloPage.setMode(graphics !== 0);
  },
  kalo_web_event: function (text, micros) {
    Module.kaloPage.event(UTF8ToString(text), micros);
  },
  kalo_web_full_screen: function () {
    Module.kaloPage.toggleFullScreen();
  },
  kalo_web_held: function (micros, hidden) {
    Module.kaloPage.held(micros, hidden !== 0);
  },
  kalo_web_card_sounding: function (sounding) {
    Module.kaloPage.cardSounding(sounding !== 0);
  },
  // The game's wait: a timer, which the page may end early (a key came, the hold moved, the
  // page shows again) through its wakeGame.
  kalo_web_sleep__deps: ['$safeSetTimeout'],
  kalo_web_sleep: function (milliseconds) {
    Asyncify.handleSleep(function (wakeUp) {
      var page = Module.kaloPage, done = false;
      page.sleeps++;
      function finish() {
        if (done) return;
        done = true;
        page.wakeGame = null;
        wakeUp();
      }
      page.wakeGame = function () { safeSetTimeout(finish, 0); };
      safeSetTimeout(finish, milliseconds);
    });
  },
  kalo_web_key_taken: function (key, length, micros) {
    Module.kaloPage.keyTaken(Array.from(HEAPU8.subarray(key, key + length)), micros);
  },
  kalo_web_ended: function (status) {
    Module.kaloPage.ended(status);
  },
  kalo_web_store_file: function (path, seeded) {
    Module.kaloPage.storeFile(UTF8ToString(path), seeded !== 0);
  },
  kalo_web_notice: function (line) {
    Module.kaloPage.notice(UTF8ToString(line));
  },

  // --- a room on a relay, through the browser's WebSocket (kalo_page.js: page.socket) ---

  // The room the page's address asks for, as lines (want, the relay's WebSocket address,
  // the code), in memory the caller frees; 0 for none.
  kalo_web_room_request: function () {
    var request = Module.kaloPage.roomRequest();
    if (!request) return 0;
    var text = [request.want, request.url, request.code].join('\n');
    var length = lengthBytesUTF8(text) + 1;
    var out = _malloc(length);
    stringToUTF8(text, out, length);
    return out;
  },
  kalo_web_socket_open: function (url) {
    Module.kaloPage.socket.open(UTF8ToString(url));
  },
  kalo_web_socket_send: function (bytes, length) {
    return Module.kaloPage.socket.send(HEAPU8.slice(bytes, bytes + length)) ? 1 : 0;
  },
  // The next message's length, to take with kalo_web_socket_take; -1: none waits.
  kalo_web_socket_next: function () {
    return Module.kaloPage.socket.nextLength();
  },
  kalo_web_socket_take: function (out, capacity) {
    var message = Module.kaloPage.socket.take();
    if (!message || message.length > capacity) return -1;
    HEAPU8.set(message, out);
    return message.length;
  },
  // 0 connecting, 1 open, 2 closed.
  kalo_web_socket_state: function () {
    return Module.kaloPage.socket.state();
  },
  kalo_web_socket_reason: function (out, capacity) {
    stringToUTF8(Module.kaloPage.socket.reason(), out, capacity);
  },
  kalo_web_socket_close: function () {
    Module.kaloPage.socket.close();
  },
  // The room's news for the panel: its code, the match begun, spectators, the match's end.
  kalo_web_room_news: function (kind, text) {
    Module.kaloPage.roomNews(UTF8ToString(kind), UTF8ToString(text));
  },
});
