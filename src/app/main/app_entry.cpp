/*
 * Entry point the host calls with its window. It builds the start-up collaborators once per
 * process and runs the start-up sequence detached. The sequence reaches the window through
 * ViewStartupUi, which puts either the session gate's root or an error screen into the view. The
 * outcome maps to an exit code, and any exception ends the process with 1; every exit is queued on
 * the event loop.
 */
#include "main/app_entry.h"

#include <QCoreApplication>
#include <QPointer>
#include <QQuickView>

#include "main/app_root.h"
#include "main/home_factory.h"
#include "main/session_gate.h"
#include "main/startup.h"
#include "services/app/window_close_guard.h"
#include "support/console.h"
#include "support/errors.h"
#include "support/lifetime.h"

namespace ovrin {
namespace {

// Exits through the event loop, so an exit asked for before the loop runs is not lost.
void exitProcess(int code) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), [code] { QCoreApplication::exit(code); },
                              Qt::QueuedConnection);
}

class ViewStartupUi : public StartupUi {
public:
    explicit ViewStartupUi(QQuickView* view) : _view(view) {}
    void initialiseBinding() override { registerQmlTypes(); }
    void installCloseGuard() override {
        if (_view) WindowCloseGuard::install(_view);
    }
    bool showApplicationRoot(bool tvMode, SessionController& session, const ApiConfig& config) override {
        if (!_view) return false;
        // Only a development fallback configuration passes its base address on to the gate; any
        // other source passes an empty string.
        const QString developmentAddress =
            config.source() == ApiConfigSource::developmentFallback ? config.baseUri().toString() : QString();
        // Parented to the view, so the gate is destroyed with the window.
        auto* gate = new SessionGate(&session, createHomeController, developmentAddress, _view);
        if (!ovrin::showApplicationRoot(_view, tvMode, gate)) return false;
        // The restore starts only after the root has loaded, so a failed load leaves the gate
        // idle.
        gate->start();
        return true;
    }
    bool showStartupError(const QString& message) override {
        if (!_view) return false;
        // No tray exists on this screen, so closing the window is the way out.
        if (auto* guard = WindowCloseGuard::of(_view)) {
            QObject::connect(guard, &WindowCloseGuard::closeRequested, guard, [] { exitProcess(0); });
        }
        return showStartupErrorScreen(_view, message);
    }

private:
    // A QPointer becomes null once the window is destroyed, which each method checks before using
    // it.
    QPointer<QQuickView> _view;
};

// Start-up's collaborators; they live for the whole process.
struct StartupRunner {
    // The elevation platform and the UI are handed to the sequence, so they are declared, and
    // built, before it.
    StartupRunner(QQuickView* view, QStringList arguments)
        : elevation(createElevationPlatform()), ui(view),
          sequence(*elevation, ui,
                   StartupOptions{QCoreApplication::applicationFilePath(), std::move(arguments),
                                  QCoreApplication::applicationDirPath()}) {}

    std::unique_ptr<ElevationPlatform> elevation;
    ViewStartupUi ui;
    StartupSequence sequence;
};

QCoro::Task<> runStartup(StartupSequence& sequence) {
    try {
        const StartupOutcome outcome = co_await sequence.run();
        // An empty code means a screen is showing, and the process keeps running.
        if (const auto code = exitCodeFor(outcome)) exitProcess(*code);
    } catch (...) {
        consoleLine(QStringLiteral("[APP] main failed: ") + errorText(std::current_exception()));
        exitProcess(1);
    }
}

}  // namespace
}  // namespace ovrin

extern "C" int ovrin_app_main(int argc, const char* const* argv, QQuickView* window) {
    // Both the window and a running Qt application are required before anything is built.
    if (!window || !QCoreApplication::instance()) return 1;
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromUtf8(argv[i]);
    // Static, so the runner and its sequence live until the process ends; the detached coroutine
    // still uses the sequence after this function returns.
    static std::unique_ptr<ovrin::StartupRunner> runner;
    if (runner) return 1;  // started once per process
    runner = std::make_unique<ovrin::StartupRunner>(window, std::move(arguments));
    ovrin::startDetached(ovrin::runStartup(runner->sequence), QStringLiteral("main"));
    return 0;
}
