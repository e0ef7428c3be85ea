#include "host_platform.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QPointer>
#include <QWindow>
#include <cstdio>
#include <io.h>
#include <iostream>
#include <windows.h>
#include <dwmapi.h>
#include <objbase.h>

namespace ovrin::host {
namespace {

constexpr DWORD kImmersiveDarkMode = 20;

// The title bar is dark when the user's apps use the dark theme; unchanged when unreadable.
void applyTitleBarTheme(HWND hwnd) {
    DWORD light = 1;
    DWORD size = sizeof(light);
    const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                                        L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
    if (status != ERROR_SUCCESS) return;
    const BOOL dark = light == 0 ? TRUE : FALSE;
    DwmSetWindowAttribute(hwnd, kImmersiveDarkMode, &dark, sizeof(dark));
}

class ColourChangeFilter : public QAbstractNativeEventFilter {
public:
    explicit ColourChangeFilter(QWindow* window) : _window(window) {}
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "windows_generic_MSG" || !_window) return false;
        const MSG* msg = static_cast<const MSG*>(message);
        if (msg->message == WM_DWMCOLORIZATIONCOLORCHANGED && msg->hwnd == reinterpret_cast<HWND>(_window->winId())) {
            applyTitleBarTheme(msg->hwnd);
        }
        return false;
    }

private:
    QPointer<QWindow> _window;
};

// A GUI program starts without console streams. Where standard output or error has no handle
// (it was not redirected), it is reopened on the console.
void reopenOnConsole(FILE* stream, int descriptor) {
    const int current = _fileno(stream);
    if (current >= 0 && _get_osfhandle(current) >= 0) return;
    FILE* unused = nullptr;
    if (freopen_s(&unused, "CONOUT$", "w", stream) != 0) _dup2(_fileno(stdout), descriptor);
    setvbuf(stream, nullptr, _IONBF, 0);
}

}  // namespace

void prepareProcess() {
    // Console output goes to the console the program was started from, or to a new one when it
    // runs under a debugger.
    const bool console = AttachConsole(ATTACH_PARENT_PROCESS) || (IsDebuggerPresent() && AllocConsole());
    if (console) {
        reopenOnConsole(stdout, 1);
        reopenOnConsole(stderr, 2);
        std::ios::sync_with_stdio();
    }
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
}

void applyWindowTheme(QWindow* window) {
    applyTitleBarTheme(reinterpret_cast<HWND>(window->winId()));
    static ColourChangeFilter* filter = nullptr;
    if (!filter) {
        filter = new ColourChangeFilter(window);
        QCoreApplication::instance()->installNativeEventFilter(filter);
    }
}

void finishProcess() { CoUninitialize(); }

}  // namespace ovrin::host
