/*
 * Registers the home screen's QML types once; the static flag makes repeated calls return
 * immediately.
 */
#include "home/home_qml_types.h"

#include <QtQml/qqml.h>

#include "home/traffic_meter.h"

namespace ovrin {

void registerHomeQmlTypes() {
    static bool done = false;
    if (done) return;
    done = true;
    qmlRegisterType<TrafficMeter>("Ovrin.Home", 1, 0, "TrafficMeter");
}

}  // namespace ovrin
