#pragma once
// The player's global hotkeys on X11: exactly the four configured keys are grabbed on the
// root window (never the whole keyboard), and a press of one of them, wherever the focus
// is, reaches the handler with the key's code as the settings store it (Windows virtual-key
// numbers: F5 = 116 and so on). The X server gives a grabbed key to no other program.
// On any other display (Wayland, offscreen) there are no global hotkeys; the log says so.
// User-interface thread only.
#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

class GlobalHotkeys : public QAbstractNativeEventFilter
{
public:
    using Handler = std::function<void(int keyCode)>;

    // Grabs the keys (settings' key codes) and installs the filter; needs a QGuiApplication.
    GlobalHotkeys(const std::vector<int>& keyCodes, Handler handler);
    ~GlobalHotkeys() override;
    GlobalHotkeys(const GlobalHotkeys&) = delete;
    GlobalHotkeys& operator=(const GlobalHotkeys&) = delete;

    // Whether any key is grabbed.
    bool Active() const { return !grabbed_.empty(); }

    // The X key symbol of a virtual-key code; 0 when the code has none.
    static uint32_t KeySymOf(int keyCode);

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    void Grab(const std::vector<int>& keyCodes);

    Handler handler_;
    void* connection_ = nullptr; // xcb_connection_t
    uint32_t root_ = 0;
    std::map<uint8_t, int> grabbed_; // X key code -> virtual-key code
};
