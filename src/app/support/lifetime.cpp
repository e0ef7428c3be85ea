#include "support/lifetime.h"

#include "support/console.h"
#include "support/errors.h"

namespace ovrin {
namespace {

QCoro::Task<> runLogged(QCoro::Task<> task, QString context, QString tag) {
    try {
        co_await std::move(task);
    } catch (...) {
        consoleLine(tag + QStringLiteral(" ") + context + QStringLiteral(" failed: ") +
                    errorText(std::current_exception()));
    }
}

}  // namespace

void startDetached(QCoro::Task<> task, QString context, QString tag) {
    // The wrapper task starts at once; dropping its handle lets it run to completion on its own.
    runLogged(std::move(task), std::move(context), std::move(tag));
}

}  // namespace ovrin
