#pragma once
// The user's own split-tunnel additions, "split_tunnel.json" in the folder "OvrinVPN" of the
// per-user application data: on Windows under the roaming application data folder named after
// the program's company and product, elsewhere under the XDG data home.
//   {"mandatory_version": n, "user_direct": ["com.example.app", ...]}
#include <qcoro/qcorotask.h>
#include <QString>

#include "models/split_tunnel_policy.h"
#include "services/split_tunnel/mandatory_direct_catalog.h"

namespace ovrin {

class SplitTunnelStore {
  public:
    static constexpr const char* kFileName = "split_tunnel.json";
    // Larger files are not read.
    static constexpr qint64 kMaxBytes = 1024 * 1024;

    // Empty: defaultDirectory().
    explicit SplitTunnelStore(QString directory = {});

    static QString defaultDirectory();
    // The file's path; creates its folder with missing parents (FileSystemException on failure).
    QString filePath() const;

    // The policy of the catalog's names and the file's user names; never fails (a missing or
    // damaged file gives an empty user list).
    QCoro::Task<SplitTunnelPolicy> load(MandatoryDirectCatalog catalog) const;

  private:
    QString _directory;
};

}  // namespace ovrin
