#pragma once
// Which applications bypass the tunnel: the mandatory list from the client's catalog and the
// user's own additions, both made of validated package names ("com.example.app").
#include <QString>
#include <QStringList>

#include "support/json_fields.h"

namespace ovrin {

// Package names are shorter than this many characters.
inline constexpr qsizetype kMaxPackageNameLength = 512;

// True for an already trimmed name of at least two dot-separated segments, each a Latin letter
// followed by Latin letters, digits or "_", shorter than kMaxPackageNameLength.
bool isPackageName(const QString& name);

// The valid names of `entries`, trimmed, each kept once, in first-seen order.
QStringList validPackages(const QStringList& entries);

class SplitTunnelPolicy {
  public:
    SplitTunnelPolicy() = default;
    // mandatory = the valid names of `mandatoryList`; user = the valid names of `userList` that
    // are not mandatory.
    SplitTunnelPolicy(const QStringList& mandatoryList, const QStringList& userList,
                      int mandatoryVersion = 0);

    static SplitTunnelPolicy empty() { return {}; }

    const QStringList& mandatory() const { return _mandatory; }
    const QStringList& user() const { return _user; }
    int mandatoryVersion() const { return _mandatoryVersion; }

    // {"mandatory_version": n, "user_direct": [user names in ascending code-unit order]}.
    OrderedJson toJson() const;
    // "SplitTunnelPolicy(mandatory=<n>, user=<n>)".
    QString toString() const;

    bool operator==(const SplitTunnelPolicy&) const = default;

  private:
    QStringList _mandatory;
    QStringList _user;
    int _mandatoryVersion = 0;
};

// The string elements of "user_direct" in order when `value` is an object holding an array
// there; an empty list otherwise.
QStringList userDirectEntries(const OrderedJson& value);

}  // namespace ovrin
