#pragma once
// A call made in a state that does not allow it; its text form is "Bad state: <message>".
#include "support/errors.h"

namespace ovrin {

class BadStateException : public AppException {
  public:
    using AppException::AppException;
    QString typeName() const override { return QStringLiteral("BadStateException"); }
    QString text() const override { return QStringLiteral("Bad state: ") + message(); }
};

}  // namespace ovrin
