/*
 * Turns any caught failure into display text, preferring AppException::text() so each subclass
 * chooses between "Type: message" and the bare message.
 */
#include "support/errors.h"

namespace ovrin {

QString errorText(const std::exception& error) {
    if (auto app = dynamic_cast<const AppException*>(&error)) return app->text();
    return QString::fromUtf8(error.what());
}

// A null pointer, or a thrown value that is not a std::exception, gives the same fixed text.
QString errorText(const std::exception_ptr& error) {
    if (!error) return QStringLiteral("unknown error");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return errorText(e);
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

}  // namespace ovrin
