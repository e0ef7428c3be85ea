/*
 * Computes the TV size factor and registers the QML singleton that exposes it.
 */
#include "widgets/tv_scale.h"

#include <QtQml/qqml.h>
#include <algorithm>
#include <cmath>

namespace ovrin {

double tvScaleForHeight(double height) {
    // NaN, infinities, zero and negative heights give 0.88. A height of 1080 gives 2.0, clamped to
    // 1.35.
    if (!std::isfinite(height) || height <= 0) return kTvScaleMin;
    return std::clamp(height / kTvDesignHeight, kTvScaleMin, kTvScaleMax);
}

void registerTvQmlTypes() {
    // Later calls return early.
    static bool done = false;
    if (done) return;
    done = true;
    qmlRegisterSingletonType<TvScale>("Ovrin", 1, 0, "TvScale",
                                      [](QQmlEngine*, QJSEngine*) -> QObject* { return new TvScale; });
}

}  // namespace ovrin
