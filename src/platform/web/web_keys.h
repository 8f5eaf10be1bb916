// The page's key events as the presses and text the key translator takes, free of the
// browser so the whole mapping can be checked as a table.
#pragma once

#include <string>
#include <string_view>

#include "platform/host/key_translation.h"

namespace kalo::platform {

// A keydown event as the page sees it: `key` is what the key types or its name ("a",
// "A", " ", "Enter", "ArrowUp", "Dead"), `code` the key's place on the keyboard ("KeyA",
// "Numpad8", "F5").
struct DomKeyEvent {
    std::string key;
    std::string code;
    bool ctrl = false;
    bool alt = false;
    bool meta = false;
    bool numLock = false;
    bool repeat = false;
};

// The press and the text typed by one keydown, as SDL would report them.
struct HostKeyEvent {
    KeyPress press;
    std::string text;
};

HostKeyEvent FromDom(const DomKeyEvent& event);

// The keys the game gets from one keydown (a press, then the text it typed).
KeyAction TranslateDomKey(KeyTranslator& translator, const DomKeyEvent& event);

// The browser's own keys keep their default action even when the game also gets them:
// reload (F5), full screen (F11), the developer tools (F12) and every shortcut with Ctrl or
// Meta (Ctrl+L, Ctrl+T, Ctrl+W, Ctrl+R, Ctrl+Shift+I…): the game takes none of them. It still
// gets Ctrl+letter as its control character, as the window gives it. Ctrl with Alt is AltGr,
// which types a character: the game's.
bool KeepsBrowserAction(const DomKeyEvent& event);

} // namespace kalo::platform
