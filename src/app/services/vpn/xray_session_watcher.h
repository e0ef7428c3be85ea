#pragma once
// Change notification for an Xray session directory, so the service reads status.json as soon as
// the helper has replaced it instead of at its next poll. The helper writes status.json through a
// temporary renamed over it, so the directory is watched, not the file.
//
// Notifications are coalesced: `changed` is emitted at once for the first change and then at most
// once per `spacing`, so a directory that changes without pause (a noisy or hostile writer) costs
// a bounded number of reads. The poll stays the fallback: a watch that cannot be set up (no
// inotify watches left, an unsupported file system) only leaves the poll.
#include <QElapsedTimer>
#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>
#include <chrono>

namespace ovrin {

class XraySessionWatcher : public QObject {
    Q_OBJECT
  public:
    explicit XraySessionWatcher(const QString& directory,
                                std::chrono::milliseconds spacing = std::chrono::milliseconds(10),
                                QObject* parent = nullptr);

    // The directory is watched (false: only the poll will notice changes).
    bool isWatching() const { return _watching; }

  Q_SIGNALS:
    // Something in the directory was created, replaced, written or removed.
    void changed();

  private:
    void _onDirectoryChanged();
    void _emitChanged();

    QFileSystemWatcher _watcher;
    QTimer _trailing;
    QElapsedTimer _sinceLast;
    std::chrono::milliseconds _spacing;
    bool _watching = false;
};

}  // namespace ovrin
