/*
 * Turns the configured virtual-key codes into X key symbols and finds every key code that carries
 * each symbol. Those codes are grabbed on the root window under each of the four lock-modifier
 * combinations. grabbed_ records which key codes were grabbed and for which virtual key. The
 * native event filter matches key presses against it and calls the handler, and the destructor
 * releases the same grabs. Without an X11 connection the constructor only logs, connection_ stays
 * null and the destructor does nothing.
 */
#include "player/ui/GlobalHotkeys.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <cstdlib>

#include "common/QVLogger.h"

namespace {

// Lock (Caps Lock) and Mod2 (Num Lock) must not keep a hotkey from working.
constexpr uint16_t kLockMasks[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

// The X key codes that carry a key symbol in the server's keyboard map.
std::vector<uint8_t> KeyCodesOf(xcb_connection_t* c, uint32_t keysym)
{
    const xcb_setup_t* setup = xcb_get_setup(c);
    const uint8_t first = setup->min_keycode, last = setup->max_keycode;
    xcb_get_keyboard_mapping_reply_t* map = xcb_get_keyboard_mapping_reply(
        c, xcb_get_keyboard_mapping(c, first, uint8_t(last - first + 1)), nullptr);
    std::vector<uint8_t> out;
    if (!map)
        return out;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
    // The reply lists keysyms_per_keycode symbols per key code, row after row from first: with
    // first 8 and 7 per code, code 10 starts at index 14.
    const int per = map->keysyms_per_keycode;
    for (int code = first; code <= last; ++code)
        for (int i = 0; i < per; ++i)
            if (syms[(code - first) * per + i] == keysym) {
                out.push_back(uint8_t(code));
                // Stopping at the first match adds a key code once even when the symbol sits in
                // several columns; other key codes with the same symbol are still added.
                break;
            }
    // The reply was allocated by xcb and is released with free.
    std::free(map);
    return out;
}

} // namespace

// Letters map to their lower-case symbol ('Q', 0x51, gives 0x71) and digits pass unchanged. A code
// outside the ranges and the table gives 0.
uint32_t GlobalHotkeys::KeySymOf(int vk)
{
    if (vk >= 0x70 && vk <= 0x87)
        return 0xFFBE + uint32_t(vk - 0x70); // F1..F24
    if (vk >= 'A' && vk <= 'Z')
        return uint32_t(vk - 'A' + 'a');
    if (vk >= '0' && vk <= '9')
        return uint32_t(vk);
    if (vk >= 0x60 && vk <= 0x69)
        return 0xFFB0 + uint32_t(vk - 0x60); // numeric keypad 0..9
    static const std::map<int, uint32_t> others = {
        {0x08, 0xFF08},
        {0x09, 0xFF09},
        {0x0D, 0xFF0D},
        {0x13, 0xFF13},
        {0x1B, 0xFF1B},
        {0x20, 0x20},
        {0x21, 0xFF55},
        {0x22, 0xFF56},
        {0x23, 0xFF57},
        {0x24, 0xFF50},
        {0x25, 0xFF51},
        {0x26, 0xFF52},
        {0x27, 0xFF53},
        {0x28, 0xFF54},
        {0x2D, 0xFF63},
        {0x2E, 0xFFFF},
        {0x6A, 0xFFAA},
        {0x6B, 0xFFAB},
        {0x6D, 0xFFAD},
        {0x6E, 0xFFAE},
        {0x6F, 0xFFAF},
        // Media keys.
        {0xB0, 0x1008FF17},
        {0xB1, 0x1008FF16},
        {0xB2, 0x1008FF15},
        {0xB3, 0x1008FF14},
    };
    const auto it = others.find(vk);
    return it == others.end() ? 0 : it->second;
}

GlobalHotkeys::GlobalHotkeys(const std::vector<int>& keyCodes, Handler handler) : handler_(std::move(handler))
{
    // A missing QGuiApplication and a non-X11 platform both leave x11 null.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) {
        AppLog().Printf("Player - Global hotkeys need an X11 display; on '%s' they are off.\n",
                        qGuiApp ? qPrintable(QGuiApplication::platformName()) : "no display");
        return;
    }
    // Set only here, so the destructor's check skips all cleanup when no display was found.
    connection_ = x11->connection();
    Grab(keyCodes);
    qGuiApp->installNativeEventFilter(this);
}

void GlobalHotkeys::Grab(const std::vector<int>& keyCodes)
{
    auto* c = static_cast<xcb_connection_t*>(connection_);
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    for (int vk : keyCodes) {
        const uint32_t sym = KeySymOf(vk);
        // A code with no symbol skips the lookup and is reported like a key missing from the
        // keyboard.
        const auto codes = sym ? KeyCodesOf(c, sym) : std::vector<uint8_t>();
        if (codes.empty())
            AppLog().Printf("Player - ### WARNING ### Hotkey %d has no key on this keyboard.\n", vk);
        for (uint8_t code : codes) {
            bool ok = true;
            for (uint16_t mods : kLockMasks) {
                // The checked request waits for the server's answer, so a key already grabbed by
                // another client shows up here as an error.
                xcb_generic_error_t* error =
                    xcb_request_check(c, xcb_grab_key_checked(c, 1, root_, mods, code, XCB_GRAB_MODE_ASYNC,
                                                              XCB_GRAB_MODE_ASYNC));
                // Any failing mask keeps this key code out of grabbed_.
                if (error)
                    ok = false, std::free(error);
            }
            if (ok)
                grabbed_[code] = vk;
            else
                AppLog().Printf("Player - ### WARNING ### Hotkey %d is taken by another program.\n", vk);
        }
    }
    // Sends any requests still queued on the connection.
    xcb_flush(c);
}

GlobalHotkeys::~GlobalHotkeys()
{
    if (!connection_)
        return;
    // The filter is removed before the keys are released, using the same four masks as Grab.
    qGuiApp->removeNativeEventFilter(this);
    auto* c = static_cast<xcb_connection_t*>(connection_);
    for (const auto& [code, vk] : grabbed_)
        for (uint16_t mods : kLockMasks)
            xcb_ungrab_key(c, code, root_, mods);
    xcb_flush(c);
}

bool GlobalHotkeys::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    // Only XCB events are handled; anything else passes on to Qt.
    if (eventType != "xcb_generic_event_t")
        return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    // The top bit marks an event sent by another client, so masking it lets such presses through
    // as well.
    if ((event->response_type & 0x7F) != XCB_KEY_PRESS)
        return false;
    auto* press = static_cast<xcb_key_press_event_t*>(message);
    const auto it = grabbed_.find(press->detail);
    // detail is the key code; the event must also be reported for the root window that the grab
    // was made on.
    if (it == grabbed_.end() || press->event != root_)
        return false;
    if (handler_)
        handler_(it->second);
    // Returning true keeps Qt from handling the press further, even when no handler is set.
    return true;
}
